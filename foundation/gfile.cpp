#include "foundation/gfile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/gdigest.h"
#include "foundation/gnamedtext.h"
#include "foundation/guiservices.h"
#include "platform/callinterrupt.h"
#include "resources/stringids.h"

namespace {

// String-table texts telling the user why a file did not open; "%1" stands for the path.
uint32_t openFailureMessage(platform::FileOpenError cause) {
    using E = platform::FileOpenError;
    switch (cause) {
    case E::notFound: return stringFileNotFound;
    case E::badPath: return stringFileBadPath;
    case E::tooManyOpenFiles: return stringFileTooManyOpen;
    case E::accessDenied: return stringFileAccessDenied;
    case E::hardwareError: return stringFileHardwareError;
    case E::sharingViolation: return stringFileInUse;
    default: return stringFileCannotOpen;
    }
}

void replaceAll(std::string& text, std::string_view what, std::string_view with) {
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

void putLittleEndian(unsigned char* at, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) at[i] = static_cast<unsigned char>(value >> (8 * i));
}

// The text readers grow their result in steps of 512 bytes.
void appendGrowing(std::string& text, char c) {
    if (text.size() == text.capacity()) text.reserve(text.capacity() + 512);
    text.push_back(c);
}

}  // namespace

gfile::~gfile() { close(); }

int gfile::openRetry(const gfileName& file, openMode mode, content kind, onFailure failure) {
    close();
    const platform::FileMode platformMode = mode == openMode::read     ? platform::FileMode::read
                                            : mode == openMode::write  ? platform::FileMode::write
                                            : mode == openMode::append ? platform::FileMode::append
                                                                       : platform::FileMode::readWrite;
    std::string path(file.path.view());
    for (;;) {
        platform::FileOpenError cause = m_file.open(path, platformMode);
        m_openError = cause;
        if (cause == platform::FileOpenError::none) {
            // Asked once: a file that has no position now never has one.
            m_stream = m_file.position() < 0;
            if (mode == openMode::readWrite || mode == openMode::append) m_file.seek(0, platform::File::From::end);
            if (kind == content::text) m_buffer = std::make_unique<readBuffer>();
            return 1;
        }
        if (failure == onFailure::giveUp) return 0;
        if (!askOpenRetry(cause, file)) return 0;
    }
}

bool gfile::askOpenRetry(platform::FileOpenError cause, const gfileName& file) {
    return askRetry(openFailureMessage(cause), file);
}

gwholeRead gfile::readWhole(const std::string& path, uint64_t limit, gfileBytes& out) {
    out.bytes.clear();
    gwholeRead why;
    platform::File file;
    why.cause = file.openRegular(path, why.kind);
    if (why.cause == platform::FileOpenError::notRegular) {
        why.result = gwholeRead::outcome::notRegular;
        return why;
    }
    if (why.cause != platform::FileOpenError::none) {
        why.result = gwholeRead::outcome::notOpened;
        return why;
    }
    // The read buffer counts its bytes in 32 bits.
    limit = std::min<uint64_t>(limit, largestInMemory);
    std::string error;
    switch (file.readRest(static_cast<size_t>(limit), out.bytes, error)) {
    case platform::WholeFileRead::read: break;
    case platform::WholeFileRead::tooLarge: why.result = gwholeRead::outcome::tooLarge; return why;
    default: return why;
    }
    out.path = file.path();
    digestOf(file, out.digest.data());
    why.result = gwholeRead::outcome::read;
    return why;
}

bool gfile::tellFailedRead(const gfileName& file, const gwholeRead& why) {
    using outcome = gwholeRead::outcome;
    switch (why.result) {
    case outcome::read: return false;
    case outcome::notRegular: {
        using K = platform::FileKind;
        const uint32_t id = why.kind == K::folder   ? stringFileIsFolder
                            : why.kind == K::pipe   ? stringFileIsPipe
                            : why.kind == K::device ? stringFileIsDevice
                            : why.kind == K::socket ? stringFileIsSocket
                                                    : stringFileIsNotRegular;
        gstr format;
        format.loadString(id);
        guiMessageBox(gnamedText::format(format, {gsystemName(file.path)}), gmbOk | gmbIconExclamation);
        return false;
    }
    case outcome::notOpened: return askRetry(openFailureMessage(why.cause), file);
    default: return askRetry(stringFileCannotOpen, file);
    }
}

bool gfile::askRetry(uint32_t message, const gfileName& file) {
    gstr format;
    format.loadString(message);
    // These texts put the file's name where "%1" stands.
    std::string caretFormat(format.view());
    replaceAll(caretFormat, "%1", "^1");
    const gnamedText text = gnamedText::format(gstr(std::string_view(caretFormat)), {gsystemName(file.path)});
    return guiMessageBox(text, gmbRetryCancel | gmbIconExclamation) == gidRetry;
}

void gfile::openBytes(gfileBytes contents) {
    close();
    m_memory = std::move(contents);
    m_inMemory = true;
    m_buffer = std::make_unique<readBuffer>();
    m_buffer->data = m_memory.bytes.data();
    m_buffer->end = static_cast<unsigned>(m_memory.bytes.size());
}

void gfile::dropBuffer() {
    // Bytes in memory have nowhere else to come from: they stay, read or not.
    if (m_inMemory) return;
    if (m_buffer) m_buffer->pos = m_buffer->end = 0;
}

void gfile::tookFromBuffer() {
    if (m_buffer->pos == m_buffer->end && !m_stream) dropBuffer();
}

unsigned gfile::read(void* dst, unsigned n) {
    char* out = static_cast<char*>(dst);
    if (m_inMemory) {
        readBuffer& b = *m_buffer;
        const unsigned take = std::min(n, b.end - b.pos);
        if (take != 0) std::memcpy(out, b.data + b.pos, take);
        b.pos += take;
        return take;
    }
    if (!m_file.isOpen() || n == 0) return 0;
    if (!m_buffer) {
        int64_t got = m_file.read(out, n);
        return got < 0 ? 0 : static_cast<unsigned>(got);
    }
    readBuffer& b = *m_buffer;
    unsigned unread = b.end - b.pos;
    if (unread >= n) {
        std::memcpy(out, b.data + b.pos, n);
        b.pos += n;
        tookFromBuffer();
        return n;
    }
    if (unread != 0) std::memcpy(out, b.data + b.pos, unread);
    dropBuffer();
    unsigned done = unread;
    // A regular file fills the buffer whole but at its end, so one refill answers the read. A
    // stream's refill takes what has been written so far, which may be less than the read
    // wants: it refills until the read has its bytes or every writer has gone.
    for (;;) {
        const unsigned rest = n - done;
        if (rest >= bufferSize) {
            int64_t got = m_file.read(out + done, rest);
            if (got < 0) return m_stream ? done : 0;
            return done + static_cast<unsigned>(got);
        }
        if (!b.data) b.data = m_readBytes.data();
        // A stream has no position to note; nothing seeks back to it.
        int64_t at = 0;
        if (!m_stream) {
            at = m_file.position();
            if (at < 0) return 0;
        }
        // Bytes already taken from a stream cannot be read again: an interrupted refill (the
        // kill) still hands them over.
        int64_t got = m_stream ? m_file.readSome(b.data, bufferSize) : m_file.read(b.data, bufferSize);
        if (got < 0) return m_stream ? done : 0;
        b.filePos = static_cast<uint64_t>(at);
        b.end = static_cast<unsigned>(got);
        unsigned take = std::min(rest, b.end);
        std::memcpy(out + done, b.data, take);
        b.pos = take;
        done += take;
        tookFromBuffer();
        if (!m_stream || done == n || got == 0) return done;
        dropBuffer();
    }
}

unsigned gfile::write(const void* data, unsigned n) {
    if (n == 0) return 0;
    size_t written = 0;
    if (m_file.write(data, n, &written)) {
        m_writeError = 0;
        return n;
    }
    m_writeError = errno;
    return static_cast<unsigned>(written);
}

void gfile::unget() {
    if (m_buffer && m_buffer->end != 0) {
        if (m_buffer->pos > 0) {
            --m_buffer->pos;
            return;
        }
        // A stream cannot step back before what it holds: its unread bytes stay.
        if (m_stream) return;
        uint64_t before = m_buffer->filePos;
        dropBuffer();
        if (before > 0) m_file.seek(static_cast<int64_t>(before - 1), platform::File::From::start);
        return;
    }
    if (m_file.position() > 0) m_file.seek(-1, platform::File::From::current);
}

unsigned gfile::getPosition() {
    // A stream has none: 0, as for any position that cannot be read.
    if (m_stream) return 0;
    if (m_buffer && m_buffer->end != 0) return static_cast<unsigned>(m_buffer->filePos + m_buffer->pos);
    int64_t at = m_file.position();
    return at < 0 ? 0 : static_cast<unsigned>(at);
}

bool gfile::hasLength() const { return m_inMemory || (!m_stream && m_file.kind() == platform::FileKind::regular); }

unsigned gfile::getLength() {
    if (m_inMemory) return m_buffer->end;
    int64_t n = m_file.length();
    return n < 0 ? 0 : static_cast<unsigned>(n);
}

int gfile::seek(unsigned pos) {
    if (m_inMemory) {
        m_buffer->pos = std::min(pos, m_buffer->end);
        return 1;
    }
    // A stream cannot move: the bytes read ahead are still to come, not dropped.
    if (m_stream) return 0;
    dropBuffer();
    return m_file.seek(pos, platform::File::From::start) >= 0 ? 1 : 0;
}

void gfile::seekToEnd() {
    if (m_inMemory) {
        m_buffer->pos = m_buffer->end;
        return;
    }
    if (m_stream) return;
    dropBuffer();
    m_file.seek(0, platform::File::From::end);
}

int gfile::skip(unsigned n) {
    if (m_inMemory) {
        m_buffer->pos += std::min(n, m_buffer->end - m_buffer->pos);
        return 1;
    }
    uint64_t rest = n;
    if (m_buffer && m_buffer->end != 0) {
        unsigned unread = m_buffer->end - m_buffer->pos;
        if (n < unread) {
            m_buffer->pos += n;
            return 1;
        }
        // A stream cannot move past what has come: nothing is skipped.
        if (m_stream && n > unread) return 0;
        // The file itself already stands after the buffered bytes.
        rest = n - unread;
        dropBuffer();
    }
    if (rest == 0) return 1;
    return m_file.seek(static_cast<int64_t>(rest), platform::File::From::current) >= 0 ? 1 : 0;
}

int gfile::setLength(unsigned n) {
    bool ok = m_file.setLength(n);
    seekToEnd();
    return ok ? 1 : 0;
}

void gfile::flush() {}

bool gfile::close() {
    m_buffer.reset();
    m_stream = false;
    if (m_inMemory) {
        m_inMemory = false;
        m_memory = gfileBytes();
    }
    return m_file.close();
}

gstr gfile::getFilePath() const {
    if (m_inMemory) return gstr(std::string_view(m_memory.path));
    if (!m_file.isOpen()) return gstr();
    return gstr(std::string_view(m_file.path()));
}

gfileName gfile::getFileName() const {
    gfileName result;
    if (!isOpen()) return result;
    const std::string& path = m_inMemory ? m_memory.path : m_file.path();
    const std::string_view name = platform::lastPart(path);
    result.name.assign(name.data(), static_cast<int32_t>(name.size()));
    result.path.assign(path.c_str());
    return result;
}

int gfile::statusDigest(unsigned char digest[20]) {
    if (m_inMemory) {
        std::memcpy(digest, m_memory.digest.data(), m_memory.digest.size());
        return 1;
    }
    return digestOf(m_file, digest);
}

int gfile::digestOf(const platform::File& file, unsigned char digest[20]) {
    // Creation time, last-write time (each 8 bytes, low half first), length (4 bytes,
    // little-endian), full path (260 bytes, zero-padded, unterminated at 260 or more).
    unsigned char record[280] = {};
    platform::FileTimes times;
    bool ok = file.times(times);
    if (ok) {
        putLittleEndian(record, times.creation, 8);
        putLittleEndian(record + 8, times.lastWrite, 8);
    }
    int64_t length = file.length();
    if (length >= 0) putLittleEndian(record + 16, static_cast<uint64_t>(length), 4);
    else ok = false;
    const std::string& path = file.path();
    std::memcpy(record + 20, path.data(), std::min<size_t>(path.size(), 260));
    gsha1().CalculateDigest(digest, record, sizeof record);
    return ok ? 1 : 0;
}

// --- text readers

int gfile::isSpacePredicate(char, char byte) { return gisSpace(static_cast<unsigned char>(byte)) ? 1 : 0; }

int gfile::readByte(char& c) { return read(&c, 1) == 1; }

bool gfile::isDelimiter(char key, predicate pred, char byte) { return pred ? pred(key, byte) != 0 : byte == key; }

int gfile::collect(gstr* out, char key, predicate pred, int firstChar, int consume, int keepDelimiter) {
    std::string& text = m_collected;
    text.clear();
    m_textTooLong = false;
    // A long line's room is not kept for the short words after it.
    if (text.capacity() > keptCollectRoom) text.shrink_to_fit();
    if (out) {
        if (text.capacity() < 512) text.reserve(512);
        if (firstChar >= 0) text.push_back(static_cast<char>(firstChar));
    }
    // Only what is kept takes room: a skip counts nothing.
    const auto tooLong = [&](size_t more) {
        if (!out || text.size() + more <= longestText) return false;
        m_textTooLong = true;
        text.clear();
        text.shrink_to_fit();
        out->assignFrom(gstr::emptyString);
        return true;
    };
    bool anyRead = false;
    char c;
    for (;;) {
        if (m_buffer && m_buffer->end > m_buffer->pos) {
            // What the buffer holds is looked through in place and taken in one piece: a
            // station file is mostly short words, and a call per byte cost more than the rest
            // of the load.
            readBuffer& b = *m_buffer;
            const char* run = b.data + b.pos;
            const unsigned available = b.end - b.pos;
            unsigned length = 0;
            while (length < available && !isDelimiter(key, pred, run[length])) ++length;
            const bool found = length != available;
            if (tooLong(length + (found && keepDelimiter ? 1 : 0))) return 0;
            if (out && length != 0) text.append(run, length);
            anyRead = anyRead || length != 0;
            b.pos += length;
            if (!found) {
                tookFromBuffer();
                continue;
            }
            c = run[length];
            anyRead = true;
            if (consume) ++b.pos;
            tookFromBuffer();
            if (out) {
                if (keepDelimiter) appendGrowing(text, c);
                out->assign(text.data(), static_cast<int32_t>(text.size()));
            }
            return 1;
        }
        // The kill asks the thread to give up its calls: a source that always has bytes (a
        // device such as /dev/zero) never makes the refill wait where the signal would end it.
        if (platform::callsInterrupted() || !readByte(c)) {
            if (out) {
                if (!anyRead && firstChar < 0) out->assignFrom(gstr::nullString);
                else out->assign(text.data(), static_cast<int32_t>(text.size()));
            }
            return 0;
        }
        anyRead = true;
        if (isDelimiter(key, pred, c)) {
            if (keepDelimiter && tooLong(1)) {
                unget();
                return 0;
            }
            if (!consume) unget();
            if (out) {
                if (keepDelimiter) appendGrowing(text, c);
                out->assign(text.data(), static_cast<int32_t>(text.size()));
            }
            return 1;
        }
        if (tooLong(1)) {
            unget();
            return 0;
        }
        if (out) appendGrowing(text, c);
    }
}

gstr& gfile::readUntil(gstr& out, char key, predicate pred, int firstChar, int consume, int keepDelimiter) {
    collect(&out, key, pred, firstChar == 0 ? -1 : static_cast<unsigned char>(firstChar), consume, keepDelimiter);
    return out;
}

gstr& gfile::readLine(gstr& out) {
    bool anyRead = false;
    char c;
    for (;;) {
        // Blanks that never end take no room, but end at the kill as collect does.
        if (platform::callsInterrupted() || !readByte(c)) {
            out.assignFrom(anyRead ? gstr::emptyString : gstr::nullString);
            return out;
        }
        anyRead = true;
        if (c == '\n') {
            // Empty but not null, in the buffer the string has.
            out.assign("", 0);
            return out;
        }
        if (!gisSpace(static_cast<unsigned char>(c))) break;
    }
    collect(&out, '\n', nullptr, static_cast<unsigned char>(c), 1, 0);
    out.trim();
    return out;
}

gstr& gfile::readWord(gstr& out) {
    bool anyRead = false;
    char c;
    for (;;) {
        // Blanks that never end take no room, but end at the kill as collect does.
        if (platform::callsInterrupted() || !readByte(c)) {
            out.assignFrom(anyRead ? gstr::emptyString : gstr::nullString);
            return out;
        }
        anyRead = true;
        if (c == '\n') {
            unget();
            out.assign("", 0);
            return out;
        }
        if (!gisSpace(static_cast<unsigned char>(c))) break;
    }
    collect(&out, 0, isSpacePredicate, static_cast<unsigned char>(c), 0, 0);
    return out;
}

int gfile::skipPast(char key, predicate pred, int consume) { return collect(nullptr, key, pred, -1, consume, 0); }

void gfile::trimToHalf(unsigned maxSize) {
    // A stream has no length to cut.
    if (!m_file.isOpen() || m_stream) return;
    int64_t signedLength = m_file.length();
    if (signedLength <= 0) return;
    uint64_t length = static_cast<uint64_t>(signedLength);
    uint64_t half = maxSize / 2;
    if (half >= length) {
        // The whole file already lies within the newest half.
        seekToEnd();
        return;
    }
    uint64_t cut = length - half;
    dropBuffer();
    m_file.seek(static_cast<int64_t>(cut), platform::File::From::start);
    skipPast('\n', nullptr, 1);
    int64_t at = (m_buffer && m_buffer->end != 0) ? static_cast<int64_t>(m_buffer->filePos + m_buffer->pos)
                                                   : m_file.position();
    uint64_t start = at < 0 ? cut : static_cast<uint64_t>(at);
    // No line starts after the cut point (one long last line, or none ending there):
    // keep the newest bytes from the cut point rather than nothing at all.
    if (start >= length) start = cut;
    uint64_t kept = length - start;
    dropBuffer();

    if (maxSize != 0 && start != 0) {
        // Preferably a new file renamed over the old one, so a crash leaves one or the other.
        if (m_file.replaceWithTail(static_cast<int64_t>(start))) {
            seekToEnd();
            return;
        }
        // Where that cannot be done (a folder we may not write, say) the bytes move in place.
        if (!moveTailInPlace(start, length)) {
            seekToEnd();
            return;
        }
    }
    m_file.setLength(static_cast<int64_t>(kept));
    seekToEnd();
}

// Moves the bytes from start to the end of the file to its beginning, in 64 KB pieces.
// False when a piece could not be moved; the caller then leaves the length alone, so a
// failure before the first write leaves the file as it was.
bool gfile::moveTailInPlace(uint64_t start, uint64_t length) {
    std::vector<char> block(65536 + 1);
    uint64_t readPos = start;
    uint64_t writePos = 0;
    while (readPos < length) {
        if (m_file.seek(static_cast<int64_t>(readPos), platform::File::From::start) < 0) return false;
        int64_t got = m_file.read(block.data(), 65536);
        if (got <= 0) return false;
        readPos += static_cast<uint64_t>(got);
        if (m_file.seek(static_cast<int64_t>(writePos), platform::File::From::start) < 0) return false;
        if (!m_file.write(block.data(), static_cast<size_t>(got))) return false;
        writePos += static_cast<uint64_t>(got);
    }
    return true;
}

int gfileName::askUser(int mode, int kind, const gstr& title) { return guiAskFileName(mode, kind, title, *this); }
