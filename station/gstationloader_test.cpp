/*
 * Loads small station texts through the real loader and checks the result, the reported line and
 * the state left behind. The screen, register and image tables get factories for the small test
 * classes below, which the base fixture installs and later takes out again. The start-up fixture
 * adds hooks that record each step in file-level variables, partly from the work queue's thread,
 * and events that a test waits on before it reads them. A test that loads more than once must
 * close and then unload in between, because a load, even a failed one, leaves its objects in the
 * tables.
 */
#include "station/gstationloader.h"

#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/gevent.h"
#include "foundation/gfile.h"
#include "foundation/gfoundationservices.h"
#include "foundation/gnamedtext.h"
#include "foundation/guiservices.h"
#include "foundation/gworkqueue.h"
#include "platform/testfolders.h"
#include "station/gbitmaphashtable.h"
#include "station/gimagelibrary.h"
#include "station/gdatabaseobject.h"
#include "station/gkeyword.h"
#include "station/gobjectkind.h"
#include "station/greference.h"
#include "station/gstationservices.h"
#include "station/gstationstartup.h"

namespace {

// Turns a keyword's word into the id that the loader hands to parseKeyword. The word must be a
// known station keyword, since the entry found is used at once.
int keyword(const char* word) { return gfindStationKeyword(gstr(word))->id; }

// A nested part of a screen: takes a TITLE and is valid only with one.
class testElement : public gstationObject {
public:
    int parseKeyword(int id, const gstr& value) override {
        // Whatever is not a TITLE goes to the base class, whose answer decides how the load ends.
        if (id != keywordTitle) return gstationObject::parseKeyword(id, value);
        title.assignFrom(value);
        return accepted;
    }
    // Runs when the element's own END is read. For "SCREEN s", "BITMAP", "END" the title is still
    // empty at the third line, so the load ends there with gloadInvalidObject.
    int validate() override { return title.length() != 0 ? 1 : 0; }

    gstr title;
};

// Like a register: the first kind it is given fixes its class. DECIMALS takes a number.
class loaderRegister : public gdatabaseObject {
public:
    // Later kinds are ignored, which is what makes a clash visible: after REGISTER r has made r a
    // bistate register, the header ANALOG_REG r finds the same object in the shared register
    // table, getKind still answers bistate, and the loader returns gloadKindClash.
    void setKind(gobjectKind* kind) override {
        if (!m_kind) m_kind = kind;
    }
    gobjectKind* getKind() const override { return m_kind; }

    int parseKeyword(int id, const gstr& value) override {
        if (id != keyword("DECIMALS")) return gdatabaseObject::parseKeyword(id, value);
        // -1 stands for not given yet. Negative numbers are refused below, so no accepted value
        // can be mistaken for it.
        if (decimals != -1) return givenTwice;
        int32_t n = 0;
        // An empty value is refused here like any other bad one. The loader looks at its length
        // and reports gloadMissingValue for it, but gloadBadValue for a text such as "two".
        if (gparseInt32(value.c_str(), n) != 1 || n < 0) return badValue;
        decimals = n;
        return accepted;
    }

    int32_t decimals = -1;

private:
    gobjectKind* m_kind = nullptr;
};

// Like a screen: SHOW YES/NO, REGISTER names a bistate register (which may be defined
// later), BITMAP opens a nested element.
class loaderScreen : public gdatabaseObject {
public:
    gobjectKind* getKind() const override { return &gobjectKind::screen(); }

    int parseKeyword(int id, const gstr& value) override {
        // show stays -1 until the keyword is read, and YES makes it 1, the value that the
        // recording showScreen hook looks for.
        if (id == keyword("SHOW")) return readBooleanKeyword(value, show, keywordYes, keywordNo);
        if (id == keyword("REGISTER")) {
            gstr name;
            if (name.parseSingleValue(value.c_str()) != 1 || name.length() == 0) return badValue;
            // Finds the register or makes a placeholder for it, counted in gundefinedObjects until
            // a header defines it. A second reference to the same name finds the placeholder and
            // does not count again.
            gdatabaseObject* target = gobjectKind::bistateRegister().table.crossReference(name, gundefinedObjects);
            // The placeholder gets its class right away, so that a later header of another
            // register kind is refused.
            target->setKind(&gobjectKind::bistateRegister());
            return accepted;
        }
        if (id == keyword("BITMAP")) {
            if (value.length() != 0) return badValue;
            // The screen owns its elements, and child only points at the open one, which then
            // receives the keyword lines up to its END. Holding them by unique_ptr keeps that
            // address good when the vector grows.
            elements.push_back(std::make_unique<testElement>());
            child = elements.back().get();
            return accepted;
        }
        // DECIMALS, a known keyword that a screen has no use for, ends up here and is refused as
        // gloadUnknownKeyword.
        return gdatabaseObject::parseKeyword(id, value);
    }

    int32_t show = -1;
    std::vector<std::unique_ptr<testElement>> elements;
};

class testImage : public gdatabaseObject {
public:
    // The loader compares this with the kind of the header it has just read; any other answer
    // would end the load as a kind clash.
    gobjectKind* getKind() const override { return &gobjectKind::image(); }
};

// The tables take plain functions as factories, hence these three. The objects belong to the
// table, which frees them when it is cleared.
gdatabaseObject* makeLoaderScreen() { return new loaderScreen; }
gdatabaseObject* makeLoaderRegister() { return new loaderRegister; }
gdatabaseObject* makeImage() { return new testImage; }

// Test factories for screens, registers and images in a temporary folder, and no start-up
// steps; leaves the kinds, the steps and the station as it found them.
class gstationLoaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The factories are saved before anything is changed, so that TearDown can put back
        // exactly what was there.
        savedScreen = gobjectKind::screen().table.getFactory();
        savedRegister = gobjectKind::bistateRegister().table.getFactory();
        savedImage = gobjectKind::image().table.getFactory();
        // Whatever an earlier test left is closed and emptied before the new factories go in, so
        // no table mixes objects from two sources.
        closeStation();
        unloadStation();
        gobjectKind::screen().setFactory(&makeLoaderScreen);
        gobjectKind::bistateRegister().setFactory(&makeLoaderRegister);
        gobjectKind::image().setFactory(&makeImage);
    }
    void TearDown() override {
        closeStation();
        unloadStation();
        // The old factories return only after the unload above, when no test object is left in the
        // tables.
        gobjectKind::screen().table.setFactory(savedScreen);
        gobjectKind::bistateRegister().table.setFactory(savedRegister);
        gobjectKind::image().table.setFactory(savedImage);
        // A refused station can leave names counted as undefined, and the counter is shared by the
        // whole program.
        gundefinedObjects = 0;
    }

    gfileName write(const std::string& text, const char* name = "test.stn") {
        std::string path = folder + "/" + name;
        // Binary mode and the explicit size keep the bytes as given: the cases include carriage
        // returns and a NUL inside a name, and the expected positions and lines depend on them.
        FILE* f = std::fopen(path.c_str(), "wb");
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
        gfileName file;
        file.path.assign(path.c_str());
        return file;
    }

    int load(const std::string& text, int32_t* line = nullptr) { return loadStationFile(write(text), line); }

    platform::TempFolder temp{"loader-test"};
    // Built from temp, so it must stay declared after it.
    std::string folder{temp.path()};
    gobjectTable::factory savedScreen = nullptr;
    gobjectTable::factory savedRegister = nullptr;
    gobjectTable::factory savedImage = nullptr;
    // With no hook filled, a good station loads without any ports, devices or programs, and the
    // missing port check counts as passed.
    gservicesScope<gstationHooks> noSteps{gstationHooks{}};
};

TEST_F(gstationLoaderTest, resultAndLineOfTheFirstError) {
    struct {
        std::string text;
        int result;
        int32_t line;
    } cases[] = {
        {"", 0, 0},
        {"# only comments\n\n   \n\t# and blanks\n", 0, 0},
        {"screen s\nshow yes\n# a comment\n\nend\nBISTATE_REG r\nDECIMALS 2\nEND", 0, 0},
        {"SCREEN s\r\nTITLE \"x\"\r\nEND\r\n", 0, 0},
        // outside any object
        {"END\n", 2, 1},
        {"# first\nTITLE x\n", 2, 2},
        {"NOSUCH s\nEND\n", 2, 1},
        {"PORT p\nEND\n", 2, 1},  // a kind whose objects cannot be made is no kind
        {"SCREEN s\nEND\nEND\n", 2, 3},
        // headers
        {"SCREEN\n", 6, 1},
        {"SCREEN   \r\n", 6, 1},
        {"SCREEN a, b\nEND\n", 4, 1},
        {"SCREEN \"\"\nEND\n", 4, 1},
        {"SCREEN \"a\nEND\n", 4, 1},
        {std::string("SCREEN a\0b\nEND\n", 15), 4, 1},  // a NUL would cut the name short
        {"BISTATE_REG r\nEND\nBISTATE_REG r\nEND\n", 9, 3},
        {"SCREEN s\nREGISTER r\nEND\nANALOG_REG r\nEND\n", 12, 4},
        // keyword lines
        {"SCREEN s\nNOTAKEYWORD x\nEND\n", 3, 2},
        {"SCREEN s\nDECIMALS 2\nEND\n", 3, 2},
        {"BISTATE_REG r\nDECIMALS\nEND\n", 7, 2},
        {"BISTATE_REG r\nDECIMALS two\nEND\n", 5, 2},
        {"SCREEN s\nEND now\n", 5, 2},
        {"SCREEN s\nTITLE a\nSHOW NO\nTITLE b\nEND\n", 10, 4},
        {"SCREEN s\nBITMAP\nEND\nEND\n", 11, 3},
        // the file ends inside an object: the line of its header
        {"\nSCREEN s\nTITLE \"x\"\n", 8, 2},
        {"SCREEN s\nBITMAP\nTITLE t\n", 8, 1},
        {"SCREEN s\nBITMAP\nTITLE t\nEND\n", 8, 1},
        // after the whole file
        {"SCREEN s\nREGISTER r\nEND\n", 13, 0},
    };
    for (auto& c : cases) {
        // Starting from -1 shows that the loader always writes the line, also when it writes 0.
        int32_t line = -1;
        EXPECT_EQ(load(c.text, &line), c.result) << c.text;
        EXPECT_EQ(line, c.line) << c.text;
        // Without this the next case's SCREEN s would meet the one just loaded and end as a
        // duplicate.
        closeStation();
        unloadStation();
    }
}

// A word or a line past the longest text a reader collects ends the load at its line, as
// the loader's own error, whether it is an object's kind, its header or a keyword's value.
TEST_F(gstationLoaderTest, aLineLongerThanTheTextLimitIsTheLoadersError) {
    // One character over the limit, so that an error of one in the comparison would show.
    const std::string tooLong(gfile::longestText + 1, 'x');
    const struct {
        const char* what;
        std::string text;
        int32_t line;
    } cases[] = {
        {"a kind", "# first\n" + tooLong + " s\nEND\n", 2},
        {"a header", "SCREEN " + tooLong + "\nEND\n", 1},
        {"a keyword's value", "SCREEN s\nTITLE " + tooLong + "\nEND\n", 2},
    };
    // The three cases leave the loader by three different ways: reading the kind word, reading the
    // rest of the header, and reading a keyword line. Each must give the same result with its own
    // line number.
    for (const auto& c : cases) {
        int32_t line = -1;
        EXPECT_EQ(load(c.text, &line), gloadLineTooLong) << c.what;
        EXPECT_EQ(line, c.line) << c.what;
        closeStation();
        unloadStation();
    }
}

TEST_F(gstationLoaderTest, namesAreOneValueAndReferencesCountUntilDefined) {
    // The quoted name is a, the escape \x41 for A, and an escaped quote, so the object is found
    // below under aA". The blanks after the closing quote are no part of it and no second value.
    ASSERT_EQ(load("SCREEN \"a\\x41\\\"\"  \nREGISTER r\nREGISTER r\nEND\n"
                   "BISTATE_REG r\nDECIMALS 3\nEND\n"),
              0);
    // The two REGISTER lines raised the count once, and the definition after them brought it back
    // to 0.
    EXPECT_EQ(gundefinedObjects, 0);
    auto* screen = static_cast<loaderScreen*>(gobjectKind::screen().table.find(gstr("aA\"")));
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(screen->defined, 1);
    auto* reg = static_cast<loaderRegister*>(gobjectKind::bistateRegister().table.find(gstr("r")));
    ASSERT_NE(reg, nullptr);
    EXPECT_EQ(reg->decimals, 3);
    EXPECT_EQ(reg->getKind(), &gobjectKind::bistateRegister());

    // Names are case-sensitive: R is another register, never defined.
    closeStation();
    unloadStation();
    EXPECT_EQ(load("SCREEN s\nREGISTER R\nEND\nBISTATE_REG r\nEND\n"), 13);
}

TEST_F(gstationLoaderTest, openFailureWithCancelGivesOne) {
    gfileName missing;
    missing.path.assign((folder + "/none.stn").c_str());
    int32_t line = -1;
    EXPECT_EQ(loadStationFile(missing, &line), 1);  // no user interface: the prompt is cancelled
    // The line is cleared before the file is read, so even a load that never sees the file
    // replaces the -1.
    EXPECT_EQ(line, 0);
    EXPECT_EQ(gstationLoaded.load(), 0);
}

// --- checks and start-up

std::mutex g_stepsMutex;
// Filled by step from the loading thread and from the work queue's thread, so it is shared under
// g_stepsMutex.
std::vector<std::string> g_steps;
// Here and in the next variable, -1 means that the hook never ran, which a test can tell from the
// answers 0 and 1.
std::atomic<int> g_queueRunningAtInit{-1};
std::atomic<int> g_mutexFreeDuringChecks{-1};
// What the checkPorts hook answers; 0 makes the load end with gloadPortsFailed.
std::atomic<int> g_portsAnswer{1};
std::atomic<int> g_grandSummaries{0};
// These two point at the events of the running fixture, since the hooks have no access to its
// members. They are null outside a start-up test, so the hooks that signal them may run only
// within one.
gevent* g_grandSummaryDone = nullptr;
gevent* g_afterLoadDone = nullptr;
std::vector<std::string> g_shown;

void step(const char* name) {
    std::lock_guard<std::mutex> lock(g_stepsMutex);
    g_steps.emplace_back(name);
}

// Tells whether another thread could take the station mutex right now. The question is asked from
// a new thread because an attempt by the caller, who may hold the mutex itself, would not show
// what others meet. The zero timeout makes it answer at once, and a mutex it gets is given back by
// the same thread.
int mutexFreeElsewhere() {
    std::atomic<int> got{-1};
    std::thread([&] {
        got = gstationMutex.lock(gtimeout(0));
        if (got == 1) gstationMutex.release();
    }).join();
    return got.load();
}

// Builds a set of hooks that do nothing but note their names, so that the order of the start-up
// can be compared as a list. A few also answer a question, take a reading or signal an event.
gstationHooks recordingHooks() {
    gstationHooks h;
    h.checkPorts = [] {
        step("checkPorts");
        g_mutexFreeDuringChecks = mutexFreeElsewhere();
        return g_portsAnswer.load();
    };
    h.resolveScreenPictures = [] { step("resolveScreenPictures"); };
    h.refreshRegisters = [] { step("refreshRegisters"); };
    h.enableProgramStarts = [] { step("enableProgramStarts"); };
    h.initDevices = [] {
        step("initDevices");
        // The queue's stopped event not being set means that its executor already runs when the
        // devices are initialised.
        g_queueRunningAtInit = gworkQueue::instance().stopped.wait(gtimeout(0)) == 0 ? 1 : 0;
    };
    h.runDeferredInitialisations = [] { step("runDeferredInitialisations"); };
    h.restoreSerialObjectData = [] {
        step("restoreSerialObjectData");
        // Signalled after the step is noted, so a test that has waited for the event finds the
        // step in the list.
        g_afterLoadDone->set();
    };
    // Called for each screen, shown or not; only those with SHOW YES go into g_shown. The cast
    // holds because the fixture's factory makes every screen a loaderScreen.
    h.showScreen = [](gdatabaseObject& screen) {
        step("showScreen");
        if (static_cast<loaderScreen&>(screen).show == 1) g_shown.emplace_back(screen.name.c_str());
    };
    h.attachRemoteReferences = [] { step("attachRemoteReferences"); };
    h.startPorts = [] { step("startPorts"); };
    h.enableNetworkPolling = [] { step("enableNetworkPolling"); };
    h.startPrograms = [] { step("startPrograms"); };
    h.startScheduler = [] { step("startScheduler"); };
    h.startServer = [] { step("startServer"); };
    h.attachUplinks = [] { step("attachUplinks"); };
    // A non-zero answer makes the start-up post the item that ends in setAllGrandSummaries.
    h.anyGrandSummary = [] {
        step("anyGrandSummary");
        return g_grandSummaries.load();
    };
    h.setAllGrandSummaries = [](int32_t a, int32_t b, int32_t c) {
        // The arguments become part of the step's name, so a wrong one shows up as a difference in
        // the recorded list.
        step(a == 0 && b == 0 && c == 0 ? "setAllGrandSummaries(0,0,0)" : "setAllGrandSummaries(?)");
        g_grandSummaryDone->set();
    };
    h.startDataLinks = [] { step("startDataLinks"); };
    return h;
}

class recordingGui : public gguiServices {
public:
    // Answering Cancel ends any question at once, so no test can wait for a user or go round a
    // retry loop.
    int messageBox(const gstr&, uint32_t) override {
        boxesWithMutexFree.push_back(mutexFreeElsewhere());
        return gidCancel;
    }
    void postMessageBox(const gstr&, uint32_t) override {}
    void postLogLine(const gstr& line, int colour) override {
        // The marks are taken out so that the line can be compared with plain text.
        lines.emplace_back(gnamedText::withoutMarks(line).c_str());
        colours.push_back(colour);
    }
    // For each box asked: whether another thread could take the station mutex meanwhile.
    std::vector<int> boxesWithMutexFree;
    std::vector<std::string> lines;
    std::vector<int> colours;
};

class recordingProgress : public gloadingProgress {
public:
    void setRange(uint32_t range) override { ranges.push_back(range); }
    void setPosition(uint32_t position) override { positions.push_back(position); }
    std::vector<uint32_t> ranges;
    std::vector<uint32_t> positions;
};

class gstationStartupTest : public gstationLoaderTest {
protected:
    void SetUp() override {
        // The base closes and unloads first, which stops the executor, so the records can then be
        // cleared with no other thread adding to them.
        gstationLoaderTest::SetUp();
        g_steps.clear();
        g_shown.clear();
        g_queueRunningAtInit = -1;
        g_mutexFreeDuringChecks = -1;
        g_portsAnswer = 1;
        g_grandSummaries = 0;
        g_grandSummaryDone = &grandSummaryDone;
        g_afterLoadDone = &afterLoadDone;
    }
    void TearDown() override {
        gstationLoaderTest::TearDown();  // stops the executor before the events go
        g_grandSummaryDone = nullptr;
        g_afterLoadDone = nullptr;
    }

    // Returns a copy made under the mutex, because the executor may still be adding steps while a
    // test reads.
    std::vector<std::string> steps() {
        std::lock_guard<std::mutex> lock(g_stepsMutex);
        return g_steps;
    }

    gevent grandSummaryDone{1, 0};
    gevent afterLoadDone{1, 0};
    recordingGui gui;
    // Holds the address of gui, which is therefore declared before it and outlives it.
    gservicesScope<gfoundationServices> guiServices{{.gui = &gui}};
    // Replaces the base fixture's empty hooks. As a member it is still in place while TearDown
    // closes and unloads.
    gservicesScope<gstationHooks> recordingSteps{recordingHooks()};
};

// Does nothing when run; posted with waitUntilRun it marks a place in the queue, and everything
// posted earlier has run once it returns.
class nothingRequest : public grequest {
public:
    void execute() override {}
};

// Covers in one file a picture that goes away after the checks, a register used before its
// definition, and one screen of each SHOW value.
const char* goodStation =
    "IMAGE pic\nEND\n"
    "SCREEN main\nSHOW YES\nREGISTER r\nEND\n"
    "SCREEN other\nSHOW NO\nEND\n"
    "BISTATE_REG r\nEND\n";

TEST_F(gstationStartupTest, aGoodLoadChecksRecordsLogsAndStartsInOrder) {
    // Set before the load, so that the grand summaries' item is posted and its event can arrive.
    g_grandSummaries = 1;
    const int32_t generation = gstationGeneration.load();
    const int32_t listChanges = gstationListChangeCount.load();
    // Made before the load, so it caches the old generation and must be seen to fall behind.
    greference before(greference::localStation());

    gfileName file = write(goodStation);
    ASSERT_EQ(loadStationFile(file), 0);
    // The limit turns a step that never comes into a failed test instead of a hang.
    ASSERT_EQ(afterLoadDone.wait(gtimeout(10000)), 1);
    ASSERT_EQ(grandSummaryDone.wait(gtimeout(10000)), 1);

    // The start-up waits for the restoring of the saved values, which runs on the executor,
    // before it starts anything else; the grand summaries' item is not waited for, so only
    // its place after the question is fixed.
    std::vector<std::string> inOrder;
    std::vector<std::string> grandSummaries;
    // Searching backwards from position 0 can match only at the start, so this sorts the steps by
    // prefix.
    for (const std::string& s : steps()) {
        (s.rfind("setAllGrandSummaries", 0) == 0 ? grandSummaries : inOrder).push_back(s);
    }
    EXPECT_EQ(inOrder, (std::vector<std::string>{
                           "checkPorts", "resolveScreenPictures", "refreshRegisters", "enableProgramStarts",
                           "initDevices", "runDeferredInitialisations", "restoreSerialObjectData", "showScreen",
                           "showScreen", "attachRemoteReferences", "startPorts", "enableNetworkPolling",
                           "startPrograms", "startScheduler", "startServer", "attachUplinks", "anyGrandSummary",
                           "startDataLinks"}));
    EXPECT_EQ(grandSummaries, std::vector<std::string>{"setAllGrandSummaries(0,0,0)"});
    // showScreen was called twice, but only main has SHOW YES.
    EXPECT_EQ(g_shown, std::vector<std::string>{"main"});
    EXPECT_EQ(g_queueRunningAtInit.load(), 1);
    EXPECT_EQ(g_mutexFreeDuringChecks.load(), 0);  // the checks run under the station mutex
    EXPECT_EQ(mutexFreeElsewhere(), 1);

    // The IMAGE objects are gone once the pictures are resolved.
    EXPECT_EQ(gobjectKind::image().table.count(), 0);
    EXPECT_FALSE(glocalImageLibrary().isFileOpen());

    EXPECT_EQ(gstationLoaded.load(), 1);
    // The load counts as one change, for the generation and for the list of stations alike.
    EXPECT_EQ(gstationGeneration.load(), generation + 1);
    EXPECT_EQ(gstationListChangeCount.load(), listChanges + 1);
    EXPECT_NE(before.cachedB, gstationGeneration.load());
    before.refresh();
    EXPECT_EQ(before.cachedB, gstationGeneration.load());

    // The loader took its digest from bytes already in memory. Opening the file from disk must
    // give the same one, or other computers could not recognise their cached copy.
    gfile same;
    ASSERT_EQ(same.openRetry(file, gfile::openMode::read, gfile::content::binary, gfile::onFailure::giveUp), 1);
    unsigned char digest[20];
    same.statusDigest(digest);
    EXPECT_EQ(std::memcmp(digest, gstationDigest, 20), 0);

    ASSERT_EQ(gui.lines.size(), 1u);
    std::string expected = "Opening station file " + std::string(file.path.c_str());
    // Only the end of the line is compared, so whatever the log puts in front of the message does
    // not matter.
    EXPECT_EQ(gui.lines[0].substr(gui.lines[0].size() - expected.size()), expected);
    EXPECT_EQ(gui.colours[0], 7);
}

// The load reads the library's bytes before its lookups, which never open the file; a bad
// library that they meet is asked about once the station mutex is free again.
TEST_F(gstationStartupTest, aBadLibraryIsAskedAboutWithTheMutexFree) {
    const gfileName library = write("not a library", "bad.uil");
    // Named before the load, because the loader reads the library's bytes before it parses the
    // station.
    gimageLibrary::setFileName(library);
    gstationHooks hooks = recordingHooks();
    // The lookup is what makes the library's content be examined. It happens during the checks,
    // while the loader holds the station mutex, so the question has to be put off until later.
    hooks.resolveScreenPictures = [] { glocalImageLibrary().find(gstr("pic")); };
    gservicesScope<gstationHooks> lookingUp{hooks};
    // The load still succeeds although the question is answered with Cancel: a bad library does
    // not refuse the station.
    EXPECT_EQ(load("SCREEN main\nEND\n"), 0);
    // The name is kept outside the fixture and would otherwise reach the tests that follow.
    gimageLibrary::clearFileName();
    // The list holds one entry, so the user was asked exactly once, and the 1 says that another
    // thread could take the mutex meanwhile.
    EXPECT_EQ(gui.boxesWithMutexFree, std::vector<int>{1});
}

TEST_F(gstationStartupTest, noGrandSummaryItemWithoutGrandSummaries) {
    ASSERT_EQ(load(goodStation), 0);
    // Items run in posting order: once this one has run, any earlier one has too.
    ASSERT_EQ(gworkQueue::instance().post(new nothingRequest, gworkQueue::posting::waitUntilRun), 1);
    for (const std::string& s : steps()) EXPECT_EQ(s.rfind("setAllGrandSummaries", 0), std::string::npos);
}

TEST_F(gstationStartupTest, aRefusedStationStartsNothing) {
    struct {
        const char* text;
        int ports;
        int result;
        std::vector<std::string> steps;
    } cases[] = {
        // The ports are checked before the names, so a station failing both gives 14.
        {"SCREEN s\nREGISTER undefined\nEND\n", 0, 14, {"checkPorts"}},
        {"SCREEN s\nREGISTER undefined\nEND\n", 1, 13, {"checkPorts", "resolveScreenPictures"}},
        {"SCREEN s\nBOGUS\n", 1, 3, {}},
    };
    // The recorded steps show how far each load got: an unknown keyword ends it before any check,
    // failed ports end it before the pictures are resolved, and an undefined name is reported only
    // after both.
    for (auto& c : cases) {
        g_steps.clear();
        g_portsAnswer = c.ports;
        const int32_t generation = gstationGeneration.load();
        EXPECT_EQ(load(c.text), c.result) << c.text;
        EXPECT_EQ(steps(), c.steps) << c.text;
        EXPECT_EQ(gstationLoaded.load(), 0);
        EXPECT_EQ(gstationGeneration.load(), generation);
        // The stopped event is set, so the refused load has not started the work queue.
        EXPECT_EQ(gworkQueue::instance().stopped.wait(gtimeout(0)), 1);  // no executor runs
        EXPECT_TRUE(gui.lines.empty());
        // Each way out with an error has to give the mutex back, or the next load would wait for
        // ever.
        EXPECT_EQ(mutexFreeElsewhere(), 1);
        closeStation();
        unloadStation();
    }
}

TEST_F(gstationStartupTest, closeAndUnloadEmptyTheStationAndCountTheChange) {
    ASSERT_EQ(load(goodStation), 0);
    ASSERT_EQ(afterLoadDone.wait(gtimeout(10000)), 1);
    const int32_t generation = gstationGeneration.load();
    const int32_t listChanges = gstationListChangeCount.load();

    closeStation();
    EXPECT_EQ(gstationLoaded.load(), 0);
    // Only a close that finds a loaded station raises the counters, because it takes the loaded
    // flag and clears it in one exchange.
    EXPECT_EQ(gstationGeneration.load(), generation + 1);
    EXPECT_EQ(gstationListChangeCount.load(), listChanges + 1);
    EXPECT_EQ(gworkQueue::instance().stopped.wait(gtimeout(0)), 1);

    unloadStation();
    EXPECT_EQ(gobjectKind::screen().table.count(), 0);
    EXPECT_EQ(gobjectKind::bistateRegister().table.count(), 0);
    EXPECT_EQ(glocalImageLibrary().count(), 0);
    EXPECT_EQ(glocalImageLibrary().defaultEntry(), nullptr);
    EXPECT_EQ(glocalImageLibrary().reloadBlocked, 0);

    // A second close finds no station and changes nothing.
    closeStation();
    EXPECT_EQ(gstationGeneration.load(), generation + 1);
    EXPECT_EQ(gstationListChangeCount.load(), listChanges + 1);

    // The tables are ready for the next load.
    ASSERT_EQ(load(goodStation), 0);
}

// An object whose end posts work, as a register's last change would while the tables are
// being emptied: that work names an object that is gone and must never run.
struct lateWork : grequest {
    // The counters are passed by reference and live at file level, since the request outlives the
    // register that posted it.
    explicit lateWork(std::atomic<int>& ran, std::atomic<int>& cancelled) : ran(ran), cancelled(cancelled) {}
    void execute() override { ++ran; }
    void cancel() override { ++cancelled; }
    std::atomic<int>& ran;
    std::atomic<int>& cancelled;
};
std::atomic<int> lateRan{0}, lateCancelled{0};
class postingRegister : public loaderRegister {
public:
    // Runs while unloadStation clears the register table, thus after its first drain and before
    // its second.
    ~postingRegister() override { gworkQueue::instance().post(new lateWork(lateRan, lateCancelled)); }
};
gdatabaseObject* makePostingRegister() { return new postingRegister; }

TEST_F(gstationLoaderTest, workPostedWhileUnloadingNeverRuns) {
    lateRan = 0;
    lateCancelled = 0;
    // Replaces the fixture's register factory for this test only; TearDown puts the saved one
    // back.
    gobjectKind::bistateRegister().setFactory(&makePostingRegister);
    ASSERT_EQ(load("BISTATE_REG late\nEND\n"), 0);
    closeStation();
    unloadStation();
    // Exactly one cancel: the item was refused by the unload's second drain and not kept for
    // later.
    EXPECT_EQ(lateCancelled.load(), 1);
    // The next station's executor finds nothing of the old one.
    gworkQueue::instance().start();
    struct nothing : grequest {
        void execute() override {}
    };
    // Once this marker has run, anything left over in the queue would have run before it, so the
    // count below is final.
    EXPECT_EQ(gworkQueue::instance().post(new nothing, gworkQueue::posting::waitUntilRun), 1);
    EXPECT_EQ(lateRan.load(), 0);
}

TEST_F(gstationLoaderTest, progressFollowsThePositionBeforeEveryLine) {
    recordingProgress progress;
    // The progress bar reaches the loader only through these services, and the scope ends with the
    // test.
    gservicesScope<gstationServices> services({.loadingProgress = &progress});
    const std::string text = "# c\nSCREEN s\nTITLE x\nEND\n";
    ASSERT_EQ(load(text), 0);
    // The range is the length of the file in bytes, here 25, and is set once before the first
    // line. The positions below add up the lines, newlines included: 4, then 9 more for the
    // header, 8 for the title and 4 for END.
    EXPECT_EQ(progress.ranges, std::vector<uint32_t>{static_cast<uint32_t>(text.size())});
    // Before each of the four lines, and once more at the end of the file.
    EXPECT_EQ(progress.positions, (std::vector<uint32_t>{0, 4, 13, 21, 25}));
}

}  // namespace
