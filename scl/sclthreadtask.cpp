#include "scl/sclthreadtask.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/gevent.h"
#include "foundation/gguiowner.h"
#include "foundation/gnamedtext.h"
#include "foundation/gthread.h"
#include "foundation/guiservices.h"
#include "foundation/plog.h"
#include "platform/thread.h"
#include "resources/stringids.h"
#include "scl/gcodetable.h"
#include "scl/sclcategory.h"
#include "scl/sclservices.h"

namespace {

std::shared_ptr<gguiOwner> cancelledOwner() {
    auto owner = gguiOwner::make();
    owner->cancel();
    return owner;
}

// The state every control shares. Made on first use and never destroyed: control threads
// may still end while the process exits.
struct controlState {
    // Set while no control may start or go on waiting; mirrored in stopped for the
    // cheap test of canStart.
    gevent stop{0, 0};
    std::atomic<bool> stopped{true};
    // Set while running controls must end now; mirrored in aborting for the test before
    // every word.
    gevent abort{1, 0};
    std::atomic<bool> aborting{false};

    // The prompts' owner of this run of the controls: cancelled whenever stopped is set.
    std::mutex ownerMutex;
    std::shared_ptr<gguiOwner> promptOwner = cancelledOwner();

    // The running list, oldest first, and its count; the condition tells of a count of 0.
    std::mutex listMutex;
    std::condition_variable none;
    std::vector<sclThreadTask*> running;

    std::mutex timeMutex;
    uint64_t cpuTotal = 0;      // 100 ns
    uint64_t resetTicks = 0;    // UTC ticks of the last reset
};

controlState& state() {
    static controlState* s = new controlState;
    return *s;
}

// The threads that run controls. A started control gets a thread at once, never a place in
// a queue: an idle thread when one waits, else a new one. A thread whose control has ended
// waits a while for the next before it ends, so that a burst of short controls does not pay
// a thread's start and end for each. Threads never outnumber the controls that may run at
// once (the running list's bound), plus those just ending.
struct controlThreads {
    // How long a thread without a control waits for one before it ends.
    static constexpr auto idleKeep = std::chrono::seconds(10);

    std::mutex mutex;
    std::condition_variable handedOver;
    std::deque<sclThreadTask*> handed;   // controls given to idle threads, not yet taken
    int32_t idle = 0;                    // threads waiting for a control
};

controlThreads& threads() {
    static controlThreads* t = new controlThreads;
    return *t;
}

std::atomic<sclUserInterface*> g_ui{nullptr};
std::atomic<sclProgramFinder*> g_programs{nullptr};
std::atomic<sclNetworkServer*> g_network{nullptr};
std::atomic<sclRemoteRunner*> g_remote{nullptr};

uint64_t nowTicks() {
    gtimeTicks t;
    gsystemTimeTicks(t);
    return t.value();
}

void logLocal(const gstr& text) { plog::write(text, plog::kindPlain, plog::window::shown, plog::reach::local); }

}  // namespace

// --- services

void gsclServices::install(const gsclServices& services) {
    g_ui.store(services.ui);
    g_programs.store(services.programs);
    g_network.store(services.network);
    g_remote.store(services.remote);
}
gsclServices gsclServices::installed() {
    return {.ui = g_ui.load(), .programs = g_programs.load(), .network = g_network.load(), .remote = g_remote.load()};
}

// --- the thread task

sclThreadTask::sclThreadTask(const gprogramReference& reference, uint32_t startDelayMs)
    : sclTask(reference), m_startDelay(startDelayMs) {}

sclThreadTask::~sclThreadTask() {
    if (m_endAction) m_endAction();
}

int sclThreadTask::isCategoryAllowed(int32_t category) {
    if (category == sclCategory::parentVariables) return 0;
    if (category >= sclCategory::buffer && category <= sclCategory::uplinkPort) return 0;
    return 1;
}

int sclThreadTask::wait(int32_t milliseconds) {
    if (state().stopped.load(std::memory_order_acquire)) return 0;
    const uint32_t ms = milliseconds < 0 ? 0u : static_cast<uint32_t>(milliseconds);
    return state().stop.wait(gtimeout(ms)) ? 0 : 1;
}

platform::Waitable* sclThreadTask::stopSignal() { return &stopHandle(); }

platform::Waitable& sclThreadTask::stopHandle() { return state().stop.handle(); }

int sclThreadTask::checkAbort(int32_t milliseconds) {
    if (milliseconds <= 0) return state().aborting.load(std::memory_order_relaxed) ? 1 : 0;
    return state().abort.wait(gtimeout(static_cast<uint32_t>(milliseconds)));
}

void sclThreadTask::accountTime() {
    gtimeTicks cpu;
    gthreadCpuTime(cpu);
    const uint64_t now = cpu.value();
    {
        std::lock_guard<std::mutex> lock(state().timeMutex);
        state().cpuTotal += now - m_accounted;
    }
    m_accounted = now;
}

gstr sclThreadTask::displayName() const {
    return program() ? program()->displayName() : gstr("");
}

bool sclThreadTask::canStart() { return !state().stopped.load(std::memory_order_acquire); }

std::shared_ptr<gguiOwner> sclThreadTask::promptOwner() {
    controlState& s = state();
    std::lock_guard<std::mutex> lock(s.ownerMutex);
    return s.promptOwner;
}

namespace {

// Controls may start again: their prompts get an owner that has not cancelled.
void renewPromptOwner(controlState& s) {
    std::lock_guard<std::mutex> lock(s.ownerMutex);
    if (s.promptOwner->isCancelled()) s.promptOwner = gguiOwner::make();
}

// Controls may no longer start: every prompt shown or asked for goes, answered as
// cancelled, without waiting for the GUI thread (which may itself be waiting for them).
void cancelPrompts(controlState& s) {
    std::shared_ptr<gguiOwner> owner;
    {
        std::lock_guard<std::mutex> lock(s.ownerMutex);
        owner = s.promptOwner;
    }
    owner->cancel();
}

// The one way the controls stop or may start again. A stop ends every wait of a control
// (its prompts answered as cancelled); a start gives their prompts an owner that serves.
void setStopped(controlState& s, bool stopped) {
    if (stopped) {
        s.stopped.store(true, std::memory_order_release);
        gsclStopRequested.store(true);
        s.stop.set();
        cancelPrompts(s);
        return;
    }
    renewPromptOwner(s);
    s.stopped.store(false, std::memory_order_release);
    s.stop.reset();
    gsclStopRequested.store(false);
}

}  // namespace

bool sclThreadTask::start(sclThreadTask* task) {
    controlState& s = state();
    enum class listing { listed, stopped, full } outcome = listing::listed;
    {
        std::lock_guard<std::mutex> lock(s.listMutex);
        // Asked under the list's lock, which a stop takes after it has set stopped to wait
        // for the list to empty: a control is listed before that wait, which then waits for
        // it too, or not at all. So once the stop (and the kill after it) has found the list
        // empty, no control runs a program of the station or keeps an end action that
        // touches its objects, and the station may free them.
        if (s.stopped.load(std::memory_order_acquire)) {
            outcome = listing::stopped;
        } else if (s.running.size() >= static_cast<size_t>(maxControls)) {
            outcome = listing::full;
        } else {
            s.running.push_back(task);
        }
    }
    if (outcome == listing::stopped) {
        // A starter that asked canStart just before the stop: the task ends here, unrun.
        delete task;
        return false;
    }
    if (outcome == listing::full) {
        gstr format, count, text;
        format.loadString(stringSclTooManyControls);
        count.appendInt(maxControls);
        text.substitute(format, task->displayName(), count);
        delete task;
        logLocal(text);
        return false;
    }
    controlThreads& pool = threads();
    {
        std::lock_guard<std::mutex> lock(pool.mutex);
        if (static_cast<size_t>(pool.idle) > pool.handed.size()) {
            pool.handed.push_back(task);
            pool.handedOver.notify_one();
            return true;
        }
    }
    // The list of running controls is the threads' owner: the station's stop waits for it to
    // empty, and an idle thread ends by itself once it has had nothing to do for a while.
    if (platform::startThread("control", platform::ThreadPriority::normal, [task] { threadLoop(task); })) return true;
    std::lock_guard<std::mutex> lock(s.listMutex);
    std::erase(s.running, task);
    delete task;
    if (s.running.empty()) s.none.notify_all();
    return false;
}

void sclThreadTask::threadLoop(sclThreadTask* first) {
    controlThreads& pool = threads();
    for (sclThreadTask* task = first; task;) {
        threadBody(task);
        std::unique_lock<std::mutex> lock(pool.mutex);
        ++pool.idle;
        pool.handedOver.wait_for(lock, controlThreads::idleKeep, [&] { return !pool.handed.empty(); });
        --pool.idle;
        task = nullptr;
        if (!pool.handed.empty()) {
            task = pool.handed.front();
            pool.handed.pop_front();
        }
    }
}

void sclThreadTask::threadBody(sclThreadTask* task) {
    controlState& s = state();
    // The thread may have run other controls: this one's processor time counts from here.
    gtimeTicks cpu;
    gthreadCpuTime(cpu);
    task->m_accounted = cpu.value();
    {
        // A thread that was interrupted for the control it ran before waits as usual again.
        std::lock_guard<std::mutex> lock(s.listMutex);
        platform::clearCallInterrupt();
        task->m_calls = platform::CallInterrupt::forCurrentThread();
    }
    // The station may stop during the start delay: then the program does not run at all.
    if (!s.stop.wait(task->m_startDelay) && !s.stopped.load()) {
        task->m_begun.store(true, std::memory_order_release);
        task->run();
    }
    std::lock_guard<std::mutex> lock(s.listMutex);
    std::erase(s.running, task);
    task->accountTime();
    delete task;
    if (s.running.empty()) s.none.notify_all();
}

void sclThreadTask::resetRunState() {
    controlState& s = state();
    {
        std::lock_guard<std::mutex> lock(s.timeMutex);
        s.cpuTotal = 0;
        s.resetTicks = nowTicks();
    }
    s.aborting.store(false);
    s.abort.reset();
    setStopped(s, false);
}

bool sclThreadTask::waitForNoneRunning(gtimeout timeout) {
    controlState& s = state();
    std::unique_lock<std::mutex> lock(s.listMutex);
    auto empty = [&] { return s.running.empty(); };
    if (timeout == gtimeout::infinite) {
        s.none.wait(lock, empty);
        return true;
    }
    return s.none.wait_for(lock, std::chrono::milliseconds(timeout.milliseconds()), empty);
}

bool sclThreadTask::stopAll(uint32_t waitMs) {
    controlState& s = state();
    if (s.stopped.load()) return runningCount() == 0 || waitForNoneRunning(gtimeout(waitMs));
    // The runs on other computers stop first: a control that waits for one, or a dialog
    // that serves one, then ends with the others.
    sclRemoteRunner* remote = g_remote.load();
    if (remote) remote->stopAll();
    setStopped(s, true);
    const bool ended = waitForNoneRunning(gtimeout(waitMs));
    if (ended && remote) remote->closeAll();
    return ended;
}

bool sclThreadTask::askToKill() {
    controlState& s = state();
    {
        std::lock_guard<std::mutex> lock(s.listMutex);
        if (s.running.empty()) return true;
    }
    if (guiMessageBox(makeForceQuitDialogMessage(), gmbYesNo | gmbIconQuestion) == gidYes) return true;
    setStopped(s, false);
    if (sclRemoteRunner* remote = g_remote.load()) remote->enableAll();
    return false;
}

bool sclThreadTask::kill(std::chrono::milliseconds limit) {
    controlState& s = state();
    {
        std::lock_guard<std::mutex> lock(s.listMutex);
        if (s.running.empty()) return true;
    }
    // The programs that wait for controls on other computers are released with them.
    if (sclRemoteRunner* remote = g_remote.load()) remote->closeAll();
    s.aborting.store(true);
    s.abort.set();
    const auto until = std::chrono::steady_clock::now() + limit;
    std::vector<gstr> left;
    {
        std::unique_lock<std::mutex> lock(s.listMutex);
        const auto none = [&] { return s.running.empty(); };
        for (;;) {
            // A listed control's thread runs: it leaves the list under this lock before it
            // ends. An interrupt that comes between two of its calls is lost, hence the repeat.
            for (sclThreadTask* task : s.running) task->m_calls.interrupt();
            const auto now = std::chrono::steady_clock::now();
            if (now >= until) break;
            if (s.none.wait_for(lock, std::min<std::chrono::steady_clock::duration>(killInterruptRepeat, until - now),
                                none))
                break;
        }
        for (sclThreadTask* task : s.running) left.push_back(task->displayName());
    }
    if (!left.empty()) {
        // The controls left keep the abort: one whose call returns at last ends at its next word.
        const gstr seconds(std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count()).c_str());
        for (const gstr& name : left)
            plog::write(gnamedText::format(stringControlNotEndedAfterKill, {name, seconds}), plog::kindFailure,
                        plog::window::shown, plog::reach::local);
        return false;
    }
    s.abort.reset();
    s.aborting.store(false);
    return true;
}

gstr sclThreadTask::makeForceQuitDialogMessage() {
    controlState& s = state();
    std::lock_guard<std::mutex> lock(s.listMutex);
    gstr format, text;
    if (s.running.size() == 1) {
        format.loadString(stringSclKillOne);
        text.substitute(format, s.running.front()->displayName());
        return text;
    }
    gstr entryFormat, list;
    entryFormat.loadString(stringSclKillListEntry);
    for (sclThreadTask* task : s.running) {
        gstr entry;
        entry.substitute(entryFormat, task->displayName());
        list.append(entry);
    }
    format.loadString(stringSclKillMany);
    text.substitute(format, list);
    return text;
}

double sclThreadTask::getCpuUsage() {
    controlState& s = state();
    std::lock_guard<std::mutex> lock(s.timeMutex);
    const uint64_t now = nowTicks();
    if (now <= s.resetTicks) return 0.0;
    return static_cast<double>(s.cpuTotal) / static_cast<double>(now - s.resetTicks) * 100.0;
}

int32_t sclThreadTask::runningCount() {
    std::lock_guard<std::mutex> lock(state().listMutex);
    return static_cast<int32_t>(state().running.size());
}

std::vector<gstr> sclThreadTask::runningNames() {
    std::lock_guard<std::mutex> lock(state().listMutex);
    std::vector<gstr> names;
    for (const sclThreadTask* task : state().running) names.push_back(task->displayName());
    return names;
}

// --- event tasks

gstr sclErrorReport(const gcodeTable& program, const sclError& error) {
    gstr format, text;
    format.loadString(stringSclReport);
    text.substitute(format, program.displayName(), error.message());
    return text;
}

sclEventTask::sclEventTask(const gprogramReference& reference, uint32_t startDelayMs, sclTriggerContext trigger)
    : sclThreadTask(reference, startDelayMs), m_trigger(std::move(trigger)) {}

int sclEventTask::isCategoryAllowed(int32_t category) {
    switch (m_trigger.from) {
        case sclTriggerContext::kind::registerChange:
            if (category == sclCategory::triggerName) return 1;
            break;
        case sclTriggerContext::kind::device:
            // The received bytes stay the data processors': BUFFER is refused here, but the
            // message they brought is known by name.
            if (category == sclCategory::triggerName || category == sclCategory::triggerDriver) return 1;
            if (category == sclCategory::triggerMessage) return m_trigger.buffer.isNull() ? 0 : 1;
            break;
        case sclTriggerContext::kind::none:
            break;
    }
    return sclThreadTask::isCategoryAllowed(category);
}

void sclEventTask::reportError(const sclError& error, gcodeTable& program) {
    sclUserInterface* ui = g_ui.load();
    if (!ui) return;
    gstr text;
    text.assign(program.text(), program.textLength());
    ui->showError(sclErrorReport(program, error), text, static_cast<int32_t>(error.position - program.text()),
                  sclReportMode::wait);
}

void sclEventTask::doPrint(int32_t kind, const gstr& text) {
    sclUserInterface* ui = g_ui.load();
    if (!ui || !canStart()) return;
    ui->message(displayName(), static_cast<sclMessageKind>(kind), text);
}

int sclEventTask::doConfirm(int32_t kind, const gstr& text) {
    sclUserInterface* ui = g_ui.load();
    if (!ui || !canStart()) return 0;
    return ui->confirm(displayName(), kind != 0, text);
}

int sclEventTask::doInput(const gstr& prompt, gstr& text) {
    sclUserInterface* ui = g_ui.load();
    if (!ui || !canStart()) return 0;
    return ui->input(displayName(), prompt, text);
}

int32_t sclEventTask::doDialog(sclDialogRuntime& dialog) {
    sclUserInterface* ui = g_ui.load();
    if (!ui || !canStart()) return 0;
    return ui->dialog(dialog);
}

gstr& sclEventTask::getBuffer() { return m_trigger.buffer; }
namespace {
gstr copyOf(const gstr& text) {
    gstr out;
    out.assignFrom(text);
    return out;
}
}  // namespace

gstr sclEventTask::getTriggerName() { return copyOf(m_trigger.name); }
gstr sclEventTask::getTriggerDriverName() { return copyOf(m_trigger.driverName); }
gstr sclEventTask::getTriggerMessageName() { return copyOf(m_trigger.messageName); }

bool sclEventTask::startProgram(const gprogramReference& reference, uint32_t startDelayMs) {
    if (!canStart() || !reference.program()) return false;
    return start(new sclEventTask(reference, startDelayMs));
}
