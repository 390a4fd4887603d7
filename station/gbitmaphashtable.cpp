/*
 * Builds a table of named pictures plus one nameless default from a file, from bytes read earlier
 * or from a stream, and writes it to a stream. An open goes through buildFromFile, which clears
 * the table and has readLibrary decode the default but only note where each named picture lies.
 * find later reads and decodes a named picture while m_file is open, and answers with the default
 * when it cannot. An entry's state thus moves from a file position to decoded or unusable. After a
 * good read the file stays open until closeFile; openFile and openFileFrom throw if called before
 * that.
 */
#include "station/gbitmaphashtable.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "foundation/fsocketerror.h"
#include "foundation/gnamedtext.h"
#include "foundation/gstream.h"
#include "foundation/guiservices.h"
#include "resources/stringids.h"
#include "station/gimagelibrary.h"

namespace {


// transmit writes this byte but receive does not expect it: whoever calls receive must already
// have read it, or the loop there throws a protocol error.
constexpr uint8_t libraryStart = 38;   // '&'
constexpr uint8_t entryItem = 39;      // '\''
constexpr uint8_t libraryEnd = 40;     // '('


// A library picture can be no wider or higher than its file header can say.
constexpr int64_t largestSide = 32767;
// A run of the library encoding is two bytes and covers 1 to 256 pixels, so a picture
// needs at least one byte per 128 pixels and at most two bytes per pixel.
constexpr int64_t mostPixelsPerByte = 128;
constexpr int64_t mostBytesPerPixel = 2;
// Received bytes are taken in pieces of this size, so that memory grows only as fast as
// the peer really sends, whatever length it announced.
constexpr int32_t receivePiece = 65536;

// Whether a picture of that size could be encoded in that many bytes. Sizes and lengths
// come from files and peers; this bounds what decoding them may allocate.
bool plausiblePicture(int64_t width, int64_t height, int64_t length) {
    // The sides are bounded first, so the product below stays under 2^30. For 24 by 25, which is
    // 600 pixels, lengths from 5 to 1200 pass: 4 bytes cover at most 512 pixels, and 1201 is more
    // than two bytes per pixel.
    if (width < 1 || height < 1 || width > largestSide || height > largestSide) return false;
    if (length < 1) return false;
    int64_t pixels = width * height;
    return length <= mostBytesPerPixel * pixels && pixels <= mostPixelsPerByte * length;
}

// Widens before subtracting, because the distance between two int32_t values can need 33 bits. The
// corners may come in either order.
int64_t span(int32_t from, int32_t to) {
    int64_t d = static_cast<int64_t>(to) - from;
    return d < 0 ? -d : d;
}

// The result is signed: the bytes FF FE give -2, so an anchor offset may be negative.
int16_t bigEndian16(const unsigned char* p) {
    return static_cast<int16_t>(static_cast<uint16_t>(p[0] << 8 | p[1]));
}

int32_t bigEndian32(const unsigned char* p) {
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
                                static_cast<uint32_t>(p[2]) << 8 | static_cast<uint32_t>(p[3]));
}

}  // namespace

// --- gbitmapEntry

gbitmapEntry::~gbitmapEntry() = default;

std::unique_ptr<gbitmapEntry> gbitmapEntry::createBuiltIn() {
    auto entry = std::make_unique<gbitmapEntry>();
    entry->bounds = grect(0, 0, builtInWidth, builtInHeight);
    entry->state = builtIn;
    if (gpictureCodec* codec = gpictureCodecInstalled()) entry->m_picture = codec->createDefaultPicture();
    return entry;
}

int32_t gbitmapEntry::width() const noexcept {
    if (bounds.isEmpty()) return 0;
    // A distance too large for int32_t is capped, not wrapped: 3000000000 becomes 2147483647,
    // which plausiblePicture then refuses as too wide.
    return static_cast<int32_t>(std::min<int64_t>(span(bounds.x1, bounds.x2), std::numeric_limits<int32_t>::max()));
}

int32_t gbitmapEntry::height() const noexcept {
    if (bounds.isEmpty()) return 0;
    return static_cast<int32_t>(std::min<int64_t>(span(bounds.y1, bounds.y2), std::numeric_limits<int32_t>::max()));
}

// The header holds four 16-bit numbers, the anchor (a, b) and the size (c, d), then a 32-bit
// length. A short header leaves state as it was, which is unusable for a new entry.
int gbitmapEntry::readHeader(gfile& file) {
    unsigned char header[12];
    if (file.read(header, sizeof header) != sizeof header) return 0;
    int32_t a = bigEndian16(header);
    int32_t b = bigEndian16(header + 2);
    int32_t c = bigEndian16(header + 4);
    int32_t d = bigEndian16(header + 6);
    length = bigEndian32(header + 8);
    // Moves the origin to the anchor: a = 3, b = 4, c = 24, d = 25 give (-3, -4, 21, 21), still 24
    // wide and 25 high.
    bounds = grect(-a, -b, c - a, d - b);

    unsigned position = file.getPosition();
    if (position > static_cast<unsigned>(std::numeric_limits<int32_t>::max())) {
        state = unusable;
        return 0;
    }
    // The position shares this field with the special values. It follows a 12-byte header, so it
    // cannot be mistaken for decoded (0) or builtIn (1), and the check above keeps it from turning
    // negative.
    state = static_cast<int32_t>(position);
    // A negative length cannot be stepped over, and an impossible size would only make
    // decoding allocate for nothing: either way the file cannot be trusted.
    if (c < 1 || d < 1 || !plausiblePicture(c, d, length)) {
        state = unusable;
        return 0;
    }
    // Seeking may pass the end of a file, so the length is checked against the file's.
    if (static_cast<uint64_t>(position) + static_cast<uint64_t>(length) > file.getLength() ||
        !file.skip(static_cast<unsigned>(length))) {
        state = unusable;
        return 0;
    }
    return 1;
}

// Any state other than the three special values is the file position to read from. An unusable
// entry returns at once, so a picture that failed is not read again at each lookup.
void gbitmapEntry::load(gfile& file) {
    if (state == unusable || state == builtIn) return;
    if (state == decoded) {
        decodeHeld();
        return;
    }
    if (length < 1) {
        state = unusable;
        return;
    }
    gstr bytes;
    bytes.setLength(length);
    if (!file.seek(static_cast<unsigned>(state)) ||
        file.read(bytes.buffer(), static_cast<unsigned>(length)) != static_cast<unsigned>(length)) {
        state = unusable;
        return;
    }
    m_encoded = std::move(bytes);
    // From here the bytes are held in memory and the file is no longer needed. The state says
    // decoded even when no codec is installed and m_picture stays null.
    state = decoded;
    decodeHeld();
}

int gbitmapEntry::decodeHeld() {
    if (state != decoded) return state == builtIn ? 1 : 0;
    if (m_picture) return 1;
    gpictureCodec* codec = gpictureCodecInstalled();
    // Without a codec the bytes are all there is; they stay until one can draw them.
    if (!codec) return 1;
    m_picture = codec->decode(width(), height(), m_encoded);
    if (!m_picture) {
        state = unusable;
        // The bytes are dropped with the state change, so that an unusable entry holds no data
        // that a later call could try again.
        m_encoded = gstr();
        return 0;
    }
    return 1;
}

int gbitmapEntry::setPicture(const grect& pictureBounds, gstr& bytes) {
    // The old picture must go first: decodeHeld returns at once when one exists, and the new bytes
    // would never be decoded.
    m_picture.reset();
    bounds = pictureBounds;
    // Taken before the move below, after which bytes no longer holds the data to measure.
    length = bytes.length();
    m_encoded = std::move(bytes);
    if (bounds.isEmpty() || !plausiblePicture(width(), height(), length)) {
        state = unusable;
        m_encoded = gstr();
        return 0;
    }
    state = decoded;
    return decodeHeld();
}

void gbitmapEntry::transmit(gstream& stream) const {
    stream.writeByte(entryItem);
    name.writeTo(stream);
    bounds.write(stream);
    // A decoded picture is sent in the shortest encoding of what it shows.
    gstr fresh;
    const gstr* bytes = &m_encoded;
    gpictureCodec* codec = gpictureCodecInstalled();
    if (m_picture && codec) {
        codec->encode(*m_picture, width(), height(), fresh);
        bytes = &fresh;
    }
    // The length comes from the bytes chosen above, not from the length field, since encoding
    // afresh can give a different number of bytes.
    stream.writeInt32(bytes->length());
    stream.write(bytes->data(), bytes->length());
}

void gbitmapEntry::receive(gstream& stream) {
    // decodeHeld at the end works only on an entry in this state; left unusable, a good picture
    // would be refused as a protocol error.
    state = decoded;
    name.readFrom(stream, 1);
    bounds.read(stream);
    stream.readInt32(length);
    if (bounds.isEmpty() || !plausiblePicture(span(bounds.x1, bounds.x2), span(bounds.y1, bounds.y2), length))
        throw fsocketError(fsocketError::protocolError);
    std::vector<char> bytes;
    // An announced length of 150000 is read as 65536, 65536 and 18928 bytes, the buffer growing
    // before each read. When the peer stops early, readRaw throws and no more than one unfilled
    // piece was allocated.
    for (int32_t got = 0; got < length;) {
        int32_t piece = std::min(receivePiece, length - got);
        bytes.resize(static_cast<size_t>(got) + static_cast<size_t>(piece));
        stream.readRaw(bytes.data() + got, piece);
        got += piece;
    }
    m_picture.reset();
    m_encoded.assign(bytes.data(), length);
    if (!decodeHeld()) throw fsocketError(fsocketError::protocolError);
}

// --- gbitmapHashtable

gbitmapHashtable::gbitmapHashtable(uint32_t bucketCount) : jhashNoCaseTable(bucketCount) {}

gbitmapHashtable::~gbitmapHashtable() {
    closeFile();
    removeAll();
}

// The default lives outside the table, so clear does not reach it. m_file, the offered bytes and a
// kept bad path are left alone; buildFromFile relies on this, as it calls here with the file
// already open.
void gbitmapHashtable::removeAll() {
    m_default.reset();
    clear();
    reloadBlocked = 0;
}

void gbitmapHashtable::closeFile() { m_file.reset(); }

int gbitmapHashtable::openFile(int showMessages) {
    if (m_file) throw std::logic_error("file already open in gbitmapHashtable::openFile()");
    const badLibraryQuestion question = showMessages ? badLibraryQuestion::askNow : badLibraryQuestion::none;
    // Offered bytes go before the file, even when they are null: a null offer means the read was
    // already tried and failed.
    if (m_offered) return openOffered(question);
    gfileName library;
    int isSet = gimageLibrary::getFileName(library);
    if (isSet) {
        auto file = std::make_unique<gfile>();
        const gfile::onFailure failure = showMessages ? gfile::onFailure::askUser : gfile::onFailure::giveUp;
        // m_file is set only on success. buildFromFile tells a failed open from a good one by
        // whether it is null.
        if (file->openRetry(library, gfile::openMode::read, gfile::content::binary, failure)) m_file = std::move(file);
    }
    return buildFromFile(isSet, library, question);
}

void gbitmapHashtable::offerFileBytes(std::unique_ptr<gfileBytes> bytes) {
    m_offered = true;
    m_offeredBytes = std::move(bytes);
}

std::unique_ptr<gfileBytes> gbitmapHashtable::readFileHere() {
    gfileName library;
    if (gimageLibrary::getFileName(library) == 0) return nullptr;
    auto bytes = std::make_unique<gfileBytes>();
    // What memory holds is the only limit: readWhole caps it.
    constexpr uint64_t anyLength = UINT64_MAX;
    if (gfile::readWhole(std::string(library.path.view()), anyLength, *bytes).result != gwholeRead::outcome::read)
        return nullptr;
    return bytes;
}

int gbitmapHashtable::openOffered(badLibraryQuestion question) {
    // The offer is cleared before the open, so it serves once; the local pointer frees the object
    // when this returns.
    m_offered = false;
    const std::unique_ptr<gfileBytes> offered = std::move(m_offeredBytes);
    return openBytes(offered.get(), question);
}

int gbitmapHashtable::openFileFrom(gfileBytes* bytes) {
    if (m_file) throw std::logic_error("file already open in gbitmapHashtable::openFileFrom()");
    return openBytes(bytes, badLibraryQuestion::keep);
}

int gbitmapHashtable::openBytes(gfileBytes* bytes, badLibraryQuestion question) {
    gfileName library;
    const int isSet = gimageLibrary::getFileName(library);
    // With a library named but null bytes, m_file stays null and buildFromFile returns 0, as for a
    // file that could not be opened.
    if (isSet && bytes != nullptr) {
        m_file = std::make_unique<gfile>();
        m_file->openBytes(std::move(*bytes));
    }
    return buildFromFile(isSet, library, question);
}

gstr gbitmapHashtable::takeBadLibrary() { return std::exchange(m_badLibrary, gstr()); }

int gbitmapHashtable::askAboutBadLibrary(const gstr& path) {
    return guiMessageBox(gnamedText::format(stringBadImageLibrary, {gsystemName(path)}),
                         gmbOkCancel | gmbIconExclamation) == gidOk
               ? 1
               : 0;
}

int gbitmapHashtable::buildFromFile(int isSet, const gfileName& library, badLibraryQuestion question) {
    removeAll();
    if (!m_file) {
        m_default = gbitmapEntry::createBuiltIn();
        // Having no library named is a normal setup and counts as success; a named one that did
        // not open does not.
        return isSet ? 0 : 1;
    }
    // The file is left open on success, because find still has to read the named pictures from it.
    if (readLibrary()) return 1;

    closeFile();
    // readLibrary may have inserted entries before it met the bad part; they point into the file
    // just closed and must go.
    removeAll();
    // Whatever part of the file was bad, the library keeps a default: without one every
    // lookup would open the bad file again and ask the user again.
    m_default = gbitmapEntry::createBuiltIn();
    if (question == badLibraryQuestion::keep) m_badLibrary.assignFrom(library.path);
    // Without an immediate question the open still counts as done, with the default only.
    if (question != badLibraryQuestion::askNow) return 1;
    return askAboutBadLibrary(library.path);
}

// The file starts with the nameless default picture, then repeats a zero-terminated name followed
// by a header and its bytes. A null name is the end of the file, while an empty one makes the
// library bad.
int gbitmapHashtable::readLibrary() {
    auto first = std::make_unique<gbitmapEntry>();
    if (!first->readHeader(*m_file)) return 0;
    first->load(*m_file);
    if (first->state == gbitmapEntry::unusable) return 0;
    m_default = std::move(first);
    for (;;) {
        gstr name;
        m_file->readUntil(name, '\0', nullptr, 0, 1, 0);
        if (name.isNull()) return 1;
        if (name.length() == 0) return 0;
        auto entry = std::make_unique<gbitmapEntry>();
        entry->name = std::move(name);
        if (!insert(entry.get())) return 0;
        // The table owns the entry only once insert has succeeded; until then the unique_ptr
        // deletes it on return. A bad header after this point leaves the entry in the table for
        // buildFromFile to remove.
        gbitmapEntry* taken = entry.release();
        // Named pictures are decoded when first used; only where they lie is kept now.
        if (!taken->readHeader(*m_file)) return 0;
    }
}

gbitmapEntry* gbitmapHashtable::find(const gstr& name) {
    if (!m_default) {
        // The library file is never opened here: only bytes read before make the library.
        if (m_offered) {
            openOffered(badLibraryQuestion::keep);
        } else {
            removeAll();
            m_default = gbitmapEntry::createBuiltIn();
        }
    }
    gbitmapEntry* entry = findEntry(name);
    if (!entry) return m_default.get();
    // Once the file is closed, an entry whose state is still a file position cannot be read, so
    // the default is returned for it.
    if (m_file || entry->state == gbitmapEntry::decoded) {
        if (m_file) entry->load(*m_file);
        else entry->decodeHeld();
        if (entry->state != gbitmapEntry::unusable) return entry;
    }
    return m_default.get();
}

void gbitmapHashtable::reloadAllFrom(gfileBytes* bytes) {
    if (reloadBlocked == 1) return;
    openFileFrom(bytes);
    lookUpAgain();
}

void gbitmapHashtable::lookUpAgain() {
    try {
        if (gpictureLookupAgainFunction lookUpAgain = gpictureLookupAgainInstalled()) lookUpAgain();
    } catch (...) {
        // The file is closed on this path too; left open, it would make the next openFile or
        // openFileFrom throw.
        closeFile();
        throw;
    }
    closeFile();
}

void gbitmapHashtable::createDefaultBitmap() {
    // A station with no named pictures is left as it is, so a later reloadAllFrom can still fill
    // its library.
    if (count() == 0) return;
    m_default = gbitmapEntry::createBuiltIn();
    reloadBlocked = 1;
}

int32_t gbitmapHashtable::countLoaded() const {
    int32_t loaded = 1;
    jhashIterator walk(const_cast<gbitmapHashtable*>(this));
    gbitmapEntry* entry;
    while (walk.get(entry))
        if (entry->state == gbitmapEntry::decoded) ++loaded;
    return loaded;
}

void gbitmapHashtable::transmit(gstream& stream) const {
    stream.writeByte(libraryStart);
    // A built-in default is not sent: the receiver finds no nameless entry and makes its own.
    // Entries never read from the file are left out too.
    if (m_default && m_default->state == gbitmapEntry::decoded) m_default->transmit(stream);
    jhashIterator walk(const_cast<gbitmapHashtable*>(this));
    gbitmapEntry* entry;
    while (walk.get(entry))
        if (entry->state == gbitmapEntry::decoded) entry->transmit(stream);
    stream.writeByte(libraryEnd);
}

// The old library is gone before the first byte is read, so a throw midway leaves the entries
// received so far, perhaps without a default.
void gbitmapHashtable::receive(gstream& stream, gtransferProgress& progress) {
    removeAll();
    for (;;) {
        uint8_t item;
        stream.readByte(item);
        if (item == libraryEnd) break;
        if (item != entryItem) throw fsocketError(fsocketError::protocolError);
        auto entry = std::make_unique<gbitmapEntry>();
        entry->receive(stream);
        if (progress.counting.load()) progress.counter.fetch_add(1);
        else progress.counter.store(0);
        if (entry->name.isNull()) {
            // The nameless entry is the default, and a stream may bring only one.
            if (m_default) throw fsocketError(fsocketError::protocolError);
            m_default = std::move(entry);
        } else {
            // As in readLibrary, ownership passes to the table only after insert succeeds; on the
            // throw the unique_ptr still deletes the entry.
            if (!insert(entry.get())) throw fsocketError(fsocketError::protocolError);
            entry.release();
        }
    }
    if (!m_default) m_default = gbitmapEntry::createBuiltIn();
}

gbitmapHashtable& glocalImageLibrary() {
    // Made at the first call and shared by all callers.
    static gbitmapHashtable library(20);
    return library;
}
