// The picture library of a station: pictures by name (any letter case), read from the
// image library file and decoded when first used, or added by the station itself, and
// carried to other computers in a stream. gbitmapEntry is one picture; gbitmapHashtable
// the library. The pictures themselves are made by the drawing layer through the codec
// it installs here (gpictureCodec).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "foundation/gfile.h"
#include "station/gstationservices.h"
#include "foundation/grect.h"
#include "foundation/gstr.h"
#include "foundation/jhashtable.h"

class gstream;

// A decoded picture: the drawing layer's bitmap, its pixels and its transparency mask.
// The library only holds it; destroying it releases the bitmaps.
class gpicture {
public:
    virtual ~gpicture() = default;
};

// The drawing layer's side of the library encoding (runs of palette indexes).
class gpictureCodec {
public:
    virtual ~gpictureCodec() = default;
    // The picture that the bytes encode at that size, or null when they do not decode.
    virtual std::unique_ptr<gpicture> decode(int32_t width, int32_t height, const gstr& bytes) = 0;
    // The library encoding of a picture that decode made; out receives the bytes.
    virtual void encode(const gpicture& picture, int32_t width, int32_t height, gstr& out) = 0;
    // The program's built-in picture (24 by 25, with its mask) shown for every name that
    // is missing or unusable; null when it cannot be made.
    virtual std::unique_ptr<gpicture> createDefaultPicture() = 0;
};

// The drawing layer's codec is installed through gstationServices (station/gstationservices.h);
// it must outlive its use. Without one, pictures keep their encoded bytes and have no decoded
// picture.

class gbitmapEntry : public jhashNamedNode {
public:
    // Values of state besides a file position.
    static constexpr int32_t unusable = -1;
    static constexpr int32_t decoded = 0;
    static constexpr int32_t builtIn = 1;

    // The size of the built-in picture.
    static constexpr int32_t builtInWidth = 24;
    static constexpr int32_t builtInHeight = 25;

    gbitmapEntry() = default;
    ~gbitmapEntry() override;

    // The built-in default: bounds (0, 0, 24, 25), state builtIn, the codec's default picture.
    static std::unique_ptr<gbitmapEntry> createBuiltIn();

    // Reads a 12-byte picture header at the file's position and steps over the picture's
    // bytes, remembering where they start. 0 when the header is short, its length or size
    // is impossible, or the file ends before the picture's bytes do.
    int readHeader(gfile& file);
    // Reads the picture's bytes from the file and decodes them (when not done yet).
    void load(gfile& file);
    // The entry item of the stream form; receive makes a decoded entry or throws fsocketError.
    void transmit(gstream& stream) const;
    void receive(gstream& stream);

    // A picture that the station file brings: its bounds and encoded bytes (which are
    // taken). 1 when the picture is usable (decoded, or kept encoded while there is no
    // codec); 0 when the size is impossible or the bytes do not decode (state unusable).
    int setPicture(const grect& pictureBounds, gstr& bytes);

    // The decoded picture, or null (not decoded, unusable, or no codec installed).
    const gpicture* picture() const noexcept { return m_picture.get(); }
    // The encoded bytes once they have been read, empty before.
    const gstr& encoded() const noexcept { return m_encoded; }
    // The picture's size as the bounds give it (0 when the bounds are empty).
    int32_t width() const noexcept;
    int32_t height() const noexcept;

    grect bounds;                // relative to the picture's anchor point
    int32_t state = unusable;    // unusable, decoded, builtIn, or the file position of the bytes
    int32_t length = 0;          // number of encoded bytes

private:
    friend class gbitmapHashtable;

    // Decodes the held bytes when a codec is installed and no picture exists yet; a
    // failure makes the entry unusable. 1 when the entry is usable afterwards.
    int decodeHeld();

    std::unique_ptr<gpicture> m_picture;
    gstr m_encoded;
};

// The caller's record of a transfer's progress: while counting is set, each received
// picture raises counter; otherwise counter is held at 0.
struct gtransferProgress {
    std::atomic<int32_t> counting{0};
    std::atomic<int32_t> counter{0};
};

// After the library was rebuilt, the screens look their pictures up again through
// gstationServices::lookUpPicturesAgain; without it there is nothing to look up.

class gbitmapHashtable : public jhashNoCaseTable {
public:
    explicit gbitmapHashtable(uint32_t bucketCount = 20);
    // Deletes the default entry, every entry and the open file.
    ~gbitmapHashtable() override;

    // Rebuilds the library from the current library file. 1 when no file is set (built-in
    // default only) or the file was read; 0 when a set file cannot be opened. A bad file
    // leaves only the built-in default; with showMessages the user is told, and the result
    // is 1 for OK, 0 for Cancel. Throws when the file is still open.
    int openFile(int showMessages);
    // As openFile, from the library file's bytes read before (away from the window's thread);
    // null when the file was not read: the built-in default only. Its caller may hold the
    // station mutex: a bad library's question is kept for askAboutBadLibrary.
    int openFileFrom(gfileBytes* bytes);
    // The library file's bytes, read before a station's open away from the window's thread:
    // the next openFile or first lookup takes them instead of opening the file; null when the
    // file was not read, and the library has the built-in picture only, asking nothing.
    void offerFileBytes(std::unique_ptr<gfileBytes> bytes);
    // The current library file's bytes, read whole on the caller's thread, for offerFileBytes;
    // null when no library is set or its file was not read. Only for a thread that may wait
    // on a file and holds no lock meanwhile (never the window's).
    static std::unique_ptr<gfileBytes> readFileHere();
    // The path of a bad library whose question an open from bytes kept (null when none);
    // taken, so that it is asked once.
    gstr takeBadLibrary();
    // Asks the kept question of a bad library, holding no lock: 1 for OK, 0 for Cancel.
    static int askAboutBadLibrary(const gstr& path);
    // Closes the file; pictures not decoded by now never will be.
    void closeFile();
    bool isFileOpen() const noexcept { return m_file != nullptr; }

    // The named picture, decoded if need be, or the default entry when the name is missing
    // or its picture unusable. A library without a default entry first takes the bytes
    // offered (offerFileBytes), keeping a bad library's question for askAboutBadLibrary; with
    // none offered it has the built-in default only. A lookup never opens the file: it runs
    // on the window's thread, or under the station mutex.
    gbitmapEntry* find(const gstr& name);
    gbitmapEntry* defaultEntry() const noexcept { return m_default.get(); }

    // Rebuilds the library from the library file's bytes read before (openFileFrom) and lets
    // the local screens look their pictures up again, unless the station brought its own
    // pictures. The caller holds the station mutex.
    void reloadAllFrom(gfileBytes* bytes);
    // After a load: a station that added pictures of its own gets the built-in default and
    // never reads the library file.
    void createDefaultBitmap();
    // Deletes the default entry and every entry and lifts the reload block (station unload).
    void removeAll();

    // 1 + the named entries that are decoded: the items transmit sends when the default is
    // a decoded picture.
    int32_t countLoaded() const;
    void transmit(gstream& stream) const;
    // Replaces the library with one read from the stream; throws fsocketError.
    void receive(gstream& stream, gtransferProgress& progress);

    // While 1, reloadAllFrom does nothing.
    int32_t reloadBlocked = 0;

private:
    gbitmapEntry* findEntry(const gstr& name) const {
        return static_cast<gbitmapEntry*>(jhashNoCaseTable::find(name));
    }
    // Reads the file's pictures; 1 when the whole file is good.
    int readLibrary();
    // What an open does with a bad library's question.
    enum class badLibraryQuestion { none, askNow, keep };
    // The rest of an open: the file is open (m_file) or not; isSet whether a library file
    // is named.
    int buildFromFile(int isSet, const gfileName& library, badLibraryQuestion question);
    // Builds from what offerFileBytes offered (taken), or from the bytes read before.
    int openOffered(badLibraryQuestion question);
    int openBytes(gfileBytes* bytes, badLibraryQuestion question);
    // Lets the local screens look their pictures up again, then closes the file.
    void lookUpAgain();

    std::unique_ptr<gbitmapEntry> m_default;
    std::unique_ptr<gfile> m_file;
    // What offerFileBytes offered, until an open takes it.
    bool m_offered = false;
    std::unique_ptr<gfileBytes> m_offeredBytes;
    // The path of a bad library whose question was kept, until takeBadLibrary.
    gstr m_badLibrary;
};

// The local station's library (20 buckets).
gbitmapHashtable& glocalImageLibrary();
