// The main window as the users code reaches it: the sign-on result message for the Sign On
// dialog that waits for a remote station, and the window's shift timer. The application
// installs its main window (gsecurityServices) when it is created and removes it before it
// is destroyed; every use holds the main-frame lock, so the window cannot go away during a
// call.
#pragma once

#include <cstdint>

#include "foundation/gmutex.h"

class gmainFrame {
public:
    virtual ~gmainFrame() = default;
    // Posts the outcome of a sign-on at a remote station (1 accepted, 0 refused) to the
    // main window, which hands it to the Sign On dialog that waits for it.
    virtual void postSignOnResult(int result) = 0;
    // Starts the shift timer (replacing a running one): after the period the GUI thread
    // calls gsignOnTimerProc, and again after every further period until it is killed.
    // Both are called from any thread (a sign-on from another computer or an uplink port
    // runs in its connection's or port's thread), the latest call deciding.
    virtual void setShiftTimer(uint32_t milliseconds) = 0;
    virtual void killShiftTimer() = 0;
};

// The lock under which the main window is used, installed and removed.
gmutexHandle& gmainFrameLock();
// The installed main window, or null; the caller holds the main-frame lock.
gmainFrame* getMainFrame();
