/*
 * Checks how PROGRAM objects, their schedules and the blocks that refer to them are read from
 * keyword lines, and how schedules and triggers then start runs. Most tests feed lines to an
 * object and compare the result code, then look at what the object kept. The scheduler test
 * replaces the clock and the starter, so it needs neither real time nor a real program run. The
 * scheduler, the table of programs, the count of undefined objects and the run state of the
 * controls are shared by the whole process, so the fixture and the tests reset what they use.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "platform/testwait.h"
#include "programs/gprogramblock.h"
#include "programs/gprogramobject.h"
#include "programs/gscheduler.h"
#include "programs/gstationprograms.h"
#include "scl/sclthreadtask.h"
#include "station/gkeyword.h"
#include "station/gobjectkind.h"

namespace {

using namespace std::chrono_literals;

constexpr int accepted = gstationObject::accepted;
constexpr int badValue = gstationObject::badValue;
constexpr int givenTwice = gstationObject::givenTwice;
constexpr int finished = gstationObject::finished;
constexpr int invalid = gstationObject::invalid;

// Feeds lines of (keyword, value) to an object; answers the last result.
int feed(gstationObject& object, std::initializer_list<std::pair<int, const char*>> lines) {
    int result = accepted;
    // Only the last result survives: a refusal in the middle of the list goes unnoticed, so a test
    // that wants to see one has to put that line last.
    for (const auto& [id, value] : lines) result = object.dispatchKeyword(id, gstr(value));
    return result;
}

// Programs whose controls a test starts run while it lasts; what remains is killed.
class programs : public ::testing::Test {
protected:
    // The run state is reset because stopping all controls, as the destructor does, also refuses
    // later starts until a reset.
    programs() {
        gprogramInstallKind();
        sclThreadTask::resetRunState();
    }
    // Controls go first, then the scheduler's thread. Only after that are the clock and starter
    // replaced by empty functions, so that no later test calls a lambda whose captured locals are
    // gone.
    ~programs() override {
        sclThreadTask::stopAll(0);
        sclThreadTask::kill();
        gscheduler::instance().stop();
        gscheduler::instance().setClock({});
        gscheduler::instance().setStarter({});
    }
    // The program is built on its own and not entered in the kind's table, and the caller owns it.
    // Tests declare it ahead of the schedules made on it, so that it is destroyed after them.
    static std::unique_ptr<gprogramObject> programWith(const char* name, const char* code) {
        auto program = std::make_unique<gprogramObject>();
        program->name.assign(name);
        program->body.setText(code);
        program->end();
        return program;
    }
};

// --- schedules

TEST_F(programs, ScheduleLinesAreCheckedAsTheyAreRead) {
    // Both ends of the ranges are tried: minutes stop below 60, hours run from 0 to 23, days from
    // 1 to 31 and week days from 1 to 7. A repeated number, an empty list and a trailing comma are
    // refused as well.
    struct row {
        int id;
        const char* value;
        int result;
    } rows[] = {
        {keywordMinutes, "0,30", accepted}, {keywordMinutes, "60", badValue},   {keywordMinutes, "5,5", badValue},
        {keywordMinutes, "", badValue},     {keywordMinutes, "1,", badValue},   {keywordMinutes, "x", badValue},
        {keywordHours, "0, 23", accepted},  {keywordHours, "24", badValue},     {keywordDays, "1,31", accepted},
        {keywordDays, "0", badValue},       {keywordWeekDays, "1,7", accepted}, {keywordWeekDays, "8", badValue},
        {keywordWeekDays, "0", badValue},
    };
    auto owner = programWith("P", "X = 1");
    for (const row& r : rows) {
        // A schedule takes each list once, so every row needs a new one; otherwise the second
        // minutes row would answer givenTwice.
        gschedule schedule(*owner);
        EXPECT_EQ(schedule.parseKeyword(r.id, gstr(r.value)), r.result) << r.value;
    }
    gschedule twice(*owner);
    EXPECT_EQ(feed(twice, {{keywordMinutes, "1"}, {keywordMinutes, "2"}}), givenTwice);
    EXPECT_EQ(feed(twice, {{keywordHours, "1"}, {keywordHours, "2"}}), givenTwice);
    // The refused repeats do not spoil the schedule: the first lists stand and End accepts it.
    // Minutes are the one list it cannot do without, as the hours-only schedule below shows.
    EXPECT_EQ(feed(twice, {{keywordEnd, ""}}), finished);
    gschedule noMinutes(*owner);
    EXPECT_EQ(feed(noMinutes, {{keywordHours, "8"}, {keywordEnd, ""}}), invalid);
}

TEST_F(programs, ASchedulesMinutesHoursDaysAndWeekDaysAllHaveToMatch) {
    auto owner = programWith("P", "X = 1");
    // A list that is not given does not restrict the match. The schedule with only minutes 0 and
    // 30 matches at 08:00 and 08:30 on any of the days tried, and firstOfMonth matches on Saturday
    // 2027-05-01 because it names no week days.
    gschedule halfHours(*owner), workingMornings(*owner), firstOfMonth(*owner);
    feed(halfHours, {{keywordMinutes, "0,30"}});
    feed(workingMornings, {{keywordMinutes, "0"}, {keywordHours, "8"}, {keywordWeekDays, "1,2,3,4,5"}});
    feed(firstOfMonth, {{keywordMinutes, "0"}, {keywordHours, "8"}, {keywordDays, "1"}});

    struct row {
        // The time is given as month, day, year, hour, minute, second.
        gdateTime time;
        bool halfHours, workingMornings, firstOfMonth;
    } rows[] = {
        // 2026-12-14 is a Monday, 2026-12-12 a Saturday, 2027-02-01 a Monday.
        {{12, 14, 2026, 8, 0, 0}, true, true, false},   {{12, 14, 2026, 8, 30, 0}, true, false, false},
        {{12, 14, 2026, 8, 15, 0}, false, false, false}, {{12, 12, 2026, 8, 0, 0}, true, false, false},
        {{12, 14, 2026, 9, 0, 0}, true, false, false},  {{2, 1, 2027, 8, 0, 0}, true, true, true},
        {{5, 1, 2027, 8, 0, 0}, true, false, true},     {{12, 14, 2026, 0, 0, 0}, true, false, false},
    };
    for (const row& r : rows) {
        const std::string at = std::string(r.time.toText(1).view());
        EXPECT_EQ(halfHours.matches(r.time), r.halfHours) << at;
        EXPECT_EQ(workingMornings.matches(r.time), r.workingMornings) << at;
        EXPECT_EQ(firstOfMonth.matches(r.time), r.firstOfMonth) << at;
    }
}

TEST_F(programs, TheSchedulerServesAMinuteWhenItsClockReadsSecondZero) {
    auto owner = programWith("P", "X = 1");
    gschedule eight(*owner), nine(*owner);
    feed(eight, {{keywordMinutes, "0"}, {keywordHours, "8"}});
    feed(nine, {{keywordMinutes, "0"}, {keywordHours, "9"}});

    gscheduler& scheduler = gscheduler::instance();
    // Atomic because the scheduler's own thread calls the clock while the test goes on.
    std::atomic<int> clockReads{0};
    std::vector<gschedule*> started;
    std::mutex startedMutex;
    scheduler.setClock([&] {
        // Two polls in the minute before, then 08:00:00.
        return ++clockReads < 3 ? gdateTime(12, 14, 2026, 7, 59, 58) : gdateTime(12, 14, 2026, 8, 0, 0);
    });
    // The starter only notes which schedule came due, so no program runs. It is called on the
    // scheduler's thread, hence the lock, which the wait below takes too.
    scheduler.setStarter([&](gschedule& s) {
        std::lock_guard<std::mutex> lock(startedMutex);
        started.push_back(&s);
    });
    // Schedules are added before the start, since a scheduler without schedules starts no thread.
    scheduler.add(eight);
    scheduler.add(nine);
    scheduler.start();
    ASSERT_TRUE(scheduler.isRunning());
    ASSERT_TRUE(platform::eventually([&] {
        std::lock_guard<std::mutex> lock(startedMutex);
        return !started.empty();
    }));
    // The served minute is followed by a long pause, which the stop ends at once (a stop
    // that waited for it would take all of it).
    const auto before = std::chrono::steady_clock::now();
    scheduler.stop();
    EXPECT_TRUE(platform::endedBeforeFault(before, std::chrono::milliseconds(gscheduler::servedPauseMs)));
    // No lock is needed here, as the stop has ended the thread that wrote the list. Only the
    // schedule for 8 may be in it, and only once, although the clock goes on reading 08:00:00. The
    // stop has also emptied the scheduler's own list.
    EXPECT_EQ(started, std::vector<gschedule*>{&eight});
    EXPECT_EQ(scheduler.scheduleCount(), 0u);

    // Without schedules no thread starts, and the stop does not wait.
    scheduler.start();
    EXPECT_FALSE(scheduler.isRunning());
    scheduler.stop();
}

// --- PROGRAM objects and references

TEST_F(programs, ProgramLinesAreCheckedAsTheyAreRead) {
    struct row {
        // A row may hold several lines, of which the last is the one judged. The encoder row needs
        // its End, or the second header would be read as a line of the first encoder; the number 1
        // then counts as taken although the second type differs.
        std::vector<std::pair<int, const char*>> lines;
        int result;
    } rows[] = {
        {{{keywordInterval, "0"}}, badValue},
        {{{keywordInterval, "0.0001"}}, accepted},
        {{{keywordInterval, "10x"}}, badValue},
        {{{keywordInterval, "1"}, {keywordInterval, "2"}}, givenTwice},
        {{{keywordExecAtStartup, "YES"}, {keywordExecAtStartup, "NO"}}, givenTwice},
        {{{keywordExecAtStartup, "MAYBE"}}, badValue},
        {{{keywordShowAlways, "NO"}}, accepted},
        {{{keywordLimit, "0"}}, badValue},
        {{{keywordLimit, "20"}, {keywordLimit, "30"}}, givenTwice},
        {{{keywordSchedule, "now"}}, badValue},
        {{{keywordCode, "\"X = 1, 2\" extra"}}, badValue},
        {{{keywordDecoder, "1 BISTATE"}}, badValue},
        {{{keywordEncoder, "1, PARAMETER"}}, badValue},
        {{{keywordEncoder, "1, STRING"}, {keywordWidth, "4, RIGHT, 0"}, {keywordEnd, ""}, {keywordEncoder, "1, BISTATE"}},
         givenTwice},
    };
    for (const row& r : rows) {
        gprogramObject program;
        int result = accepted;
        for (const auto& [id, value] : r.lines) result = program.dispatchKeyword(id, gstr(value));
        EXPECT_EQ(result, r.result) << r.lines.back().second;
    }

    gprogramObject program;
    program.name.assign("P");
    // The first End closes the schedule and the second the program. The bare empty code line adds
    // nothing to the text, and the quotes, which let a line hold a comma, are not kept.
    EXPECT_EQ(feed(program, {{keywordTitle, "\"Pump cycle\""}, {keywordInterval, "0.0001"}, {keywordCode, "X = 1"},
                             {keywordCode, ""}, {keywordCode, "\"PRINT 1, 2\""}, {keywordLimit, "50"},
                             {keywordSchedule, ""}, {keywordMinutes, "5"}, {keywordEnd, ""}, {keywordEnd, ""}}),
              finished);
    // An interval as small as 0.0001 is kept as 1 millisecond and does not become 0, which is
    // refused when given outright.
    EXPECT_EQ(program.interval.milliseconds(), 1u);
    EXPECT_EQ(std::string(program.body.text()), "X = 1\nPRINT 1, 2");
    EXPECT_EQ(program.body.instructionLimit(), 50);
    EXPECT_EQ(program.body.displayName().view(), "Pump cycle");
    EXPECT_FALSE(program.runsAtStartup());
    ASSERT_EQ(program.schedules.size(), 1u);
    EXPECT_EQ(program.schedules[0]->minutes, std::vector<int32_t>{5});

    // An empty line given in quotes is a line of the text, the first one too.
    gprogramObject blank;
    EXPECT_EQ(feed(blank, {{keywordCode, "\"\""}, {keywordCode, "X = 1"}, {keywordCode, "\"\""}, {keywordEnd, ""}}),
              finished);
    EXPECT_EQ(std::string(blank.body.text()), "\nX = 1\n");
}

TEST_F(programs, OnlyShowAlwaysYesLetsEveryoneRunAProgramFromAScreen) {
    gstationPrograms& services = gstationPrograms::instance();
    for (auto [value, expected] : {std::pair{"", 0}, std::pair{"YES", 1}, std::pair{"NO", 0}}) {
        gprogramObject program;
        // The empty value means that no line is given at all, which tests the default.
        if (*value) program.parseKeyword(keywordShowAlways, gstr(value));
        program.end();
        EXPECT_EQ(services.showsAlways(&program, nullptr), expected) << value;
        gprogramBlock block;
        // The same answer has to come by both ways: from the station program itself and from a
        // block that refers to it.
        block.program = &program;
        EXPECT_EQ(services.showsAlways(nullptr, &block), expected) << value;
    }
}

TEST_F(programs, AReferenceBlockBindsItsProgramAndCarriesItsArguments) {
    // Table and counter outlast a test, and the exact counts below hold only from a clean start.
    gobjectKind::program().table.clear();
    gundefinedObjects = 0;
    gprogramBlock block;
    // Argument names are compared without regard to case, so count% repeats COUNT%.
    EXPECT_EQ(feed(block, {{keywordArgument, "COUNT%, TRUE"}, {keywordArgument, "count%, FALSE"}}), givenTwice);
    struct row {
        const char* value;
        int result;
    } rows[] = {{"COUNT%, 1", badValue}, {"NAME$", badValue}, {"NAME$, \"a\" b", badValue},
                {"1X, 2", badValue},     {"LEVEL, 2.5", accepted}, {"NAME$, \"pump\"", accepted}};
    // A value has to fit its name's type: COUNT% does not take 1. Refused lines leave nothing
    // behind, so COUNT%, LEVEL and NAME$ are the three arguments found later, with pump at index
    // 2.
    for (const row& r : rows) EXPECT_EQ(block.parseKeyword(keywordArgument, gstr(r.value)), r.result) << r.value;
    // The block can still be completed after this refusal: it gets its PROGRAM and a second End
    // further down.
    EXPECT_EQ(feed(block, {{keywordEnd, ""}}), invalid);   // no PROGRAM yet

    // A program named before it is defined binds once it is.
    gprogramBlock named;
    EXPECT_EQ(feed(named, {{keywordProgram, "LATER"}, {keywordProgram, "OTHER"}}), givenTwice);
    // Naming LATER leaves an undefined entry in the table, while the refused OTHER leaves none.
    EXPECT_EQ(gundefinedObjects, 1);
    gprogramReference reference;
    EXPECT_FALSE(named.makeReference(reference));
    gdatabaseObject* later = gobjectKind::program().defineObject(gstr("LATER"));
    // Defining the program fills the entry the block already points to, so the pointer stays good
    // and nothing has to be bound again.
    ASSERT_EQ(later, named.program);
    feed(*later, {{keywordCode, "X = 1"}, {keywordEnd, ""}});
    EXPECT_EQ(gundefinedObjects, 0);
    EXPECT_EQ(feed(block, {{keywordProgram, "LATER"}, {keywordEnd, ""}}), finished);
    ASSERT_TRUE(block.makeReference(reference));
    EXPECT_EQ(reference.program(), gprogramBody(later));
    ASSERT_EQ(reference.arguments().size(), 3u);
    gstr name;
    EXPECT_TRUE(reference.arguments()[2].value.getString(name));
    EXPECT_EQ(name.view(), "pump");
    gobjectKind::program().table.clear();
}

TEST_F(programs, AnIntervalOrScheduleStartsItsProgramOnlyWhenItsLastRunHasEnded) {
    // The loop never ends by itself, so the run is still going at each check until it is killed.
    auto program = programWith("LOOP", "10 GOTO 10");
    gprogramTrigger trigger;
    ASSERT_TRUE(trigger.fire(*program));
    EXPECT_TRUE(trigger.isRunning());
    EXPECT_FALSE(trigger.fire(*program));
    EXPECT_EQ(sclThreadTask::runningCount(), 1);
    // Another trigger of the same program is a trigger of its own.
    gprogramTrigger other;
    EXPECT_TRUE(other.fire(*program));
    EXPECT_EQ(sclThreadTask::runningCount(), 2);

    sclThreadTask::stopAll(0);
    sclThreadTask::kill();
    EXPECT_FALSE(trigger.isRunning());
    EXPECT_FALSE(trigger.fire(*program));   // the station is closing
    // After a stop, triggers refuse to fire until the run state is reset.
    sclThreadTask::resetRunState();
    EXPECT_TRUE(trigger.fire(*program));
    // The program must outlive its control: a station closes its controls before its programs go.
    sclThreadTask::stopAll(0);
    // The fixture's destructor would come too late for this: the program is a local and is
    // destroyed before it runs.
    sclThreadTask::kill();
}

}  // namespace
