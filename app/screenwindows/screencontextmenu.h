// The screen context menu: the commands of the screen windows, then, for every register
// under the point (at most ten, the last one found first), the commands it offers.
#pragma once

#include <QPoint>
#include <cstdint>

#include "foundation/gstr.h"
#include "platform/qt/commandtarget.h"

class QMenu;
class QWidget;
class gscreen;
class gscreenViewHost;

// The three menus of the context-menu resource.
enum class gscreenMenu : int {
    view = 0,    // the full menu of the screen windows, views and popups alike
    popup = 1,   // a short menu: the alarm commands alone
};

// The most registers one menu offers commands for; the command ranges hold ten ids each.
constexpr int gcontextMenuMaxRegisters = 10;

// Collects the registers under the point (relative to the screen's origin) into the screen's
// context entries and builds the menu; the caller owns it. Null when the menu resource is
// missing.
QMenu* buildScreenContextMenu(gscreenMenu which, gscreen& screen, QPoint screenPoint, QWidget* parent = nullptr);

// Builds the menu, sets each command's state through the router, shows it at the global
// point for the owner window and runs the chosen command through the router.
void showScreenContextMenu(gscreenMenu which, QWidget* owner, QPoint globalPoint, gscreen& screen, QPoint screenPoint,
                           platform::CommandTarget& router);

// The text with every '&' doubled, so that a menu shows it literally.
gstr gdoubleAmpersands(const gstr& text);

// The per-register commands of the menu (six ranges of ten ids, one per kind of change):
// runs the command on the register of that context entry (nothing when there is none);
// false when the id is not one of them.
bool grunRegisterCommand(uint32_t id, gscreen* screen, gscreenViewHost& host);
// Offered while some register offers that kind of change, the local sign-on has the
// clearance and the command's dialog exists; false when the id is not one of them.
bool gregisterCommandState(uint32_t id, platform::CommandState& state, gscreenViewHost& host);
// Whether the screen's user may acknowledge its alarms now, and the screen has any to
// acknowledge (or a program that does it).
bool gmayAcknowledge(gscreen& screen);
