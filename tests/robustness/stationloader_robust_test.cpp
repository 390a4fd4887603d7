// The station loader fed mutated station files built from known-good objects of every
// kind that this program can make: parameters, reply masks, drivers, the four register
// classes with their nested blocks, and ports with devices and polling sequences. Every
// load must end with one of the loader's results and leave a station that unloads.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "devices/gdeviceservices.h"
#include "devices/jserialport.h"
#include "foundation/gfile.h"
#include "foundation/gworkqueue.h"
#include "platform/testfolders.h"
#include "platform/testgrowth.h"
#include "registers/gregister.h"
#include "registers/gregisterservices.h"
#include "registers/registertestsupport.h"
#include "station/gkeyword.h"
#include "station/gobjectkind.h"
#include "station/gstationloader.h"
#include "station/gstationstartup.h"
#include "tests/robustness/mutator.h"

using namespace robust;

namespace {

// One known-good object of each kind (nested blocks included); each loads alone.
const std::vector<std::string> blocks = {
    "PARAMETER Mode\nTITLE \"Operating mode\"\nDEFAULT \"auto\"\nEND\n",
    "MASK OkMask\nPATTERN OK#+\nPREFIX \"#\"\nSUFFIX \"\\r\"\nERROR_PATTERN2 ERR.*\nTIMEOUT 2.5\nBUFFER_SIZE 256\n"
    "END\n",
    "MASK Msg\nPATTERN2 A{2}\nTIMEOUT 0.5\nBUFFER_SIZE 16\nEND\n"
    "DRIVER Drv\nPREFIX \"#\"\nSUFFIX \"\\r\"\nCOMMAND Read, \"R?\\r\", Answer\nREPLY Ack, \"ACK\\r\"\n"
    "RESPONSE Answer, Msg\nMESSAGE Alarm, Msg, \"Ack\"\nDELAY 0.1\nEND\n",
    "BISTATE_REG Pump\nLEVEL LATCHING ALARM\nTITLE Main pump\nDELAY 1.5\nON_CONTROL\nEND\n"
    "OFF_LOG_STR % stopped\nEND\n",
    "DIGITAL_REG Count\nLEVEL ALARM\nALARM_VALUES 1, 2\nVALUE_NAME 1, Open\nVALUE_NAME 2, Shut\n"
    "VALUE_LOG_INFO\nVALUES ALL\nBASE 16\nWIDTH 4\nEND\nEND\n",
    "ANALOG_REG Level\nLEVEL ALARM\nMAXIMUM 3\nMINIMUM -1.5\nMIN_CHANGE 0.25\nEND\n",
    "STRING_REG Door\nLEVEL ALARM\nTRIGGER open\nTRIGGER2 a{2}\nVALUE_LOG_INFO\nVALUES ON_STATE\n"
    "PREFIX \"% is \"\nSUFFIX \"!%%\"\nEND\nEND\n",
    "PARAMETER P\nDEFAULT 17\nEND\nSTRING_REG FromParameter\nLEVEL NONE\nSOURCE PARAMETER\nPARAMETER P\nEND\nEND\n"
    "DIGITAL_REG Number\nLEVEL NONE\nSOURCE G2 PARAMETER\nDEFAULT 5\nPERSISTENT YES\nEND\nEND\n",
    "BISTATE_REG a\nLEVEL ALARM\nEND\nBISTATE_REG b\nLEVEL ALARM\nEND\n"
    "STRING_REG Sum\nLEVEL ALARM\nTRIGGER .+\nSOURCE SUMMARY\nREGISTER a\nREGISTER b\nEND\nEND\n",
    "MASK m\nPATTERN \"T=#+\"\nSUFFIX \"\\r\"\nTIMEOUT 0.1\nBUFFER_SIZE 16\nEND\n"
    "DRIVER THERMO\nCOMMAND t, \"T?\\r\", temp\nRESPONSE temp, m\nEND\n"
    "PORT P1\nDEVICE_PATH \"/nonexistent/orvant-robust-port\"\nSETTINGS 9600, 8, NONE, 1\nLINE_TERM CR\nDELAY 0.02\n"
    "POLLING_SEQUENCE\nPOLL THERMO, t\nEND\nDEVICE THERMO\nTOLERANCE 2\nEND\nEND\n"
    "ANALOG_REG t\nLEVEL NONE\nSOURCE ANALOG\nRESPONSE P1, THERMO, temp\nOFFSET 2\nTYPE DECIMAL\nEND\nEND\n",
    "MASK alarm\nPATTERN \"ALARM #+\"\nSUFFIX \"\\r\"\nTIMEOUT 0.2\nBUFFER_SIZE 32\nEND\n"
    "MASK ack\nPATTERN \"OK\"\nTIMEOUT 0.2\nBUFFER_SIZE 8\nEND\n"
    "DRIVER PANEL\nERROR_PATTERN \"FAIL\"\nMESSAGE alarm, alarm, ackAlarm\nREPLY ackAlarm, \"ACK\\r\"\nEND\n"
    "PORT P2\nDEVICE_PATH \"/nonexistent/orvant-robust-port2\"\nSETTINGS 921600, 7, ODD, 2\nFLOW_CONTROL RTS/CTS\n"
    "LINE_TERM CR+LF\nWAIT_FOR_DATA YES\nDEVICE PANEL\nEND\nEND\n"
    "DIGITAL_REG zone\nLEVEL NONE\nSOURCE STRINGS\nRESPONSE P2, PANEL, alarm\nOFFSET 6\n"
    "TRIGGER 5, \"5\"\nTRIGGER 7, \"7\"\nEND\nEND\n",
    "# a comment\n\n   \t\nPORT P3\nSETTINGS 9600, 8, NONE, 1\nDEVICE_PATH /nonexistent/orvant-robust-port3\n"
    "LINE_TERM LF\nEND\n",
};

std::string wholeStation() {
    std::string s;
    for (const std::string& b : blocks) s += b;
    return s;
}

// The station is process-wide: the fixture installs the kinds (registers, ports, the first
// driver family), a recorder in place of the control programs' runner, and keeps port
// threads from starting.
class stationLoaderRobustness : public ::testing::Test {
protected:
    void SetUp() override {
        gregisterInstallKinds();
        gdevicesInstallKinds();
        stationKeywordTable();
        gstationHooks noPortThreads = gstationHooks::installed();
        noPortThreads.startPorts = nullptr;
        steps.emplace(noPortThreads);
        closeStation();
        unloadStation();
    }
    void TearDown() override {
        closeStation();
        unloadStation();
        gundefinedObjects = 0;
    }

    // Loads the text as a station file, checks the result and unloads again.
    int load(const std::string& text, int32_t* lineOut = nullptr) {
        const std::string path = folder.at("robust.stn");
        if (!write(path, text)) return -1;
        const int result = loadWritten(path, text, lineOut);
        unloadAll();
        return result;
    }

    static bool write(const std::string& path, const std::string& text) {
        FILE* f = std::fopen(path.c_str(), "wb");
        if (!f) return false;
        std::fwrite(text.data(), 1, text.size(), f);
        return std::fclose(f) == 0;
    }

    // Loads the file at path, written from text, and checks the result; the station stays.
    static int loadWritten(const std::string& path, const std::string& text, int32_t* lineOut = nullptr) {
        gfileName file;
        file.path.assign(path.c_str());
        int32_t line = -1;
        const int result = loadStationFile(file, &line);
        EXPECT_TRUE(result >= gloadOk && result <= gloadPortsFailed) << "result " << result;
        int32_t lines = 1;
        for (char c : text) lines += c == '\n';
        EXPECT_TRUE(line >= 0 && line <= lines) << "line " << line << " of " << lines;
        if (lineOut) *lineOut = line;
        return result;
    }

    static void unloadAll() {
        closeAllPorts(gtimeout(5000));
        closeStation();
        unloadStation();
    }

    platform::TestHome home{"orvant-robust-station"};
    platform::TempFolder folder{"orvant-robust-files"};
    regtest::ProgramRecorder programs;
    gservicesScope<gregisterServices> services{{.programs = &programs}};
    std::optional<gservicesScope<gstationHooks>> steps;
};

TEST_F(stationLoaderRobustness, everyKnownGoodObjectLoads) {
    for (const std::string& b : blocks) {
        int32_t line = -1;
        EXPECT_EQ(load(b, &line), gloadOk) << b << "(line " << line << ")";
    }
    EXPECT_EQ(load(wholeStation()), gloadOk);
}

TEST_F(stationLoaderRobustness, mutatedStations) {
    const std::string whole = wholeStation();
    std::vector<std::string> seeds = blocks;
    seeds.push_back(whole);
    Mutator mutator(31, true);
    int results[gloadPortsFailed + 1] = {};
    for (int i = 0; i < 1500; ++i) {
        std::string text;
        if (mutator.below(4) == 0) {
            // A splice of whole objects: some, in any order, some twice.
            const uint32_t n = 1 + mutator.below(6);
            for (uint32_t k = 0; k < n; ++k) text += blocks[mutator.below(static_cast<uint32_t>(blocks.size()))];
            if (mutator.below(2)) text = mutator.mutate(text, seeds);
        } else {
            text = mutator.mutate(seeds[mutator.below(static_cast<uint32_t>(seeds.size()))], seeds);
        }
        const int r = load(text);
        if (::testing::Test::HasFailure()) {
            ADD_FAILURE() << "station file " << quoted(text, 2000);
            return;
        }
        if (r >= 0 && r <= gloadPortsFailed) ++results[r];
    }
    // The mutations reach past the first line: some files load, and most kinds of error occur.
    EXPECT_GT(results[gloadOk], 0);
    int kinds = 0;
    for (int r = 1; r <= gloadPortsFailed; ++r) kinds += results[r] > 0;
    EXPECT_GE(kinds, 6);
}

// The ordinary station file that the nasty ones of a fixed size are measured against (about
// 120 kB), and how many times its cost one of them may take.
constexpr int ordinaryRegisters = 5000;
constexpr uint64_t nastyAllowance = 4;

TEST_F(stationLoaderRobustness, nastyFiles) {
    const std::vector<std::string> cases = {
        std::string("BISTATE_REG a\0b\nEND\n", 20),
        std::string("\0\0\0\n", 4),
        "\xEF\xBB\xBF" "BISTATE_REG r\nEND\n",
        "BISTATE_REG \xC3\x28\xFF\nTITLE \xE2\x82\nEND\n",
        "ANALOG_REG a\nLEVEL ALARM\nMAXIMUM 1e308\nMINIMUM -1e308\nELEMENTS 4294967295\nEND\n",
        "ANALOG_REG a\nELEMENTS 65535\nLEVEL NONE\nEND\n",
        "ANALOG_REG a\nELEMENTS -1\nEND\n",
        "DIGITAL_REG d\nLEVEL ALARM\nALARM_VALUES 4294967295, 0, -1\nVALUE_NAME 4294967295, x\nEND\n",
        "DIGITAL_REG d\nLEVEL NONE\nVALUE_LOG_INFO\nWIDTH 2147483647\nBASE 2\nVALUES ALL\nEND\nEND\n",
        "MASK m\nPATTERN (((((((((((((((((((((((((((((((((((((((((((((((((((a)))))))))))))))))))))))))))))))))))))))))))))))))))"
        "\nTIMEOUT 4294967.296\nBUFFER_SIZE 2147483647\nEND\n",
        "MASK m\nPATTERN " + std::string(300, '(') + "a" + std::string(300, ')') + "\nTIMEOUT 1\nBUFFER_SIZE 1\nEND\n",
        "PORT p\nSETTINGS 4294967295, 8, NONE, 1\nDEVICE_PATH /x\nLINE_TERM CR\nDELAY 1e308\nEND\n",
        "BISTATE_REG r\nEND",
        "BISTATE_REG r\r\rEND\r",
        "PARAMETER p\nDEFAULT \"\\x\"\nEND\n",
    };
    // Each file costs (in the loading thread's processor time, which other load on the machine
    // does not stretch) no more than a few times an ordinary file, loaded just before it: a
    // number that made the loader work by its value would cost far more.
    const std::string ordinary = [] {
        std::string s;
        for (int i = 0; i < ordinaryRegisters; ++i) s += "BISTATE_REG o" + std::to_string(i) + "\nTITLE x\nEND\n";
        return s;
    }();
    const auto loadOrdinary = [&] { return platform::threadCpuTicks([&] { EXPECT_EQ(load(ordinary), gloadOk); }); };
    for (const std::string& text : cases) {
        const platform::growthFigures cost =
            platform::compareCosts(loadOrdinary, [&] { return platform::threadCpuTicks([&] { load(text); }); }, nastyAllowance);
        EXPECT_TRUE(cost.linear()) << cost << " the ordinary file, then " << quoted(text, 200);
        if (::testing::Test::HasFailure()) {
            ADD_FAILURE() << "station file " << quoted(text, 200);
            return;
        }
    }
}

// How a file grows: how many times its small size the large one is, how many times the
// inputs' ratio the costs' ratio may be, and how the comparisons decide.
struct growthScale {
    int ratio;
    uint64_t allowance;
    platform::growthFigures::rule decision;
};

// A nasty file that can be made at any size: a line of n bytes, or n lines or objects.
struct growingStationFile {
    const char* name;
    int small;
    growthScale scale;
    std::string (*text)(int n);
};

std::string repeatedLines(int n, const std::string& first, const std::string& line) {
    std::string s;
    for (int i = 0; i < n; ++i) s += first + std::to_string(i) + line;
    return s;
}

// How many objects, lines of a block and blank lines the small files hold: enough that the
// work for each, not the load's fixed cost, sets the price. A line of a block costs less than
// an object, a blank line less again.
constexpr int growingObjects = 1000;
constexpr int growingBlockLines = growingObjects * 4;
constexpr int growingBlankLines = growingObjects * 16;
// The large files of objects and lines hold 32 times as many. A walk over every earlier
// object for each new one costs little beside the object's own making at the small size (the
// walk over a summary's registers, a pointer compared for each, costs a quarter of the load
// of 1,000 references with the sanitizers, as much without): at eight times as many its
// costs' ratio was 20 to 60, beside a limit of 32. At 32 times as many it is above 180, in
// either build, idle or beside a busy loop on every core, while a linear load's stays below
// 80 (about 32 on an idle machine), so the limit of 128 stands apart from both. The least
// cost of each size decides, so that a run of the small file stretched by the machine cannot
// bring the walk within the limit.
constexpr growthScale growingObjectsScale{32, platform::growthAllowance, platform::growthFigures::rule::leastCosts};
// Long lines: the small one of 64 KiB, the large one eight times as long, decided by the
// least cost of each size as the files of objects are. At these sizes the line's own work
// sets the price. At the growth helper's buffer sizes (256 KiB and 2 MiB) the large line's
// fresh pages did instead: a title, the cheapest line to read, cost the release build 30 to
// 60 times as much at the large size, beside a limit of 32, where it costs 4 to 10 times as
// much here, in either build.
constexpr int growingLineBytes = 64 * 1024;
constexpr int growingLinesRatio = 8;
constexpr growthScale growingLineScale{growingLinesRatio, platform::growthAllowance,
                                       platform::growthFigures::rule::leastCosts};

// Loading a file many times as large costs about as many times as much, never the square of
// that: each file is loaded at its small size and at the large one, in the same run, several
// times (see growthScale for how each kind decides).
TEST_F(stationLoaderRobustness, nastyFilesGrowLinearly) {
    constexpr int longLine = growingLineBytes;
    const growingStationFile cases[] = {
        {"a long name", longLine, growingLineScale,
         [](int n) { return "BISTATE_REG " + std::string(n, 'N') + "\nEND\n"; }},
        {"a long title", longLine, growingLineScale,
         [](int n) { return "BISTATE_REG r\nTITLE " + std::string(n, 't') + "\nEND\n"; }},
        {"a long quoted title of escapes", longLine, growingLineScale,
         [](int n) {
             std::string s = "BISTATE_REG r\nTITLE \"";
             for (int i = 0; i < n / 2; ++i) s += "\\\\";
             return s + "\"\nEND\n";
         }},
        {"blank lines", growingBlankLines, growingObjectsScale, [](int n) { return std::string(n, '\n'); }},
        {"registers", growingObjects, growingObjectsScale,
         [](int n) { return repeatedLines(n, "BISTATE_REG r", "\nLEVEL ALARM\nEND\n"); }},
        {"references to registers never defined", growingObjects, growingObjectsScale,
         [](int n) {
             return "STRING_REG s\nLEVEL ALARM\nTRIGGER .+\nSOURCE SUMMARY\n" + repeatedLines(n, "REGISTER never", "\n") +
                    "END\nEND\n";
         }},
        {"a long polling sequence", growingObjects, growingObjectsScale,
         [](int n) {
             return "PORT p\nSETTINGS 9600, 8, NONE, 1\nDEVICE_PATH /x\nLINE_TERM CR\nPOLLING_SEQUENCE\n" +
                    repeatedLines(n, "POLL D, C", "\n") + "END\nEND\n";
         }},
        {"a driver of many commands and responses", growingObjects, growingObjectsScale,
         [](int n) {
             return "DRIVER d\n" + repeatedLines(n, "COMMAND c", ", \"\\x00\\xFF\", r\n") +
                    repeatedLines(n, "RESPONSE r", ", m\n") + "END\nMASK m\nPATTERN \"\"\nTIMEOUT 1\nBUFFER_SIZE 1\nEND\n";
         }},
        {"a block of many lines", growingBlockLines, growingObjectsScale,
         [](int n) { return "BISTATE_REG r\nON_CONTROL\n" + repeatedLines(n, "TITLE x", "\n") + "END\nEND\n"; }},
    };
    for (const growingStationFile& c : cases) {
        const int large = c.small * c.scale.ratio;
        const std::string smallText = c.text(c.small), largeText = c.text(large);
        const std::string smallPath = folder.at("small.stn"), largePath = folder.at("large.stn");
        ASSERT_TRUE(write(smallPath, smallText) && write(largePath, largeText)) << c.name;
        int results[2] = {-1, -1};
        const platform::growthFigures growth = platform::measureGrowthBy(
            platform::threadCpuClock{}, [](int) { unloadAll(); },
            [&](int n) {
                const bool isLarge = n == large;
                results[isLarge] = loadWritten(isLarge ? largePath : smallPath, isLarge ? largeText : smallText);
            },
            c.small, large, c.scale.decision, c.scale.allowance);
        unloadAll();
        EXPECT_TRUE(growth.linear()) << c.name << ": " << growth;
        // Both sizes take the same path through the loader.
        EXPECT_EQ(results[0], results[1]) << c.name;
    }
}

}  // namespace
