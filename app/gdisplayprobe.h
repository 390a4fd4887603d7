// Whether the windowing toolkit will find a display to show the program's windows on. The
// toolkit, started without one, ends the process with an abort and advice to reinstall; the
// program asks first, before it starts the toolkit, and tells what is missing in its own
// words.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "foundation/gstr.h"

// The check of the display, made when it is built: call before the application object
// exists, with the program's arguments.
//
// An X server started without -noreset starts over when its last client leaves, and drops a
// client that came in that moment: the toolkit would abort. The check's own connection to a
// display it reached is therefore held until release(), which the program calls once the
// toolkit has connected; the server is never left without a client by the check. While held,
// that connection tells whether the display went (it ends with its server).
class gdisplayCheck {
public:
    gdisplayCheck(int argc, char** argv);
    ~gdisplayCheck();
    gdisplayCheck(const gdisplayCheck&) = delete;
    gdisplayCheck& operator=(const gdisplayCheck&) = delete;

    // Null when a display that the toolkit tries (Wayland, X: in its own order, after
    // QT_QPA_PLATFORM and a -platform argument) can be reached, or when the toolkit is to
    // use a platform of another kind (offscreen, a frame buffer, VNC), which decides for
    // itself; else the text that says no display is set, or which cannot be reached.
    const gstr& missing() const { return m_missing; }

    // The display that was reached, by the name it was tried by; empty when none was tried
    // (a platform of another kind, a socket handed over) or none was reached.
    const std::string& reached() const { return m_reached; }

    // The descriptor of the connection held to the display reached; -1 when none is held.
    int descriptor() const;

    // The line of a start whose display went while the toolkit started: it names the display
    // reached, and no display when none was reached by a name.
    gstr lostAtStart() const;

    // Lets the display the check reached go (nothing when it holds none).
    void release();

private:
    struct heldConnection;
    std::unique_ptr<heldConnection> m_held;
    gstr m_missing;
    std::string m_reached;
};

// A display that goes while the toolkit starts on it makes the toolkit end the process with
// a fatal message (an abort, with its advice to reinstall), fault inside its own start, or
// exit (the X client library's exit(1) on a broken connection). No station exists yet, so
// nothing is lost by ending at once: while the guard stands, such an end ends the program with
// its own words on the standard error output and the given status instead, where the display
// has in fact gone. Any other fault, fatal message or exit keeps its own end: the signal's
// action that was there before the guard (the default's core, a sanitizer's report), the
// toolkit's message and abort. Made just before the application object, released once it
// stands, before the watch of the display's loss takes the toolkit's messages; one at a time.
class gtoolkitStartGuard {
public:
    // said: the whole line written at such an end. display: the descriptor of a connection to
    // the display (the check's held one); the guard holds a copy of it while it stands. The
    // display went when that connection has ended, or when the address its server listens on
    // (the connection's far end) refuses a connection: a server that is ending may close its
    // listening socket a moment before its clients'. With -1 nothing is taken for the
    // display's loss.
    // A server that is ending also closes its clients' connections one after another, and may
    // answer with errors before: the toolkit can fail on its own connection while the check's
    // still stands. An end the toolkit makes itself (its fatal message, an exit, a fault of the
    // processor) therefore waits up to goingWait for the display to show that it went; a
    // signal sent to the process is no sign of the display and waits for nothing.
    static constexpr std::chrono::milliseconds displayGoingWait{1000};
    gtoolkitStartGuard(const std::string& said, int display, int status,
                       std::chrono::milliseconds goingWait = displayGoingWait);
    ~gtoolkitStartGuard();
    gtoolkitStartGuard(const gtoolkitStartGuard&) = delete;
    gtoolkitStartGuard& operator=(const gtoolkitStartGuard&) = delete;

    // Puts back the message handler and the signals' actions that were there before.
    void release();

private:
    bool m_standing = false;
};
