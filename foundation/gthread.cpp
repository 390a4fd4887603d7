/*
 * Starts threads, measures them and launches outside programs. With useGuiThread set, the function
 * and data travel in a heap CGUIThread that runFrameworkThread drives on the new thread; otherwise
 * the platform calls the function directly. Age and CPU readings concern the calling thread, so a
 * thread must measure itself.
 */
#include "foundation/gthread.h"

#include "platform/clock.h"
#include "platform/process.h"
#include "platform/thread.h"

namespace {

void runFrameworkThread(void* argument) {
    auto* thread = static_cast<CGUIThread*>(argument);
    // A zero from InitInstance skips Run, and with it ExitInstance, but the object is still
    // deleted.
    if (thread->InitInstance() != 0) thread->Run();
    delete thread;
}

}  // namespace

int gthread::start(void (*function)(void*), void* data) {
    if (useGuiThread != 0) {
        auto* thread = new CGUIThread(function, data);
        if (!platform::startThread(name, platform::ThreadPriority::normal, runFrameworkThread, thread)) {
            // runFrameworkThread will not run to delete the object, so it is still owned here.
            delete thread;
            return 0;
        }
        return 1;
    }
    return platform::startThread(name, platform::ThreadPriority::belowNormal, function, data) ? 1 : 0;
}

CGUIThread::~CGUIThread() = default;

int CGUIThread::InitInstance() { return 1; }

int CGUIThread::Run() {
    if (function != nullptr) function(data);
    return ExitInstance();
}

int CGUIThread::ExitInstance() { return 0; }

void gsystemTimeTicks(gtimeTicks& out) { out = gtimeTicks::fromValue(platform::utcTicks()); }

void gthreadAge(gtimeTicks& out) {
    const uint64_t created = platform::currentThreadCreationTicks();
    const uint64_t now = platform::utcTicks();
    // A clock set back past the thread's start gives an age of 0, not a huge one.
    out = gtimeTicks::fromValue(now > created ? now - created : 0);
}

void gthreadCpuTime(gtimeTicks& out) { out = gtimeTicks::fromValue(platform::currentThreadCpuTicks()); }

double gthreadCpuPercent() {
    gtimeTicks cpu;
    gtimeTicks age;
    gthreadCpuTime(cpu);
    gthreadAge(age);
    const double lifetime = age.toDouble();
    // Also covers a clock set back, where gthreadAge gives 0. Otherwise 200000 CPU ticks over an
    // age of 400000 give 50.
    if (lifetime <= 0) return 0;
    return cpu.toDouble() / lifetime * 100.0;
}

int launchProgram(const gstr& commandLine) {
    return platform::startDetachedProcess(platform::splitCommandLine(commandLine.view())) ? 1 : 0;
}
