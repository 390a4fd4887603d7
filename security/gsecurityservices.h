// What the users and sign-on code needs from the other subsystems: the main window (the
// shell), the server's connections (networking), and the windows that follow the signed-on
// user (port diagnostics, screen controls, the Emergency Logon dialog). Security offers no
// station kinds.
#pragma once

#include "foundation/gservices.h"
#include "foundation/gstr.h"
#include "security/gmainframe.h"
#include "security/gsignonpeer.h"

class gsignOnSession;

struct gsecurityServices {
    // Required: the main window, which gets the results of sign-ons at remote stations and
    // runs the shift timer. Installing takes the main-frame lock, so the window can be
    // removed (installed as null) before it is destroyed.
    gmainFrame* mainFrame = nullptr;
    // Optional: the server's connections; without a server nobody is told who signed on.
    gsignOnPeerList* peers = nullptr;
    // Optional: closes every port diagnostics window when the user signs on or off. Called
    // holding the user lock, from any thread: it must not wait for the GUI thread, which
    // takes that lock.
    void (*closePortDiagnostics)() = nullptr;
    // Optional: makes every screen refresh the enabled state of its controls.
    void (*refreshControls)() = nullptr;
    // Optional: the Emergency Logon dialog, 1 with the new password, 0 when cancelled;
    // without it the emergency logon is refused.
    int (*askEmergencyPassword)(const gstr& userName, gstr& password) = nullptr;
    // Optional: the signed-on state every path acts on (gsecuritySession); without it the
    // program's own session, which lives as long as the program.
    gsignOnSession* session = nullptr;
    // Optional, for tests: runs on the thread about to read or write the users database, just
    // before; a test that holds it stands in for a file system that stopped answering. Null
    // in the program.
    void (*beforeUsersFileCall)() = nullptr;
    // Optional, for tests: runs on the thread about to make a file call of the emergency
    // logon's flag (its look or its removal), just before each. A test that holds it stands
    // in for a data folder that stopped answering. Null in the program.
    void (*beforeFlagLook)() = nullptr;

    static void install(const gsecurityServices& services);
    static gsecurityServices installed();
    void listMissing(gmissingServices& out) const;
};

// Runs the installed beforeUsersFileCall, if any (the users database, before each call to its file).
void beforeUsersFileCall();
