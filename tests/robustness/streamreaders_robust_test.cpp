// Stream readers fed mutated byte streams: the string, value, date, rectangle and colour
// forms, the image library transfer, the register mirror's station record and messages,
// the user record and the remote log record. Only fsocketError may leave a reader.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/gcolor.h"
#include "foundation/gdatetime.h"
#include "foundation/gfile.h"
#include "foundation/grect.h"
#include "foundation/gstr.h"
#include "foundation/gvalue.h"
#include "foundation/plog.h"
#include "registers/registertestsupport.h"
#include "screens/gimage.h"
#include "screens/gimagecodec.h"
#include "security/guserrecord.h"
#include "station/gbitmaphashtable.h"
#include "tests/robustness/fuzzing.h"
#include "tests/robustness/readers.h"

using namespace robust;

namespace {

// The size is passed beside the pointer, so a string with a NUL inside goes out whole: the seed
// "a\0b\xFF" is written as four characters, not one.
bytes strBytes(const std::string& s) {
    return written([&](gmemoryStream& st) { gstr(s.c_str(), static_cast<int32_t>(s.size())).writeTo(st); });
}

// Gives the bare number with nothing after it, for tests that put a length or tag on the stream
// and then let the stream run dry.
bytes int32Bytes(int32_t v) {
    return written([&](gmemoryStream& st) { st.writeInt32(v); });
}

TEST(streamReaders, strings) {
    const std::vector<bytes> seeds = {strBytes(""), strBytes("pump"), strBytes(std::string(300, 'x')),
                                      strBytes(std::string("a\0b\xFF", 4))};
    fuzzStream("gstr::readFrom", seeds, 2000, 1, [](gmemoryStream& s) {
        gstr text;
        text.readFrom(s);
    });
    // The second form reports a bad tag instead of throwing; a short stream still throws.
    fuzzStream("gstr::readFrom(no throw)", seeds, 1000, 11, [](gmemoryStream& s) {
        gstr text;
        // The rule that a refused string stays null is turned into an exception here. It is a
        // logic_error, not the fsocketError a reader may throw, so that breaking the rule counts
        // as a fault.
        if (text.readFrom(s, 0) == 0 && !text.isNull()) throw std::logic_error("a refused string kept a value");
    });
    // Lengths at the edges with nothing behind them.
    for (uint32_t tag : {0xFFFFFFFFu, 0xAAAAFFFFu, 0x5555FFFFu ^ 0xFFFF0000u, 0x55550000u ^ 0x00010000u, 0u}) {
        std::string fault;
        // The tag goes in as its bit pattern, so 0xFFFFFFFF is written as -1 and its four bytes
        // are the whole input. Result 2 is the one that fails the test, with its reason in fault.
        EXPECT_NE(readOnce([](gmemoryStream& s) { gstr t; t.readFrom(s); }, int32Bytes(static_cast<int32_t>(tag)), 600,
                           fault),
                  2)
            << fault;
    }
}

TEST(streamReaders, values) {
    const std::vector<bytes> seeds = {
        written([](gmemoryStream& s) { gvalue v; v.setReal(-12.5); v.write(s); }),
        written([](gmemoryStream& s) { gvalue v; v.setReal(1e308); v.write(s); }),
        written([](gmemoryStream& s) { gvalue v; v.setString(gstr("text")); v.write(s); }),
        written([](gmemoryStream& s) { gvalue v; v.setBoolean(1); v.write(s); }),
    };
    // The seeds were written once, with no version named, so both passes start from the same bytes
    // and only the reading side changes. The number handed on is 602 in one pass and 502 in the
    // other, which keeps their mutations apart.
    for (uint32_t version : {600u, 500u}) {
        fuzzStream("gvalue::read", seeds, 1500, 2 + version, [](gmemoryStream& s) {
            gvalue v;
            v.read(s);
            // Whatever was read must answer its getters without trouble.
            double x;
            // Left unset like x, because nothing reads them afterwards: the getters' results are
            // ignored, and a getter asked for the wrong kind only has to return.
            int32_t i;
            gstr t;
            v.getReal(x);
            v.getInt(i);
            v.getString(t);
        }, version);
    }
}

TEST(streamReaders, datesRectanglesAndColours) {
    const std::vector<bytes> dates = {
        written([](gmemoryStream& s) { gdateTime(12, 31, 2023, 23, 59, 58).writeTo(s); }),
        written([](gmemoryStream& s) { gdateTime().writeTo(s); }),
    };
    fuzzStream("gdateTime::readFrom", dates, 1500, 3, [](gmemoryStream& s) {
        gdateTime t;
        t.readFrom(s);
        // A peer's date may be nonsense; formatting it must still be safe.
        t.toText(0);
        t.toText(1);
    });
    const std::vector<bytes> rects = {
        written([](gmemoryStream& s) { grect(1, 2, 300, 400).write(s); }),
        written([](gmemoryStream& s) { grect().write(s); }),
        written([](gmemoryStream& s) { grect(-2147483647 - 1, 0, 2147483646, -5).write(s); }),
    };
    fuzzStream("grect::read", rects, 1500, 4, [](gmemoryStream& s) {
        grect r;
        r.read(s);
        grect out;
        // The extreme amounts make the sums leave the 32-bit range: the third seed's 2147483646
        // moved by 2147483647 would be 4294967293. The lowest value is spelled -2147483647 - 1
        // because 2147483648 does not fit an int, so a plain minus before it would give a wider
        // type.
        r.inflate(out, -2147483647 - 1, 2147483647);
        r.offset(out, 2147483647, -2147483647 - 1);
        r.contains(0, 0);
    });
    const std::vector<bytes> colours = {
        written([](gmemoryStream& s) { gcolor c; c.set = 1; c.red = 0x12; c.green = 0xAB; c.blue = 0xFF; c.write(s); }),
        written([](gmemoryStream& s) { gcolor().write(s); }),
    };
    fuzzStream("gcolor::read", colours, 1000, 5, [](gmemoryStream& s) {
        gcolor c;
        c.read(s);
    });
}

// --- the image library transfer

bytes pictureItem(const char* name, const grect& bounds, const std::vector<uint8_t>& values) {
    // Builds one item as the transfer carries it. The caller must supply width times height
    // values, since their number is not passed: bounds of 3 by 2 need six.
    gimage image;
    const int32_t w = bounds.x2 - bounds.x1, h = bounds.y2 - bounds.y1;
    // A refused picture gives empty bytes rather than a failure, so callers have to check for them
    // before using the item as a seed.
    if (!image.fromValues(w, h, values.data())) return {};
    gstr runs;
    image.encode(w, h, runs);
    return written([&](gmemoryStream& s) {
        // Byte 39 opens an item, and the receive test closes its lists with 40. Name, bounds, run
        // length and runs follow in this order, which the edge cases there rebuild by hand with
        // false sizes and lengths.
        s.writeByte(39);
        if (name) gstr(name).writeTo(s);
        else gstr().writeTo(s);
        bounds.write(s);
        s.writeInt32(runs.length());
        s.write(runs.data(), runs.length());
    });
}

class imageLibraryTransfer : public ::testing::Test {
protected:
    // Declared before services, which holds its address: members are destroyed in reverse order,
    // so the scope ends while the codec still exists.
    gimageCodec codec;
    gservicesScope<gstationServices> services{{.pictureCodec = &codec}};
};

TEST_F(imageLibraryTransfer, receive) {
    const bytes pump = pictureItem("pump", grect(0, 0, 3, 2), {1, 2, 3, 255, 255, 215});
    // Bounds may start below zero: from -1 to 1 is a width and a height of 2, hence four values.
    const bytes valve = pictureItem("valve", grect(-1, -1, 1, 1), {7, 7, 7, 7});
    const bytes unnamed = pictureItem(nullptr, grect(0, 0, 2, 1), {0, 255});
    ASSERT_FALSE(pump.empty());
    ASSERT_FALSE(valve.empty());
    const bytes end = {40};
    // Two full lists, one of them with an unnamed picture, and a list that ends at once and so
    // carries no picture.
    const std::vector<bytes> seeds = {concat({pump, valve, end}), concat({unnamed, pump, end}), end};
    fuzzStream("gbitmapHashtable::receive", seeds, 2500, 6, [](gmemoryStream& s) {
        gbitmapHashtable library;
        gtransferProgress progress;
        // The edge cases further down leave this field at its default, so receive runs both ways.
        progress.counting = 1;
        library.receive(s, progress);
        // What was received must be usable: look every name up.
        library.find(gstr("pump"));
        library.find(gstr("valve"));
        library.find(gstr("none"));
    });

    // Sizes and lengths at the edges, with no picture bytes behind them.
    for (const grect& r : {grect(0, 0, 32767, 32767), grect(-2147483647 - 1, 0, 2147483647, 1),
                           grect(0, 0, 1, 1), grect(5, 5, 5, 5)}) {
        // Four rectangles with seven lengths make 28 inputs. The second rectangle is 4294967295
        // wide, more than an int32_t holds, and the last is empty; only the 1 by 1 one has a size
        // that a few bytes could fill.
        for (int32_t length : {0, 1, -1, 2147483647, -2147483647 - 1, 65536, 65537}) {
            // The end marker follows the length directly. With length 1 its single byte 40 stands
            // where the picture's runs should be, and nothing is left to end the list.
            const bytes input = concat({bytes{39}, strBytes("x"),
                                        written([&](gmemoryStream& s) { r.write(s); }), int32Bytes(length), end});
            std::string fault;
            EXPECT_NE(readOnce([](gmemoryStream& s) {
                          gbitmapHashtable library;
                          gtransferProgress progress;
                          library.receive(s, progress);
                      }, input, 600, fault),
                      2)
                << fault << " " << quoted(input);
        }
    }
}

// --- register mirrors

class registerMirror : public regtest::RegisterTest {
protected:
    // The station record of each class, and the messages a served register sends.
    std::vector<bytes> seeds(uint32_t version) {
        std::vector<gregister*> served = {
            bistate("Pump", {"LEVEL LATCHING ALARM", "TITLE Main pump"}),
            define("DIGITAL_REG", "Count", {"LEVEL ALARM", "ALARM_VALUES 1, 2", "VALUE_NAME 1, Open"}),
            define("ANALOG_REG", "Level", {"LEVEL ALARM", "MAXIMUM 3", "MINIMUM -1.5"}),
            define("STRING_REG", "Door", {"LEVEL ALARM", "TRIGGER open"}),
        };
        std::vector<bytes> out;
        for (gregister* reg : served) {
            // EXPECT and not ASSERT, because the ASSERT macros return without a value and this
            // function returns one. The continue below then keeps a null register from being used.
            EXPECT_NE(reg, nullptr);
            if (!reg) continue;
            setAlarmField(*reg, &galarmState::invalid, 0);
            // The record has to come first, since readMirror expects it before any message. The
            // loop then appends one message for each code, so a single seed takes the mirror
            // through all six.
            bytes record = written([&](gmemoryStream& s) { reg->writeToStream(s); }, version);
            for (int code : {7, 8, 9, 10, 35, 82}) {
                record = concat({record, written([&](gmemoryStream& s) { reg->writeMessage(s, code); }, version)});
            }
            out.push_back(record);
            // A second seed for the same register, with the messages from the value and flags
            // writers. Four registers thus give eight seeds.
            out.push_back(concat({written([&](gmemoryStream& s) { reg->writeToStream(s); }, version),
                                  written([&](gmemoryStream& s) { reg->writeValueMessage(s); }, version),
                                  written([&](gmemoryStream& s) { reg->writeFlagsMessage(s); }, version)}));
        }
        return out;
    }

    // Reads a station record into a fresh mirror, then messages until the bytes run out.
    static void readMirror(gmemoryStream& s) {
        // Declared outside the try so that it is still alive at both calls of drain; work posted
        // for it must run before it is destroyed.
        gregister mirror;
        bool recordRead = false;
        try {
            // The qualification is needed: inside this class the plain name finds the member
            // function itself, which hides the helper in robust.
            robust::readMirror(s, mirror, recordRead);
        } catch (...) {
            drain();  // nothing the mirror posted may outlive it
            throw;
        }
        drain();
    }
};

TEST_F(registerMirror, stationRecordAndMessages) {
    for (uint32_t version : {600u, 515u, 508u}) {
        const std::vector<bytes> good = seeds(version);
        // Only the bytes are needed from here on. The next version defines Pump, Count, Level and
        // Door again, so the table must be emptied first.
        localRegisterTable().clear();
        fuzzStream("gregister::readFromStream/receiveMessage", good, 700, 7 + version, &readMirror, version);
    }
}

// --- the user record and remote log records

TEST(streamReaders, userRecord) {
    for (uint32_t version : {600u, 510u}) {
        guserRecord record(false);
        record.name.assign("operator");
        record.secondName.assign("uplink 1");
        const std::vector<bytes> seeds = {
            written([&](gmemoryStream& s) { record.write(s, 0, gdateTime::unset); }, version)};
        fuzzStream("guserRecord::read", seeds, 800, 8 + version, [](gmemoryStream& s) {
            guserRecord r(false);
            r.read(s);
        }, version);
        // Uses the seeds made by write as well, so this reader meets records in the form meant for
        // read.
        fuzzStream("guserRecord::readOther", seeds, 400, 9 + version, [](gmemoryStream& s) {
            guserRecord r(false);
            r.readOther(s);
        }, version);
    }
}

TEST(streamReaders, remoteLogRecord) {
    platform::TestHome home("orvant-robust-log");
    std::vector<bytes> seeds;
    // The last argument, kind & 1, follows from the kind: 0 and 8 give 0, while 1 and 3 give 1, so
    // both of its values appear among the seeds.
    for (int kind : {0, 1, 3, 8}) {
        bytes b = written([&](gmemoryStream& s) {
            plog::sendRecord(s, gdateTime(1, 2, 2024, 3, 4, 5), gstr("pump stopped"), kind, kind & 1);
        });
        b.erase(b.begin());  // the message code is read by the connection
        seeds.push_back(b);
    }
    // With a log file open, so that accepted records are written out as lines.
    gfileName file;
    file.path.assign(home.at("robust.log").c_str());
    ASSERT_EQ(plog::open(file), 1);
    fuzzStream("plog::writeRemoteRecord", seeds, 1500, 10,
               [](gmemoryStream& s) { plog::writeRemoteRecord(s, gstr("Peer")); });
    // Closed while home still exists, because the log file lies inside it, and so that later tests
    // do not find a log left open.
    plog::close();
}

}  // namespace
