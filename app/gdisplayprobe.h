// Whether the windowing toolkit will find a display to show the program's windows on. The
// toolkit, started without one, ends the process with an abort and advice to reinstall; the
// program asks first, before it starts the toolkit, and tells what is missing in its own
// words.
#pragma once

#include <memory>

#include "foundation/gstr.h"

// The check of the display, made when it is built: call before the application object
// exists, with the program's arguments.
//
// An X server started without -noreset starts over when its last client leaves, and drops a
// client that came in that moment: the toolkit would abort. The check's own connection to an
// X display it reached is therefore held until release(), which the program calls once the
// toolkit has connected; the server is never left without a client by the check.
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

    // Lets the X display the check reached go (nothing when it holds none).
    void release();

private:
    struct heldConnection;
    std::unique_ptr<heldConnection> m_held;
    gstr m_missing;
};
