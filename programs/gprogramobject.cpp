/*
 * Parses a PROGRAM object and starts the runs the station makes on its own. Lines fill the body,
 * converters, interval and schedules; end() then passes the name, title and timer period on, and
 * startStation() relies on that having happened. Interval runs go through a gprogramTrigger, whose
 * flag blocks a second run until the first task's end action clears it. The start-up run goes
 * straight to sclEventTask without a trigger.
 */
#include "programs/gprogramobject.h"

#include "programs/gscheduler.h"
#include "scl/sclthreadtask.h"
#include "station/gkeyword.h"
#include "station/gobjectkind.h"

bool gprogramTrigger::fire(gprogramObject& program) {
    // Asked before the flag is taken: a return from here after setting it would leave no task to
    // clear it, and the trigger would never fire again.
    if (!sclThreadTask::canStart()) return false;
    bool idle = false;
    // Test and set in one atomic step, so of two threads firing the same trigger only one gets
    // past.
    if (!m_running.compare_exchange_strong(idle, true)) return false;
    gprogramReference reference(&program.body);
    auto* task = new sclEventTask(reference, 0);
    // The action holds a pointer to this trigger, so the trigger must outlive the task.
    task->setEndAction([this] { m_running.store(false); });
    // A refused start deletes the task, whose end action frees the trigger again.
    return sclThreadTask::start(task);
}

gprogramObject::gprogramObject() { body.setConverters(&converters); }
gprogramObject::~gprogramObject() = default;

gobjectKind* gprogramObject::getKind() const { return &gobjectKind::program(); }

namespace {

// LIMIT: a decimal integer above 0.
int readLimit(const gstr& value, int32_t& limit) {
    const char* p = value.c_str();
    if (!gisDigit(static_cast<unsigned char>(*p))) return gstationObject::badValue;
    int64_t n = 0;
    while (gisDigit(static_cast<unsigned char>(*p))) {
        n = n * 10 + (*p++ - '0');
        // Checked after every digit, so n cannot overflow however long the number is: 2147483647
        // passes, 2147483648 is refused at its last digit.
        if (n > INT32_MAX) return gstationObject::badValue;
    }
    // Refuses trailing characters, as in "12x", and zero, which the LIMIT case below uses as its
    // mark for "not given".
    if (*p != 0 || n == 0) return gstationObject::badValue;
    limit = static_cast<int32_t>(n);
    return gstationObject::accepted;
}

}  // namespace

int gprogramObject::parseKeyword(int id, const gstr& value) {
    switch (id) {
        case keywordExecAtStartup: return readBooleanKeyword(value, execAtStartup, keywordYes, keywordNo);
        case keywordShowAlways: return readBooleanKeyword(value, showAlways, keywordYes, keywordNo);
        case keywordInterval: {
            // An infinite interval means none was given, so no separate flag is kept;
            // startStation() reads it the same way.
            if (!(interval == gtimeout::infinite)) return givenTwice;
            gtimeout parsed;
            if (parsed.parse(value.c_str()) != 1 || parsed.milliseconds() == 0) return badValue;
            interval = parsed;
            return accepted;
        }
        case keywordSchedule: {
            if (value.length() != 0) return badValue;
            // The program owns the schedule, while child is a plain pointer to it through which
            // the block's own lines are parsed.
            auto schedule = std::make_unique<gschedule>(*this);
            child = schedule.get();
            schedules.insert(schedules.begin(), std::move(schedule));
            return accepted;
        }
        case keywordCode: {
            // A CODE line without a value is accepted but adds no line to the body.
            if (value.length() == 0) return accepted;
            gstr line;
            const char* after = nullptr;
            if (line.readToken(value.c_str(), &after, 0) != 1) return badValue;
            body.addLine(line.view());
            return accepted;
        }
        case keywordLimit: {
            if (body.instructionLimit() != 0) return givenTwice;
            int32_t limit = 0;
            const int result = readLimit(value, limit);
            if (result == accepted) body.setInstructionLimit(limit);
            return result;
        }
        case keywordDecoder:
        // Receives child so that the converter table can open the block there, as the SCHEDULE
        // case does.
        case keywordEncoder: return converters.parseKeyword(id, value, child);
        default: return gdatabaseObject::parseKeyword(id, value);
    }
}

// Settles what parsing left open: a start-up setting not given becomes NO. The timer period is
// copied here, so an interval changed later would not reach the timer.
void gprogramObject::end() {
    if (execAtStartup < 0) execAtStartup = 0;
    body.setName(name);
    body.setTitle(title);
    m_timer.period = interval;
    gdatabaseObject::end();
}

void gprogramObject::startStation() {
    if (runsAtStartup()) {
        gprogramReference reference(&body);
        sclEventTask::startProgram(reference, 0);
    }
    if (!(interval == gtimeout::infinite)) gtimerService::instance().add(m_timer, 0);
    // This only puts the schedules on the list; they are served once gscheduler::start() has run
    // its thread.
    for (auto& schedule : schedules) gscheduler::instance().add(*schedule);
}

gcodeTable* gprogramBody(gdatabaseObject* program) {
    auto* object = dynamic_cast<gprogramObject*>(program);
    // The kind is compared as well as the class, so an object of a derived class that reports
    // another kind gives null.
    return object && object->getKind() == &gobjectKind::program() ? &object->body : nullptr;
}

void gprogramInstallKind() {
    gobjectKind::program().setFactory([]() -> gdatabaseObject* { return new gprogramObject; });
}
