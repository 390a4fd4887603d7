/*
 * Runs short programs through the interpreter and checks the values or error numbers they leave.
 * run() puts a contextTask in place of the task that testRun made, runs the source and collects
 * the error with the variables X, X$ and X%. An @ in a source marks the offset at which the error
 * is expected. The parameter table and the sign-on session live outside the fixture, so SetUp()
 * prepares them and TearDown() clears them around each test.
 */
#include "scl/sclcontextwords.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "registers/gnamedstring.h"
#include "registers/registertestsupport.h"
#include "scl/scl_test_support.h"
#include "scl/sclservices.h"
#include "security/gsignonsession.h"
#include "security/guserrecord.h"
#include "station/gobjectkind.h"

namespace {

// A task that was handed a buffer, trigger names and request parameters, as the data
// processor, trigger and request tasks are.
class contextTask : public testTask {
public:
    using testTask::testTask;
    gstr& getBuffer() override { return buffer; }
    gstr getTriggerName() override { return gstr("Pump"); }
    gstr getTriggerDriverName() override { return gstr("Plc"); }
    gstr getTriggerMessageName() override { return gstr("Status"); }
    // The index goes into the text unchanged, which lets a test see that RTSPRM$(3) asks for index
    // 2.
    gstr getRtsParameter(int32_t index) override { return gstr(("p" + std::to_string(index)).c_str()); }
    void doRtsMessage(int32_t isError, const gstr& text) override {
        sent.push_back((isError ? "error: " : "message: ") + std::string(text.view()));
    }
    // The last byte, 200, would come out negative if it were read as a signed char.
    gstr buffer{std::string_view("AB\xC8", 3)};
    std::vector<std::string> sent;
};

class sclContextWordsTest : public regtest::RegisterTest {
protected:
    void SetUp() override {
        RegisterTest::SetUp();
        // The texts probe edges: "on" in small letters, "ONE" that merely begins with ON, a
        // hexadecimal number, a fraction and a word that is no number.
        for (auto [name, text] : {std::pair{"Mode", "on"}, {"Hex", "$1F"}, {"Half", "2.5"}, {"Off", "OFF"},
                                   {"One", "ONE"}, {"Word", "abc"}}) {
            auto* p = static_cast<gnamedString*>(gobjectKind::parameter().defineObject(gstr(name)));
            ASSERT_NE(p, nullptr);
            ASSERT_EQ(p->dispatchKeyword(gfindStationKeyword(gstr("DEFAULT"))->id, gstr(text)), 0) << name;
            ASSERT_LE(p->dispatchKeyword(gfindStationKeyword(gstr("END"))->id, gstr("")), 1) << name;
        }
        signOff();
    }
    void TearDown() override {
        signOff();
        drain();
        gobjectKind::parameter().table.clear();
        RegisterTest::TearDown();
    }
    static void signOff() {
        gmutexLock hold(gsecuritySession().mutex(), gtimeout::infinite);
        gsecuritySession().current.reset();
        gsecuritySession().current.clearances = gclearanceLevels();
    }
    // Sets just the name and the level; the clearances stay those that signOff() restored, so a
    // privilege depends on the level given here.
    static void signOn(const char* name, int32_t level) {
        gmutexLock hold(gsecuritySession().mutex(), gtimeout::infinite);
        gsecuritySession().current.name.assign(name);
        gsecuritySession().current.level = level;
    }

    // Runs the program in a context task; the error number, -1 for none.
    struct result {
        int error;
        double number;
        std::string text;
        int flag;
    };
    result run(const std::string& source) {
        testRun r(source);
        r.task = std::make_unique<contextTask>(r.reference);
        r.run();
        // The offset is compared when the source has a mark and an error arose; a marked source
        // that ran without error shows up in the caller's check of the number.
        if (r.marker >= 0 && r.errorNumber() >= 0) {
            EXPECT_EQ(r.errorOffset(), r.marker) << source;
        }
        return {r.errorNumber(), r.number("X"), r.text("X$"), r.boolean("X%")};
    }
};

// An unassigned X reads -12345, an unassigned X$ is empty and an unassigned X% reads -1. Each case
// compares all three, so a word that set the wrong variable would fail.
TEST_F(sclContextWordsTest, TaskContextAndStationParameters) {
    struct Case {
        const char* source;
        double number;
        const char* text;
        int flag;
    } cases[] = {
        {"X = BUFFER(1)", 65, "", -1},
        {"X = BUFFER(3)", 200, "", -1},   // bytes are unsigned
        {"X = BUFFER(4)", -1, "", -1},
        {"X$ = BUFFER$", -12345, "AB\xC8", -1},
        {"X$ = TRIGGER$ + TRIGGERDRV$ + TRIGGERMSG$", -12345, "PumpPlcStatus", -1},
        {"X$ = RTSPRM$(3)", -12345, "p2", -1},
        {"X$ = PRGNAME$", -12345, "TEST", -1},
        {"X = PARAM(\"Hex\")", 31, "", -1},
        {"X = PARAM(\"Half\")", 2.5, "", -1},
        {"X = PARAM(\"Word\")", 0, "", -1},
        {"X$ = PARAM$(\"Hex\")", -12345, "$1F", -1},
        {"X% = PARAM%(\"Mode\")", -12345, "", 1},
        {"X% = PARAM%(\"Off\")", -12345, "", 0},
        {"X% = PARAM%(\"One\")", -12345, "", 0},
    };
    for (const Case& c : cases) {
        result r = run(c.source);
        EXPECT_EQ(r.error, -1) << c.source;
        EXPECT_EQ(r.number, c.number) << c.source;
        EXPECT_EQ(r.text, c.text) << c.source;
        EXPECT_EQ(r.flag, c.flag) << c.source;
    }
    struct ErrorCase {
        const char* source;
        int error;
    } errors[] = {
        {"X$ = PARAM$(@\"Nothing\")", sclErrorUnknownParameter},
        {"X$ = PARAM$(@\"mode\")", sclErrorUnknownParameter},
        {"X = BUFFER(@0)", sclErrorPositiveIntegerExpected},
        {"X$ = RTSPRM$(@-1)", sclErrorPositiveIntegerExpected},
    };
    // The parameter Mode exists, yet mode is unknown: letter case counts in names, unlike in the
    // value ON.
    for (const ErrorCase& c : errors) EXPECT_EQ(run(c.source).error, c.error) << c.source;

    // A task that does not serve the buffer refuses it before anything is read.
    testRun refused("X = BUFFER(1)");
    // This run keeps testRun's own task instead of a contextTask; category 10 is the one BUFFER
    // belongs to.
    refused.task->refusedCategory = 10;
    refused.run();
    EXPECT_EQ(refused.errorNumber(), sclErrorInappropriateFunction);
}

// RTSSEND and RTSERROR send the print list's text to the requester as a message or as an
// error; an empty text sends nothing.
TEST_F(sclContextWordsTest, RequestRepliesSendThePrintListsText) {
    // A semicolon joins items directly and a comma puts a tab between them, hence "level 2.5", a
    // tab and 1. The last statement fails at the 2, after the earlier ones have run, and adds
    // nothing to sent.
    testRun r("RTSSEND \"level \"; 2.5, 1: RTSERROR \"bad\": RTSSEND \"\": RTSERROR 1 @2");
    auto task = std::make_unique<contextTask>(r.reference);
    // The reference is taken before the move because r.task gives no access to sent; the object
    // itself stays where it is.
    contextTask& requested = *task;
    r.task = std::move(task);
    EXPECT_EQ(r.run(), 0);
    EXPECT_EQ(requested.sent, (std::vector<std::string>{"message: level 2.5\t1", "error: bad"}));
    EXPECT_EQ(r.errorNumber(), sclErrorBinaryOperatorExpected);
    EXPECT_EQ(r.errorOffset(), r.marker);
}

TEST_F(sclContextWordsTest, TheSignedOnUserAndHisPrivileges) {
    EXPECT_EQ(run("X$ = USR$").text, "");
    EXPECT_EQ(run("X = USRLVL").number, 0);
    EXPECT_EQ(run("X% = USRPRV%(1)").flag, 0);   // nobody signed on has level 1

    signOn("Ann", 4);   // an Administrator
    EXPECT_EQ(run("X$ = USR$").text, "Ann");
    // USRLVL reports the stored level less one, so 4 reads as 3.
    EXPECT_EQ(run("X = USRLVL").number, 3);
    EXPECT_EQ(run("X% = USRPRV%(9)").flag, 1);
    EXPECT_EQ(run("X% = USRPRV%(11)").flag, 1);
    signOn("Bob", 2);   // an Operator
    EXPECT_EQ(run("X% = USRPRV%(1)").flag, 1);    // acknowledge: level 2
    EXPECT_EQ(run("X% = USRPRV%(4)").flag, 0);    // disable driver: level 3
    EXPECT_EQ(run("X% = USRPRV%(11)").flag, 0);   // uplink port: level 4
    // There are 11 privileges, so 12 is the first number refused.
    EXPECT_EQ(run("X% = USRPRV%(@12)").error, sclErrorIllegalValue);
}

TEST_F(sclContextWordsTest, SetParamWritesTheValueAsText) {
    struct Case {
        const char* parameter;
        const char* source;
        const char* text;
    } cases[] = {
        {"Half", "SETPARAM \"Half\", 3.5", "3.5"},
        {"Half", "SETPARAM \"Half\", 1 / 4", "0.25"},
        {"Half", "SETPARAM \"Half\", 1E20", "1e+20"},
        {"Mode", "SETPARAM \"Mode\", TRUE%", "ON"},
        {"Mode", "SETPARAM \"Mode\", 1 = 2", "OFF"},
        {"Word", "SETPARAM \"Word\", \"a b\"", "a b"},
    };
    for (const Case& c : cases) {
        // The cases share one table and run in order, so Half is overwritten three times without
        // being reset.
        EXPECT_EQ(run(c.source).error, -1) << c.source;
        drain();
        gstr text;
        static_cast<gnamedString*>(gobjectKind::parameter().table.find(gstr(c.parameter)))->get(text);
        EXPECT_EQ(std::string(text.view()), c.text) << c.source;
    }
    EXPECT_EQ(run("SETPARAM @\"Nothing\", 1").error, sclErrorUnknownParameter);
    // The mark stands at the second comma: the extra argument is reported there, not at its value.
    EXPECT_EQ(run("SETPARAM \"Half\", 1@, 2").error, sclErrorTooManyArguments);
}

TEST_F(sclContextWordsTest, NetworkUpFollowsTheStationServer) {
    EXPECT_EQ(run("X% = NETUP%").flag, 0);   // no network server installed
    struct serverState : sclNetworkServer {
        void start() override {}
        void stop() override {}
        bool isRunning() override { return running; }
        bool running = false;
    } server;
    // The scope is declared after server and so ends first, while the server it points to still
    // exists.
    gservicesScope<gsclServices> scope({.network = &server});
    EXPECT_EQ(run("X% = NETUP%").flag, 0);
    server.running = true;
    EXPECT_EQ(run("X% = NETUP%").flag, 1);
}

}  // namespace
