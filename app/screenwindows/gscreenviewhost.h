// What the screens' windows need from the application around them: the main window's screen
// bar, its other documents, the preferences and print layout, the register dialogs, the
// remote stations' names, and the routing of menu commands. The main window implements it;
// each screen document is given it when it is made.
#pragma once

#include <cstdint>

#include "app/core/gpagesetup.h"
#include "foundation/gstr.h"
#include "platform/qt/commandtarget.h"

class QWidget;
class gregister;
class gscreen;
class gscreenConnection;
class gstationConnection;

// The dialogs that edit one register, opened from the screen context menu.
enum class gregisterDialog { calibration, limits, responseTimes, configureData };

// As a command target, the host routes a command to the active window's targets (view,
// document, frame, main window), exactly as a command of the main menu.
class gscreenViewHost : public platform::CommandTarget {
public:
    // The screen bar: show the active window's screen, clear it, and the screen chosen there
    // (null when none is).
    virtual void showScreen(gscreen& screen) = 0;
    virtual void clearScreenBar() = 0;
    virtual gscreen* selectedScreen() = 0;

    // Closes every document of the application.
    virtual void closeAllDocuments() = 0;
    // The ResizeWindow preference: fit the window to a screen it switches to.
    virtual bool resizeWindowOnSwitch() = 0;
    // The application's print layout.
    virtual gpageSetup pageSetup() = 0;

    // Whether the dialog exists; a command whose dialog is missing is not offered.
    virtual bool hasRegisterDialog(gregisterDialog dialog) = 0;
    // Runs the dialog on the register, modally, without a parent window.
    virtual void runRegisterDialog(gregisterDialog dialog, gregister& reg) = 0;

    // The window that owns menus (the main window), or null.
    virtual QWidget* menuOwner() = 0;

    // A remote station's name, and the connection that a document's station reference
    // holds so that the connection outlives the document (null when there is none).
    virtual gstr remoteStationName(gscreenConnection& connection) = 0;
    virtual gstationConnection* stationConnection(gscreenConnection& connection) = 0;
};
