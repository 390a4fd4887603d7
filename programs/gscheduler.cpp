/*
 * Reads SCHEDULE lines into bit sets and a minute list, and runs the thread that compares them
 * with the clock. The scheduler keeps plain pointers to schedules owned by their programs, so
 * stop() must come before those programs are destroyed. Schedules are added first, then start()
 * launches the thread, which calls serve() once it sees second 0 of a minute. The mutex guards the
 * list but is not held while programs are started.
 */
#include "programs/gscheduler.h"

#include <algorithm>

#include "station/gkeyword.h"

namespace {

// A list of distinct unsigned decimal numbers from low to high, separated by ",", into the
// bit set (and the list, when one is given). 3 for a bad, out-of-range or repeated number.
int readNumberList(const gstr& value, int32_t low, int32_t high, uint32_t& bits, std::vector<int32_t>* list) {
    uint64_t seen = 0;
    std::vector<int32_t> numbers;
    const char* p = value.c_str();
    for (;;) {
        while (*p == ' ' || *p == '\t') ++p;
        if (!gisDigit(static_cast<unsigned char>(*p))) return gstationObject::badValue;
        int64_t n = 0;
        while (gisDigit(static_cast<unsigned char>(*p))) {
            n = n * 10 + (*p++ - '0');
            // Stopping as soon as n passes high keeps it from overflowing and keeps the shift
            // below within 64 bits, as the largest high used is 59.
            if (n > high) return gstationObject::badValue;
        }
        // The bit already set reveals a repeat: "5,10,5" is refused at the second 5. A trailing
        // comma, as in "5,", fails at the digit test of the next round.
        if (n < low || (seen >> n & 1u)) return gstationObject::badValue;
        seen |= uint64_t{1} << n;
        numbers.push_back(static_cast<int32_t>(n));
        while (*p == ' ' || *p == '\t') ++p;
        if (*p == 0) break;
        if (*p++ != ',') return gstationObject::badValue;
    }
    // Keeps bits 0 to 31, enough for hours, days and week days. Minutes go up to 59 and do not
    // fit, so that caller uses the list instead. Both outputs are written only after the whole
    // value has been read, so a refused line changes nothing.
    bits = static_cast<uint32_t>(seen);
    if (list) *list = std::move(numbers);
    return gstationObject::accepted;
}

constexpr int32_t lastMinute = 59;
constexpr int32_t lastHour = 23;
constexpr int32_t lastDay = 31;
constexpr int32_t sunday = 7;

}  // namespace

// Each line may be given once. Its flag is set only when the value was accepted, so a refused line
// does not count as given.
int gschedule::parseKeyword(int id, const gstr& value) {
    uint32_t bits = 0;
    int result = accepted;
    switch (id) {
        case keywordMinutes:
            if (minutesGiven) return givenTwice;
            result = readNumberList(value, 0, lastMinute, bits, &minutes);
            if (result == accepted) minutesGiven = true;
            return result;
        case keywordHours:
            if (hoursGiven) return givenTwice;
            result = readNumberList(value, 0, lastHour, bits, nullptr);
            if (result == accepted) hours = bits, hoursGiven = true;
            return result;
        case keywordDays:
            if (daysGiven) return givenTwice;
            result = readNumberList(value, 1, lastDay, bits, nullptr);
            if (result == accepted) days = bits, daysGiven = true;
            return result;
        case keywordWeekDays:
            if (weekDaysGiven) return givenTwice;
            result = readNumberList(value, 1, sunday, bits, nullptr);
            if (result == accepted) weekDays = bits, weekDaysGiven = true;
            return result;
        default: return gstationObject::parseKeyword(id, value);
    }
}

// All the conditions must hold together: with days 13 and week days 5 the program runs only on a
// Friday the 13th. Hours and days not given keep their full default masks and so match every valid
// value.
bool gschedule::matches(const gdateTime& time) const {
    // The range is tested before the shift, since shifting by a negative or too large count is
    // undefined.
    if (time.day < 1 || time.day > lastDay || !(days >> time.day & 1u)) return false;
    if (time.hour < 0 || time.hour > lastHour || !(hours >> time.hour & 1u)) return false;
    if (std::find(minutes.begin(), minutes.end(), time.minute) == minutes.end()) return false;
    // Week days are worked out only when given; a result below 1 counts as no match.
    if (weekDaysGiven) {
        const int weekday = time.dayOfWeek();
        if (weekday < 1 || !(weekDays >> weekday & 1u)) return false;
    }
    return true;
}

gscheduler& gscheduler::instance() {
    // Never destroyed: a station may still be closing while the process exits.
    static gscheduler* s = new gscheduler;
    return *s;
}

void gscheduler::add(gschedule& schedule) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_schedules.insert(m_schedules.begin(), &schedule);
}

size_t gscheduler::scheduleCount() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_schedules.size();
}

void gscheduler::start() {
    if (m_thread.joinable() || scheduleCount() == 0) return;
    // Clears the signal left by an earlier stop(), which would otherwise end the new thread at its
    // first wait.
    m_stop.reset();
    m_thread.start("scheduler", platform::ThreadPriority::normal, [this] { threadMain(); });
}

// The signal cuts short even the long pause after a served minute. The mutex is taken only after
// the join, because serve() needs it and the thread could otherwise never finish. The pointers are
// dropped last, when the thread no longer uses them.
void gscheduler::stop() {
    m_stop.set();
    m_thread.join();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_schedules.clear();
}

gdateTime gscheduler::now() const {
    if (m_clock) return m_clock();
    gdateTime t;
    t.setNowUtc();
    if (!gUseGMT.load()) t.toLocal();
    return t;
}

void gscheduler::serve(const gdateTime& time) {
    // Due schedules are collected under the lock and started after it is released, so starting a
    // program does not hold up other users of the list.
    std::vector<gschedule*> due;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (gschedule* schedule : m_schedules)
            if (schedule->matches(time)) due.push_back(schedule);
    }
    for (gschedule* schedule : due) {
        if (m_starter) m_starter(*schedule);
        else schedule->trigger.fire(schedule->owner);
    }
}

void gscheduler::threadMain() {
    for (;;) {
        const gdateTime t = now();
        uint32_t pause = pollMs;
        // Served at 12:00:00, the thread sleeps until about 12:00:55 and then polls every half
        // second until second 0 of 12:01. The long pause keeps the polls within second 0 from
        // serving the same minute twice.
        if (t.second == 0) {
            serve(t);
            pause = servedPauseMs;
        }
        if (m_stop.wait(gtimeout(pause))) break;
    }
}
