// CScreenBar: the main window's tool bar. Besides its buttons it holds the screen chooser,
// a list of the screens of the active window's station through which the operator moves
// the active window to another screen; Previous Screen and Next Screen step through the
// same list, wrapping around at its ends.
#pragma once

#include <QToolBar>
#include <cstdint>
#include <functional>
#include <iterator>

#include "app/controls/cownerdrawnlists.h"
#include "resources/stringids.h"

class QAction;
class gscreen;

class CScreenBar : public QToolBar {
public:
    static constexpr int chooserWidth = 250;
    static constexpr int separatorWidth = 12;
    // The buttons, in order; 0 is a separator, and the chooser stands at its own place.
    static constexpr uint32_t buttons[] = {
        commandAcknowledgeAlarms, commandNextAlarm, 0, commandSwitchScreen, 0, commandPreviousScreen,
        commandNextScreen, 0, commandAutoSize, 0, commandToggleLog, commandRemoteStationStatus, 0,
        commandLogBrowser, 0, commandCascade, commandTileHorizontally, commandTileVertically};
    static constexpr int buttonCount = static_cast<int>(std::size(buttons));
    static constexpr int chooserPosition = 3;
    // The buttons' images, one per button in order, cut from one strip.
    static constexpr int imageWidth = 16;
    static constexpr int imageHeight = 15;
    static const int imageCount;

    // action: the main window's action of a command id (its text, tool tip and state).
    CScreenBar(const QString& title, const std::function<QAction*(uint32_t)>& action, QWidget* parent = nullptr);

    // Fills the chooser with the screens of that screen's station that are shown in menus,
    // by title (else by name), selects that screen and enables the chooser.
    void fillChooser(gscreen& screen);
    // Disables and empties the chooser.
    void clearChooser();
    // The selected screen, or null.
    gscreen* selectedScreen() const;
    // 0 when nothing is selected, else the number of screens listed.
    int screenCount() const;
    // Select the next (previous) screen, wrapping around; false when nothing is selected.
    bool nextScreen();
    bool previousScreen();

    CScreenChooser* chooser() const { return m_chooser; }

private:
    CScreenChooser* m_chooser = nullptr;
};
