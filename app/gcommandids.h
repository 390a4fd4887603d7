// The command ids of the main window's menu, accelerators and tool bar. Each id's prompt
// and tool tip is the string-table entry of the same id.
#pragma once

#include <cstdint>

enum gcommandId : uint32_t {
    gcmdAcknowledgeAlarms = 32771,
    gcmdCloseOthers = 32772,
    gcmdLogWindow = 32773,
    gcmdAutoSize = 32776,
    gcmdCloseAll = 32788,
    gcmdOpenStation = 32790,
    gcmdCloseStation = 32791,
    gcmdPreferences = 32802,
    gcmdSignOn = 32795,
    gcmdSignOff = 32796,
    gcmdCapture = 32818,
    gcmdLogBrowser = 32884,
    gcmdNextAlarm = 32885,
    gcmdRemoteStationStatus = 32887,
    gcmdCloseWindow = 57602,
    gcmdPageSetup = 57605,
    gcmdPrint = 57607,
    gcmdNewWindow = 57648,
    gcmdArrangeIcons = 57649,
    gcmdCascade = 57650,
    gcmdTileHorizontally = 57651,
    gcmdTileVertically = 57652,
    gcmdSwitchScreen = 57654,
    gcmdAbout = 57664,
    gcmdExit = 57665,
    gcmdHelp = 57667,
    gcmdHelpFinder = 57671,
    gcmdNextScreen = 57682,
    gcmdPreviousScreen = 57683,
    gcmdToggleToolBar = 59392,
    gcmdToggleStatusBar = 59393,
};

// The main window's menu.
constexpr uint32_t gmainMenuId = 128;
