// Schedules and the scheduler. A SCHEDULE block of a PROGRAM names the minutes (required),
// hours, days of the month and week days at which the station runs the program. While a
// station is open one thread looks at the clock twice a second and, at the start of every
// minute, starts the programs whose schedules match it, each schedule one run at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "foundation/gdatetime.h"
#include "foundation/gevent.h"
#include "programs/gprogramobject.h"
#include "platform/thread.h"
#include "station/gstationobject.h"

class gschedule : public gstationObject {
public:
    explicit gschedule(gprogramObject& owner) : owner(owner) {}

    int parseKeyword(int id, const gstr& value) override;
    int validate() override { return minutesGiven ? 1 : 0; }

    // Whether the program runs at that minute (month, day, year, hour and minute are used).
    bool matches(const gdateTime& time) const;

    gprogramObject& owner;
    gprogramTrigger trigger;
    uint32_t days = 0xFFFFFFFEu;    // bit d for day d, 1 to 31
    uint32_t weekDays = 0xFEu;      // bit d for day d, 1 Monday to 7 Sunday
    uint32_t hours = 0xFFFFFFu;     // bit h for hour h, 0 to 23
    std::vector<int32_t> minutes;   // in the order given
    bool minutesGiven = false;
    bool daysGiven = false;
    bool weekDaysGiven = false;
    bool hoursGiven = false;
};

class gscheduler {
public:
    // How often the clock is looked at, and the pause after a served minute.
    static constexpr uint32_t pollMs = 500;
    static constexpr uint32_t servedPauseMs = 55000;

    // The time now as the schedules read it (local time unless UseGMT).
    using clock = std::function<gdateTime()>;
    // How a matching schedule starts its program.
    using starter = std::function<void(gschedule&)>;

    static gscheduler& instance();

    // Puts the schedule on the list (before start).
    void add(gschedule& schedule);
    // Starts the thread when there is a schedule.
    void start();
    // Ends the thread and waits for it; the list is empty afterwards.
    void stop();
    bool isRunning() const noexcept { return m_thread.joinable(); }
    size_t scheduleCount();

    // Serves one minute: starts every schedule that matches the time.
    void serve(const gdateTime& time);

    // For tests: another clock, another way to start; empty puts the own back.
    void setClock(clock c) { m_clock = std::move(c); }
    void setStarter(starter s) { m_starter = std::move(s); }

private:
    void threadMain();
    gdateTime now() const;

    std::mutex m_mutex;
    std::vector<gschedule*> m_schedules;   // newest first
    gevent m_stop{0, 0};
    platform::Thread m_thread;
    clock m_clock;
    starter m_starter;
};
