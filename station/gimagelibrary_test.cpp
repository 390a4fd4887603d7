/*
 * Tests the picture table and the process-wide library name against temporary files and in-memory
 * streams, with a scripted dialog and a small codec standing in for the user and the drawing
 * layer. The helpers build library bytes by hand: a nameless default record first, then names
 * ended by a zero byte, each followed by its record. A typical test makes such a file current,
 * loads it with openFile or by offering its bytes before a lookup, and then checks which entries
 * were decoded. The stream tests send a table with transmit and rebuild it with receive, after the
 * start byte has been read. The library name is shared by the whole process, so tests clear it
 * themselves.
 */
#include "station/gbitmaphashtable.h"
#include "station/gimagelibrary.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/testunreadpipe.h"
#include "foundation/fsocketerror.h"
#include "foundation/gmemorystream.h"
#include "foundation/gfoundationservices.h"
#include "foundation/gnamedtext.h"
#include "foundation/guiservices.h"
#include "platform/testfolders.h"

namespace {

// A picture of the test codec: one byte per pixel, 255 for a transparent one.
class testPicture : public gpicture {
public:
    int32_t width = 0;
    int32_t height = 0;
    // Rows follow one another without padding: the pixel at column x of row y is at y * width + x.
    std::vector<uint8_t> pixels;
    // Set only by createDefaultPicture, which leaves pixels empty, so a test can tell the built-in
    // picture from one decoded out of bytes.
    bool builtInDefault = false;
};

// The library encoding as the drawing layer reads and writes it: two-byte runs (value,
// count - 1) that never cross a row, values 0..215 or 255.
class testCodec : public gpictureCodec {
public:
    // Counts attempts, failed ones included, so a test can prove that a second lookup did not
    // decode again.
    int decodes = 0;

    // Fills each row with runs until exactly width pixels are there, and gives null on any
    // departure from the format. For 05 02 05 02 at 3 by 2, the first pair adds three pixels of 5
    // and takes left from 3 to 0, and the second pair does the same for the next row.
    std::unique_ptr<gpicture> decode(int32_t width, int32_t height, const gstr& bytes) override {
        ++decodes;
        auto picture = std::make_unique<testPicture>();
        picture->width = width;
        picture->height = height;
        const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
        const uint8_t* end = p + bytes.length();
        for (int32_t row = 0; row < height; ++row) {
            for (int32_t left = width; left > 0;) {
                if (end - p < 2) return nullptr;
                int value = p[0];
                // The count is stored less one, so a byte covers 1 to 256 pixels. A run is
                // therefore never empty and left shrinks on every pass.
                int n = p[1] + 1;
                p += 2;
                if ((value >= 216 && value != 255) || n > left) return nullptr;
                picture->pixels.insert(picture->pixels.end(), n, static_cast<uint8_t>(value));
                left -= n;
            }
        }
        // Bytes left over after the last row make the encoding invalid too, so a picture has to
        // use up its bytes exactly.
        if (p != end) return nullptr;
        return picture;
    }

    // Writes the longest runs a row allows, whatever encoding the pixels came from: a row read
    // from 05 00 05 00 05 00 goes out as 05 02. The caller's width and height must match the
    // stored pixels, as the index is not checked.
    void encode(const gpicture& picture, int32_t width, int32_t height, gstr& out) override {
        const auto& pixels = static_cast<const testPicture&>(picture).pixels;
        std::string bytes;
        for (int32_t row = 0; row < height; ++row) {
            int n = 0;
            uint8_t value = 0;
            for (int32_t x = 0; x < width; ++x) {
                uint8_t pixel = pixels[static_cast<size_t>(row * width + x)];
                // At the start of a row n is 0, so the first pixel always opens a new run, even
                // when it equals the last pixel of the row above. A run stops at 256, the most
                // that one count byte can express: 257 equal pixels become a run of 256 and a run
                // of 1.
                if (n > 0 && pixel == value && n < 256) {
                    ++n;
                    continue;
                }
                if (n > 0) bytes += {static_cast<char>(value), static_cast<char>(n - 1)};
                value = pixel;
                n = 1;
            }
            // The run still open at the row's end is written here, which keeps runs from crossing
            // into the next row.
            bytes += {static_cast<char>(value), static_cast<char>(n - 1)};
        }
        out.assign(bytes.data(), static_cast<int32_t>(bytes.size()));
    }

    std::unique_ptr<gpicture> createDefaultPicture() override {
        auto picture = std::make_unique<testPicture>();
        picture->width = gbitmapEntry::builtInWidth;
        picture->height = gbitmapEntry::builtInHeight;
        picture->builtInDefault = true;
        return picture;
    }
};

// Answers message boxes and file dialogs from a script and remembers what was asked.
class scriptedGui : public gguiServices {
public:
    int answer = gidCancel;
    std::vector<std::string> texts;
    std::vector<uint32_t> types;
    // While this is empty the scripted user cancels the file dialog.
    std::string chosenPath;
    std::string offeredPath;
    int askedMode = -1, askedKind = -1;
    std::string askedTitle;

    int messageBox(const gstr& text, uint32_t type) override {
        texts.emplace_back(gnamedText::withoutMarks(text).view());
        types.push_back(type);
        return answer;
    }
    void postMessageBox(const gstr&, uint32_t) override {}
    int askFileName(int mode, int kind, const gstr& title, gfileName& file) override {
        askedMode = mode;
        askedKind = kind;
        askedTitle = title.view();
        // Noted before the record is overwritten, so it shows the path the caller offered as the
        // starting point, not the one chosen.
        offeredPath = file.path.view();
        if (chosenPath.empty()) return 0;
        file.path.assign(chosenPath.c_str());
        file.name.assign("chosen.uil");
        return 1;
    }
};

// High byte first. Negative values come out in two's complement, so -2 gives FF FE; the bad-file
// cases use this for a negative height.
std::string be16(int v) { return {static_cast<char>((v >> 8) & 0xFF), static_cast<char>(v & 0xFF)}; }
// Takes 64 bits so that 0xFFFFFFFF and -1 may both be passed; they give the same four FF bytes.
std::string be32(int64_t v) {
    return be16(static_cast<int>((v >> 16) & 0xFFFF)) + be16(static_cast<int>(v & 0xFFFF));
}

// A picture record: the 12-byte header and the bytes; the length is that of the bytes
// unless one is given.
constexpr int64_t lengthOfBytes = INT64_MIN;
// The values a and b say how far the origin lies inside the left and top edges, c and d are width
// and height: 1, 1, 2, 2 stands for bounds (-1, -1, 1, 1). A length given explicitly need not
// match the bytes, which is how the damaged records are made.
std::string record(int a, int b, int c, int d, const std::string& bytes, int64_t length = lengthOfBytes) {
    return be16(a) + be16(b) + be16(c) + be16(d) +
           be32(length == lengthOfBytes ? static_cast<int64_t>(bytes.size()) : length) + bytes;
}
// The zero byte is built with an explicit count, since a "\0" literal would add nothing to the
// string.
std::string named(const std::string& name, const std::string& rec) { return name + std::string(1, '\0') + rec; }

const std::string white3x2 = std::string("\x05\x02\x05\x02", 4);    // 3 by 2, white
// The length is passed because the bytes contain zeros; without it the string would end after
// three bytes. The runs are two pixels of 22 for the first row, then one clear pixel and one of 22
// for the second.
const std::string red2x2 = std::string("\x22\x01\xFF\x00\x22\x00", 6);  // 2 by 2, one pixel clear
const std::string notAPicture = std::string("\xD8\x00", 2);         // value 216 is no colour

std::string str(const gstr& s) { return std::string(s.view()); }

class gbitmapHashtableTest : public ::testing::Test {
protected:
    void SetUp() override {
        gimageLibrary::clearFileName();
    }
    void TearDown() override {
        gimageLibrary::clearFileName();
    }

    // Writes a library file and makes it the current one.
    std::string useLibrary(const std::string& bytes, const std::string& file = "pictures.uil") {
        std::string path = dir + "/" + file;
        // The temporary stream is closed at the end of this statement, so the bytes are on disk
        // before the name becomes current. When the folder does not exist nothing is written and
        // nothing is reported; the test of a missing file relies on that.
        std::ofstream(path, std::ios::binary) << bytes;
        gfileName name;
        name.path.assign(path.c_str());
        name.name.assign(file.c_str());
        gimageLibrary::setFileName(name);
        return path;
    }

    // A count of 0 shows both that the default is not counted as an entry and that no entries from
    // a half-read file stayed behind. A failed ASSERT leaves only this helper, not the calling
    // test.
    static void expectBuiltInOnly(gbitmapHashtable& library) {
        ASSERT_NE(library.defaultEntry(), nullptr);
        EXPECT_EQ(library.defaultEntry()->state, gbitmapEntry::builtIn);
        EXPECT_EQ(library.defaultEntry()->bounds, grect(0, 0, 24, 25));
        EXPECT_EQ(library.count(), 0);
        EXPECT_FALSE(library.isFileOpen());
    }

    // The cast holds because the pictures in these tests are made by testCodec. A null picture
    // passes through as null.
    static const testPicture* pictureOf(const gbitmapEntry* entry) {
        return static_cast<const testPicture*>(entry->picture());
    }

    platform::TempFolder folder{"gimagelibrary"};
    // Built from folder, so it has to be declared after it.
    std::string dir{folder.path()};
    scriptedGui gui;
    testCodec codec;
    // Both scopes point at gui and codec, so they are declared after them: members are destroyed
    // in reverse order, and the services are withdrawn before the objects they refer to disappear.
    gservicesScope<gfoundationServices> guiServices{{.gui = &gui}};
    gservicesScope<gstationServices> stationServices{{.pictureCodec = &codec}};
};

TEST(gimageLibraryName, SetGetClearAndChoose) {
    scriptedGui gui;
    gservicesScope<gfoundationServices> services({.gui = &gui});
    gfileName out;
    gimageLibrary::clearFileName();
    EXPECT_EQ(gimageLibrary::getFileName(out), 0);
    EXPECT_TRUE(out.path.isNull());

    gfileName set;
    set.name.assign("a.uil");
    set.path.assign("/x/a.uil");
    gimageLibrary::setFileName(set);
    EXPECT_EQ(gimageLibrary::getFileName(out), 1);
    EXPECT_EQ(str(out.path), "/x/a.uil");
    EXPECT_EQ(str(out.name), "a.uil");

    // Cancelled: the record holds the current name; a choice lands only in the record.
    gfileName choice;
    EXPECT_EQ(gimageLibrary::chooseFileName(choice), 0);
    EXPECT_EQ(str(choice.path), "/x/a.uil");
    EXPECT_EQ(gui.offeredPath, "/x/a.uil");
    EXPECT_EQ(gui.askedMode, 0);
    EXPECT_EQ(gui.askedKind, 2);
    EXPECT_EQ(gui.askedTitle, "Select Image Library");
    gui.chosenPath = "/y/b.uil";
    EXPECT_EQ(gimageLibrary::chooseFileName(choice), 1);
    EXPECT_EQ(str(choice.path), "/y/b.uil");
    gimageLibrary::getFileName(out);
    EXPECT_EQ(str(out.path), "/x/a.uil");

    gimageLibrary::clearFileName();
    EXPECT_EQ(gimageLibrary::getFileName(out), 0);
    EXPECT_TRUE(out.name.isNull());
}

TEST_F(gbitmapHashtableTest, WithoutLibraryFileEveryNameShowsTheBuiltInDefault) {
    gbitmapHashtable library;
    // With no name set this counts as success, and no question is asked even though the argument
    // is 1.
    EXPECT_EQ(library.openFile(1), 1);
    expectBuiltInOnly(library);
    gbitmapEntry* found = library.find(gstr("anything"));
    EXPECT_EQ(found, library.defaultEntry());
    ASSERT_NE(pictureOf(found), nullptr);
    EXPECT_TRUE(pictureOf(found)->builtInDefault);
    EXPECT_TRUE(gui.texts.empty());

    // A set file that cannot be opened: the same default, and 0.
    gbitmapHashtable missing;
    // The folder "absent" is never created, so the name is set but there is no file behind it.
    useLibrary("", "absent/none.uil");
    EXPECT_EQ(missing.openFile(0), 0);
    expectBuiltInOnly(missing);
}

TEST_F(gbitmapHashtableTest, FirstLookupTakesTheOfferedBytesAndDecodesOnFirstUse) {
    // Valve's 40 bytes are what 20 rows of one run each would take, so the size is plausible and
    // the file is accepted. Decoding fails later: each 00 00 pair gives one pixel, and the 20
    // pairs run out inside the first row of 30.
    useLibrary(record(0, 0, 3, 2, white3x2) + named("Valve", record(10, 5, 30, 20, std::string(40, '\0'))) +
               named("pump", record(1, 1, 2, 2, red2x2)));
    gbitmapHashtable library;
    library.offerFileBytes(gbitmapHashtable::readFileHere());
    gbitmapEntry* def = library.find(gstr("nowhere"));
    ASSERT_TRUE(library.isFileOpen());
    ASSERT_EQ(def, library.defaultEntry());
    EXPECT_EQ(def->state, gbitmapEntry::decoded);
    EXPECT_EQ(def->bounds, grect(0, 0, 3, 2));
    EXPECT_EQ(library.count(), 2);
    EXPECT_EQ(codec.decodes, 1);  // only the default so far

    // Header a=10, b=5, c=30, d=20: bounds (-10, -5, 20, 15), a 30 by 20 picture whose
    // all-zero bytes are no valid encoding: the default stands in and the entry stays unusable.
    gbitmapEntry* valve = library.find(gstr("VALVE"));
    EXPECT_EQ(valve, def);
    // The base table's lookup is called directly, because the library's own find hides an unusable
    // entry behind the default.
    gbitmapEntry* raw = static_cast<gbitmapEntry*>(library.jhashNoCaseTable::find(gstr("valve")));
    EXPECT_EQ(raw->bounds, grect(-10, -5, 20, 15));
    EXPECT_EQ(raw->width(), 30);
    EXPECT_EQ(raw->height(), 20);
    EXPECT_EQ(raw->state, gbitmapEntry::unusable);

    gbitmapEntry* pump = library.find(gstr("PUMP"));
    ASSERT_NE(pump, def);
    EXPECT_EQ(pump->state, gbitmapEntry::decoded);
    EXPECT_EQ(pump->bounds, grect(-1, -1, 1, 1));
    ASSERT_NE(pictureOf(pump), nullptr);
    EXPECT_EQ(pictureOf(pump)->pixels, (std::vector<uint8_t>{0x22, 0x22, 0xFF, 0x22}));
    // The default and the pump; the valve failed to decode and does not count.
    EXPECT_EQ(library.countLoaded(), 2);

    // Once the file is closed only pictures decoded by then can be shown.
    library.closeFile();
    EXPECT_EQ(library.find(gstr("pump")), pump);
    // One attempt each for the default, the valve and the pump. The last lookup of the pump reused
    // its decoded picture.
    EXPECT_EQ(codec.decodes, 3);
}

// A lookup runs on the window's thread or under the station mutex: with no bytes offered it
// never opens the library's file (here a pipe nobody writes, whose open would wait for ever),
// and shows the built-in picture at once.
TEST_F(gbitmapHashtableTest, ALookupWithNothingOfferedNeverWaitsOnTheLibrarysFile) {
    constexpr int patienceMs = 10000;
    unreadPipe pipe(dir + "/pipe.uil", patienceMs, unreadPipe::windowOpens::forReading);
    gfileName name;
    name.path.assign(pipe.path.c_str());
    // Only the path is filled in, which is enough: a library file counts as set when its path is
    // not null.
    gimageLibrary::setFileName(name);
    gbitmapHashtable library;
    gbitmapEntry* found = library.find(gstr("pump"));
    pipe.windowGoesOn();
    EXPECT_FALSE(pipe.heldTheWindow()) << "the lookup waited in the library's open";
    EXPECT_EQ(found, library.defaultEntry());
    expectBuiltInOnly(library);
    EXPECT_TRUE(gui.texts.empty());
}

TEST_F(gbitmapHashtableTest, PicturesNotDecodedBeforeTheFileClosesShowTheDefault) {
    useLibrary(record(0, 0, 3, 2, white3x2) + named("pump", record(0, 0, 2, 2, red2x2)));
    gbitmapHashtable library;
    ASSERT_EQ(library.openFile(0), 1);
    library.closeFile();
    // Opening the file decoded the default but not the pump. The pump's entry is still in the
    // table, yet its bytes can no longer be fetched.
    EXPECT_EQ(library.find(gstr("pump")), library.defaultEntry());
    EXPECT_GT(static_cast<gbitmapEntry*>(library.jhashNoCaseTable::find(gstr("pump")))->state, 1);
}

TEST_F(gbitmapHashtableTest, OneRecordFileAndFileEndingRightAfterARecordAreGood) {
    gbitmapHashtable library;
    useLibrary(record(0, 0, 3, 2, white3x2));
    EXPECT_EQ(library.openFile(0), 1);
    EXPECT_EQ(library.defaultEntry()->state, gbitmapEntry::decoded);
    EXPECT_EQ(library.count(), 0);
    EXPECT_EQ(library.countLoaded(), 1);
    EXPECT_EQ(str(library.defaultEntry()->encoded()), white3x2);
    // The inner try checks the message and throws the exception on, so that the macro can check
    // its type. The second open is refused because a good file stays open until closeFile, even
    // when it holds nothing but the default.
    EXPECT_THROW(
        {
            try {
                library.openFile(0);
            } catch (const std::logic_error& e) {
                EXPECT_STREQ(e.what(), "file already open in gbitmapHashtable::openFile()");
                throw;
            }
        },
        std::logic_error);
}

// Every bad file leaves the built-in default alone, closed, and does not reopen the file
// (and ask again) on the next lookups.
TEST_F(gbitmapHashtableTest, BadFilesLeaveOnlyTheBuiltInDefault) {
    // A sound default record, 16 bytes long, put in front of the named cases so that each fails
    // only for what follows it. Cutting it to 7 bytes ends inside the 12-byte header, cutting it
    // to 15 ends inside the picture.
    const std::string good = record(0, 0, 3, 2, white3x2);
    // The size cases rest on the run format. Six bytes are three runs, at most 768 pixels, far too
    // few for 32767 by 32767, and a single pixel needs only two bytes. A length of 200 would suit
    // 100 rows of one run each, but only six bytes follow.
    const std::string pump = record(0, 0, 2, 2, red2x2);
    struct badCase {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"empty file", ""},
        {"short default header", good.substr(0, 7)},
        {"default cut inside its bytes", good.substr(0, good.size() - 1)},
        {"default does not decode", record(0, 0, 1, 1, notAPicture)},
        {"same name in other case", good + named("Pump", pump) + named("PUMP", pump)},
        {"empty name", good + named("", pump)},
        {"name without picture", good + named("pump", "")},
        {"named picture cut inside its bytes", good + named("pump", pump.substr(0, pump.size() - 2))},
        {"name not ended", good + "pump"},
        {"negative length", good + named("pump", record(0, 0, 2, 2, red2x2, -6))},
        {"length beyond the file", good + named("pump", record(0, 0, 100, 100, red2x2, 200))},
        {"zero width", good + named("pump", record(0, 0, 0, 2, red2x2))},
        {"negative height", good + named("pump", record(0, 0, 2, -2, red2x2))},
        {"more pixels than the bytes can hold", good + named("pump", record(0, 0, 32767, 32767, red2x2))},
        {"more bytes than pixels need", good + named("pump", record(0, 0, 1, 1, red2x2))},
    };
    for (const badCase& c : cases) {
        SCOPED_TRACE(c.what);
        useLibrary(c.bytes);
        gbitmapHashtable quiet;
        // With 0 no question is asked: the result is 1 even in the first case, where the scripted
        // answer is still Cancel.
        EXPECT_EQ(quiet.openFile(0), 1);
        expectBuiltInOnly(quiet);

        // A lookup may hold the station mutex: it keeps the question for its caller.
        gui.texts.clear();
        gui.answer = gidOk;
        gbitmapHashtable asking;
        asking.offerFileBytes(gbitmapHashtable::readFileHere());
        gbitmapEntry* found = asking.find(gstr("pump"));
        expectBuiltInOnly(asking);
        EXPECT_EQ(found, asking.defaultEntry());
        asking.find(gstr("pump"));
        asking.find(gstr("other"));
        EXPECT_TRUE(gui.texts.empty());
        // The note about the bad file is handed over once, so the second call gives null. Three
        // lookups thus lead to a single message box, shown only when the caller asks.
        const gstr bad = asking.takeBadLibrary();
        EXPECT_TRUE(asking.takeBadLibrary().isNull());
        ASSERT_FALSE(bad.isNull());
        EXPECT_EQ(gbitmapHashtable::askAboutBadLibrary(bad), 1);
        EXPECT_EQ(gui.texts.size(), 1u);
    }
}

TEST_F(gbitmapHashtableTest, BadFileMessageAndAnswer) {
    std::string path = useLibrary("\x01\x02");
    gbitmapHashtable library;
    gui.answer = gidOk;
    // OK gives 1 and Cancel gives 0. The same table can be opened again in between because a bad
    // file leaves it closed.
    EXPECT_EQ(library.openFile(1), 1);
    gui.answer = gidCancel;
    EXPECT_EQ(library.openFile(1), 0);
    ASSERT_EQ(gui.texts.size(), 2u);
    EXPECT_EQ(gui.texts[0], "The file " + path + " is not a valid ORVANT image library");
    EXPECT_EQ(gui.types[0], static_cast<uint32_t>(gmbOkCancel | gmbIconExclamation));
}

TEST_F(gbitmapHashtableTest, WithoutCodecEntriesKeepTheirBytesUntilOneIsInstalled) {
    // Held in an optional so that the scope can be ended in the middle of the test, which brings
    // the fixture's codec back.
    std::optional<gservicesScope<gstationServices>> noCodec(std::in_place, gstationServices{});
    useLibrary(record(0, 0, 3, 2, white3x2) + named("pump", record(1, 1, 2, 2, red2x2)));
    gbitmapHashtable library;
    library.offerFileBytes(gbitmapHashtable::readFileHere());
    gbitmapEntry* pump = library.find(gstr("pump"));
    ASSERT_NE(pump, library.defaultEntry());
    EXPECT_EQ(pump->state, gbitmapEntry::decoded);
    // Without a codec the state decoded says only that the bytes were accepted; there is no
    // picture yet.
    EXPECT_EQ(pump->picture(), nullptr);
    EXPECT_EQ(str(pump->encoded()), red2x2);
    EXPECT_EQ(pump->bounds, grect(-1, -1, 1, 1));
    library.closeFile();

    // Without a codec the stored bytes travel as they are.
    gmemoryStream stream;
    library.transmit(stream);
    stream.flush();
    gbitmapHashtable received;
    gtransferProgress progress;
    uint8_t start;
    stream.readByte(start);
    received.receive(stream, progress);
    ASSERT_EQ(received.count(), 1);

    noCodec.reset();
    // The file is long closed, so the picture can only come from the bytes the entry kept. The
    // received copy is decoded from its own bytes in the same way.
    EXPECT_EQ(library.find(gstr("pump")), pump);
    ASSERT_NE(pictureOf(pump), nullptr);
    EXPECT_EQ(pictureOf(pump)->width, 2);
    gbitmapEntry* copy = received.find(gstr("PUMP"));
    ASSERT_NE(pictureOf(copy), nullptr);
    EXPECT_EQ(pictureOf(copy)->pixels, pictureOf(pump)->pixels);
}

TEST_F(gbitmapHashtableTest, StationPicturesBlockTheLibraryFile) {
    useLibrary(record(0, 0, 3, 2, white3x2));
    int lookups = 0;
    // Static because the lambda below captures nothing and can reach the local count only through
    // a static.
    static int* counter;
    counter = &lookups;
    // A scope replaces the whole set of services, not single members, so the codec has to be named
    // again.
    gservicesScope<gstationServices> lookUp({.pictureCodec = &codec, .lookUpPicturesAgain = [] { ++*counter; }});

    gbitmapHashtable empty;
    empty.createDefaultBitmap();
    EXPECT_EQ(empty.defaultEntry(), nullptr);
    EXPECT_EQ(empty.reloadBlocked, 0);

    gbitmapHashtable station;
    auto own = std::make_unique<gbitmapEntry>();
    own->name.assign("tank");
    gstr bytes(red2x2);
    ASSERT_EQ(own->setPicture(grect(0, 0, 2, 2), bytes), 1);
    ASSERT_EQ(station.insert(own.release()), 1);
    station.createDefaultBitmap();
    EXPECT_EQ(station.defaultEntry()->state, gbitmapEntry::builtIn);
    EXPECT_EQ(station.reloadBlocked, 1);
    // The table holds a picture of its own, so the reload is blocked: no pictures are looked up
    // again and the tank stays.
    station.reloadAllFrom(nullptr);
    EXPECT_EQ(lookups, 0);
    EXPECT_NE(station.find(gstr("tank")), station.defaultEntry());

    // An impossible or undecodable station picture is refused.
    gbitmapEntry bad;
    gstr undecodable(notAPicture);
    EXPECT_EQ(bad.setPicture(grect(0, 0, 1, 1), undecodable), 0);
    EXPECT_EQ(bad.state, gbitmapEntry::unusable);
    gstr huge(red2x2);
    // The width would be 4294967295, which wraps to -1 in 32 bits, so it has to be refused before
    // it is used as a size.
    EXPECT_EQ(bad.setPicture(grect(INT_MIN, 0, INT_MAX, 2), huge), 0);

    station.removeAll();
    EXPECT_EQ(station.reloadBlocked, 0);
    EXPECT_EQ(station.count(), 0);
    // The bytes belong to a temporary that lives until the end of this statement, so the table may
    // use them only during the call. Emptying the table lifted the block, and the current library
    // file is read this time.
    station.reloadAllFrom(gbitmapHashtable::readFileHere().get());
    EXPECT_EQ(lookups, 1);
    EXPECT_FALSE(station.isFileOpen());
    EXPECT_EQ(station.defaultEntry()->state, gbitmapEntry::decoded);

    // The file is closed even when looking the pictures up fails.
    gservicesScope<gstationServices> failing(
        {.pictureCodec = &codec, .lookUpPicturesAgain = [] { throw std::runtime_error("screen failed"); }});
    EXPECT_THROW(station.reloadAllFrom(nullptr), std::runtime_error);
    EXPECT_FALSE(station.isFileOpen());
}

TEST_F(gbitmapHashtableTest, TransmitSendsDecodedPicturesReencodedAndReceiveRebuilds) {
    // The pump's bytes are a valid but long encoding (05 00 05 00 05 00 for one row of 3).
    const std::string longWhite("\x05\x00\x05\x00\x05\x00", 6);
    useLibrary(record(0, 0, 3, 2, white3x2) + named("pump", record(1, 0, 3, 1, longWhite)) +
               named("valve", record(0, 0, 2, 2, red2x2)));
    gbitmapHashtable library;
    library.offerFileBytes(gbitmapHashtable::readFileHere());
    // Only the pump is looked up. The valve is never decoded before the file closes, so it is
    // missing from the stream and the receiver shows its default instead.
    library.find(gstr("pump"));
    library.closeFile();
    EXPECT_EQ(library.countLoaded(), 2);

    gmemoryStream stream;
    library.transmit(stream);
    stream.flush();
    // After the start byte & each picture is an item: a quote byte, the name tag, four bounds, the
    // byte count and the bytes; a ( ends the list. The default has the tag FFFFFFFF for a null
    // name. For "pump" the low half is the length 4 and the high half is 4 xor 5555, giving
    // 55510004. Its six stored bytes shrink to 05 02.
    const std::string expected = std::string("&'") + be32(0xFFFFFFFFLL) + be32(0) + be32(0) + be32(3) + be32(2) +
                                 be32(4) + white3x2 + "'" + be32((4 ^ 0x5555) << 16 | 4) + "pump" + be32(-1) +
                                 be32(0) + be32(2) + be32(1) + be32(2) + std::string("\x05\x02", 2) + "(";
    EXPECT_EQ(stream.text(), expected);

    // The start byte is read by whoever reads the message code; receive begins at the first item.
    gbitmapHashtable received;
    gtransferProgress progress;
    progress.counting = 1;
    uint8_t start;
    stream.readByte(start);
    received.receive(stream, progress);
    // One for each picture received, the nameless default included.
    EXPECT_EQ(progress.counter.load(), 2);
    EXPECT_EQ(stream.remaining(), 0u);
    EXPECT_EQ(received.count(), 1);
    EXPECT_EQ(received.defaultEntry()->state, gbitmapEntry::decoded);
    gbitmapEntry* pump = received.find(gstr("Pump"));
    EXPECT_EQ(pump->bounds, grect(-1, 0, 2, 1));
    EXPECT_EQ(pictureOf(pump)->pixels, std::vector<uint8_t>(3, 5));
    EXPECT_EQ(received.find(gstr("valve")), received.defaultEntry());

    // Without counting the counter is held at 0.
    progress.counting = 0;
    // A stale value, so that a receive which merely left the counter alone would fail the check
    // below.
    progress.counter = 7;
    gmemoryStream again;
    library.transmit(again);
    again.flush();
    again.readByte(start);
    received.receive(again, progress);
    EXPECT_EQ(progress.counter.load(), 0);
}

TEST_F(gbitmapHashtableTest, LibraryWithOnlyTheBuiltInDefaultSendsNothingAndReceiverUsesItsOwn) {
    gbitmapHashtable library;
    library.openFile(0);
    gmemoryStream stream;
    library.transmit(stream);
    stream.flush();
    EXPECT_EQ(stream.text(), "&(");
    // The same empty list without its start byte, as receive expects it.
    stream.setBytes(std::string("("));
    gbitmapHashtable received;
    gtransferProgress progress;
    received.receive(stream, progress);
    expectBuiltInOnly(received);
}

TEST_F(gbitmapHashtableTest, MalformedStreamsAreProtocolErrors) {
    auto item = [](const std::string& nameTag, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                   const std::string& bytes, int64_t length = lengthOfBytes) {
        return "'" + nameTag + be32(x1) + be32(y1) + be32(x2) + be32(y2) +
               be32(length == lengthOfBytes ? static_cast<int64_t>(bytes.size()) : length) + bytes;
    };
    const std::string nameless = be32(0xFFFFFFFFLL);
    // The tag has the length in its low half and the length xor 5555 in its high half. The bad tag
    // 12345678 breaks this rule: 5678 xor 5555 is 032D, not 1234.
    const std::string pump = be32((4 ^ 0x5555) << 16 | 4) + "pump";
    // Differs from the other only in case, and names are compared without case, so the two
    // together are a duplicate.
    const std::string pumpUpper = be32((4 ^ 0x5555) << 16 | 4) + "PUMP";
    struct badStream {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"unknown item byte", ")"},
        {"second nameless picture", item(nameless, 0, 0, 2, 2, red2x2) + item(nameless, 0, 0, 2, 2, red2x2) + "("},
        {"same name twice", item(pump, 0, 0, 2, 2, red2x2) + item(pumpUpper, 0, 0, 2, 2, red2x2) + "("},
        {"undecodable picture", item(pump, 0, 0, 1, 1, notAPicture) + "("},
        {"bad name tag", "'" + be32(0x12345678) + "("},
        {"negative length", item(pump, 0, 0, 2, 2, red2x2, -4) + "("},
        {"length far beyond the picture", item(pump, 0, 0, 1, 1, "", 0x7FFFFFFF) + "("},
        {"width overflowing", item(pump, INT_MIN, 0, INT_MAX, 1, std::string("\x05\xFF", 2)) + "("},
        {"empty bounds", item(pump, INT_MAX, INT_MAX, INT_MAX, INT_MAX, red2x2) + "("},
    };
    for (const badStream& c : cases) {
        SCOPED_TRACE(c.what);
        gmemoryStream stream;
        stream.setBytes(c.bytes);
        gbitmapHashtable library;
        gtransferProgress progress;
        try {
            library.receive(stream, progress);
            // Reached only when receive accepts the stream. An exception of another type is not
            // caught here and fails the test as well.
            ADD_FAILURE() << "no error";
        } catch (const fsocketError& e) {
            EXPECT_EQ(e.code(), fsocketError::protocolError);
        }
    }
}

TEST(gbitmapHashtableResources, BuiltInPictureIsAValidLibraryEncodingOf24By25) {
    const std::filesystem::path file = platform::sourceFolder() / "resources" / "defaultpicture.rle";
    std::ifstream in(file, std::ios::binary);
    ASSERT_TRUE(in) << file;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    testCodec codec;
    // The test codec accepts nothing but exactly 25 rows of 24 pixels with no bytes left over, so
    // a non-null result proves the size of the resource too.
    auto picture = codec.decode(gbitmapEntry::builtInWidth, gbitmapEntry::builtInHeight, gstr(bytes));
    ASSERT_NE(picture, nullptr);
    const auto& pixels = static_cast<testPicture&>(*picture).pixels;
    EXPECT_EQ(pixels.front(), 255);  // a clear corner, so the picture carries a mask
    // Index 25 is the second pixel of the second row, since the first row takes up 0 to 23.
    EXPECT_EQ(pixels[24 + 1], 0);    // its black frame
}

}  // namespace
