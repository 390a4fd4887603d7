// Test helpers: controls that wait in a call to the system as the kill or the program's end
// comes, for the tests of the controls and of the program's end.
#pragma once

#include <fcntl.h>
#include <sys/syscall.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>

#include "scl/sclthreadtask.h"

// A control that waits on a pipe named "pipe" in the data folder: what it runs, the call it
// waits in, and what the test holds of the pipe's other end meanwhile.
enum class pipePeer { none, idleReader, idleWriter };
struct pipeControl {
    const char* what;
    const char* program;
    pipePeer peer;
    long call;
};

// Each waits where only an interrupt of its call ends it: deaf to the stop.
inline const std::array<pipeControl, 3> pipeControls = {{
    {"an OPEN for reading of a pipe nobody writes", "10 OPEN 1, \"pipe\", 1, 1\n20 INPUT# 1, A$", pipePeer::none,
     SYS_openat},
    {"a PRINT# into a pipe whose reader stops reading", "10 OPEN 1, \"pipe\", 2, 2\n20 PRINT# 1, \"0123456789\"\n30 GOTO 20",
     pipePeer::idleReader, SYS_write},
    {"an INPUT# of a pipe whose writer writes nothing", "10 OPEN 1, \"pipe\", 1, 1\n20 INPUT# 1, A$", pipePeer::idleWriter,
     SYS_read},
}};

// Opens the test's end of the pipe as the control's row asks: -1 for none. An idle writer
// holds the pipe for reading too, so that its open does not wait for a reader.
inline int openPipePeer(const std::string& pipe, pipePeer peer) {
    switch (peer) {
    case pipePeer::idleReader: return ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    case pipePeer::idleWriter: return ::open(pipe.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    case pipePeer::none: break;
    }
    return -1;
}

// A control that no interrupt ends (a call on a file system that does not answer), at its
// first PRINT, until the test lets it go.
class deafControl : public sclEventTask {
public:
    using sclEventTask::sclEventTask;
    void doPrint(int32_t, const gstr&) override {
        waiting = true;
        std::unique_lock<std::mutex> hold(mutex);
        released.wait(hold, [] { return letGo; });
    }
    // Before a control of this kind starts.
    static void reset() {
        waiting = false;
        std::lock_guard<std::mutex> hold(mutex);
        letGo = false;
    }
    static void release() {
        {
            std::lock_guard<std::mutex> hold(mutex);
            letGo = true;
        }
        released.notify_all();
    }
    static inline std::atomic<bool> waiting{false};
    static inline std::mutex mutex;
    static inline std::condition_variable released;
    static inline bool letGo = false;
};
