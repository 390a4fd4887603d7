// Controls: SCL programs that run in threads of their own. sclThreadTask holds what every
// control shares: the station-wide stop and abort events through which a closing station
// ends its controls, the running list and count through which it waits for them, the start
// of a control's thread and its end, the question that offers to kill controls that do not
// end, and the processor time that controls use. sclEventTask is the control that talks to
// the operator of this computer; the station's event starts build on it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "foundation/gstr.h"
#include "devices/gporttransaction.h"
#include "foundation/gtimeout.h"
#include "platform/callinterrupt.h"
#include "platform/endbounds.h"
#include "scl/scltask.h"

class gguiOwner;

class sclThreadTask : public sclTask {
public:
    // How long a station's close waits for its controls before it offers to kill them.
    static constexpr uint32_t stopWaitMs = static_cast<uint32_t>(platform::endBounds::controlsStop.count());
    // The most controls that run at once; a start beyond it is refused and logged.
    static constexpr int32_t maxControls = 256;

    sclThreadTask(const gprogramReference& reference, uint32_t startDelayMs);
    ~sclThreadTask() override;

    int isCategoryAllowed(int32_t category) override;
    // 1 when the whole time passed, 0 as soon as the station stops.
    int wait(int32_t milliseconds) override;
    int32_t getInstructionBudget() override { return -1; }
    int checkAbort(int32_t milliseconds) override;
    void accountTime() override;
    greceiveState* getCustomPollInfo() override { return &m_pollInfo; }
    // The station's stop of its controls.
    platform::Waitable* stopSignal() override;
    // Set from a stop of the controls until they may start again: every wait of a control
    // (for a box here, for an answer from another computer) ends on it.
    static platform::Waitable& stopHandle();

    // The program's TITLE, else its name.
    gstr displayName() const;
    // Runs once when the task is deleted at its end (under the running list's lock: it
    // must not wait for other controls).
    void setEndAction(std::function<void()> action) { m_endAction = std::move(action); }
    // Whether the thread has begun to run the program (its start delay is over).
    bool hasBegun() const noexcept { return m_begun.load(std::memory_order_acquire); }

    // Whether controls may start now (a station is open and not closing).
    static bool canStart();
    // The owner of every prompt that controls show on this computer. It cancels as soon as
    // controls may no longer start, which takes each prompt away and ends its wait at once,
    // answered as cancelled: a station's close never waits for an answer the user may not
    // give. A new one serves once controls may start again.
    static std::shared_ptr<gguiOwner> promptOwner();
    // Counts and lists the task and gives it a thread of its own at once (an idle control
    // thread, else a new one); the task belongs to that thread from here on. While the
    // controls are stopped the task is deleted unrun in the caller's thread (its end action
    // runs there) and false is answered; when maxControls run already the same happens and
    // the refusal is logged.
    static bool start(sclThreadTask* task);
    // A station was loaded: controls may start, the processor time counts from now.
    static void resetRunState();
    // Stops the controls: none may start or go on waiting; waits up to waitMs for all to
    // end; true when none is left. Once it (or the kill after it) has found none left, no
    // control uses the station's programs any more, and none can start until the next
    // resetRunState: the station's objects may go.
    static bool stopAll(uint32_t waitMs = stopWaitMs);
    // Asks the operator whether to kill the controls still running (none: true at once);
    // false when he declines, and controls may then start again. Asked on the GUI thread;
    // the kill that follows a Yes runs off it (kill).
    static bool askToKill();
    // How long a kill waits for the controls to end, and how often it interrupts the calls
    // they wait in meanwhile.
    static constexpr std::chrono::milliseconds killLimit = platform::endBounds::controlsKill;
    static constexpr std::chrono::milliseconds killInterruptRepeat{50};
    // Kills the controls still running and waits for their end; the wait is for controls
    // that end at their next word, and their waits have ended with the stop (not on the
    // GUI thread, which they may need on their way out). A control that waits in a call to
    // the system (the open, read or write of a pipe nobody serves) is interrupted there, again
    // and again, until it ends. One that is still running after the limit (a file system that
    // does not answer) is named in the log and left: it stays listed, and false is answered.
    static bool kill(std::chrono::milliseconds limit = killLimit);
    // The question askToKill puts.
    static gstr makeForceQuitDialogMessage();
    // The share of processor time controls used since the last reset, in percent.
    static double getCpuUsage();
    // Controls started and not yet ended.
    static int32_t runningCount();
    // Their names (displayName), oldest first: after a kill, those it left.
    static std::vector<gstr> runningNames();
    // Waits until no control runs; false on time-out.
    static bool waitForNoneRunning(gtimeout timeout);

private:
    // A control thread: runs the task, then the controls handed to it while idle.
    static void threadLoop(sclThreadTask* first);
    static void threadBody(sclThreadTask* task);

    gtimeout m_startDelay;
    // The thread that runs the program, for the kill's interrupts (under the list's lock).
    platform::CallInterrupt m_calls;
    uint64_t m_accounted = 0;   // thread processor time at the last accounting, 100 ns
    std::function<void()> m_endAction;
    std::atomic<bool> m_begun{false};
    greceiveState m_pollInfo;
};

// What started an event task, as the program sees it through BUFFER, TRIGGER$,
// TRIGGERDRV$ and TRIGGERMSG$.
struct sclTriggerContext {
    enum class kind { none, registerChange, device };
    kind from = kind::none;
    gstr name;          // TRIGGER$: the register's name, or the name of the device's port
    gstr driverName;    // TRIGGERDRV$
    gstr messageName;   // TRIGGERMSG$ (null: no message)
    gstr buffer;        // BUFFER (null: none)
};

// A control that shows its messages, questions and inputs on this computer and reports its
// errors here, in its own thread.
class sclEventTask : public sclThreadTask {
public:
    sclEventTask(const gprogramReference& reference, uint32_t startDelayMs, sclTriggerContext trigger = {});

    int isCategoryAllowed(int32_t category) override;
    void reportError(const sclError& error, gcodeTable& program) override;
    void doPrint(int32_t kind, const gstr& text) override;
    int doConfirm(int32_t kind, const gstr& text) override;
    int doInput(const gstr& prompt, gstr& text) override;
    int32_t doDialog(sclDialogRuntime& dialog) override;
    gstr& getBuffer() override;
    gstr getTriggerName() override;
    gstr getTriggerDriverName() override;
    gstr getTriggerMessageName() override;

    const sclTriggerContext& trigger() const noexcept { return m_trigger; }

    // Builds and starts a plain event task when controls may start; false when nothing
    // was started. The reference may go right after the call.
    static bool startProgram(const gprogramReference& reference, uint32_t startDelayMs);

private:
    sclTriggerContext m_trigger;
};

// The report text of a failed program: its display name and the error's message.
gstr sclErrorReport(const gcodeTable& program, const sclError& error);
