// The signals that stand for the end of the user's session on Linux (SIGTERM, SIGINT,
// SIGHUP), and the close of the display's connection: the program ends on them as it does when
// its window closes, without a question. The signals' handler only writes the signal's number
// to a pipe (whichever thread it interrupts); a thread of the watcher's own reads the pipe and
// watches the display's connection, so that an end is taken even while the window's thread is
// held in a call that does not come back.
#pragma once

#include <functional>

#include "platform/thread.h"

class gsessionEndSignals {
public:
    enum class cause {
        signal,       // SIGTERM, SIGINT or SIGHUP came
        displayGone,  // the display's server closed the connection
    };

    // Takes the signals from now on (one object at a time); received runs on the watcher's
    // own thread, never the GUI thread, for each signal with its number, and once when the
    // display's server has closed the connection given (its descriptor, or -1 for none; the
    // watcher only polls it for that close and never reads from it). Without a pipe or a thread
    // (the system refused one) the signals keep their former handling. The destructor stops
    // the thread (a received under way is waited for: received must return within a bound of
    // its own) and puts that handling back.
    explicit gsessionEndSignals(std::function<void(cause, int signal)> received, int displayDescriptor = -1);
    ~gsessionEndSignals();
    gsessionEndSignals(const gsessionEndSignals&) = delete;
    gsessionEndSignals& operator=(const gsessionEndSignals&) = delete;

    bool watching() const { return m_thread.joinable(); }

private:
    void watch();

    std::function<void(cause, int)> m_received;
    int m_displayFd = -1;
    int m_readFd = -1;
    int m_writeFd = -1;
    // Wakes the thread for its end.
    int m_stopReadFd = -1;
    int m_stopWriteFd = -1;
    platform::Thread m_thread;
};
