// The program's menus, read from their text form (resources/menus.txt) and turned into Qt
// menus. A menu is a list of items; a popup item holds the items of its sub-menu. Each
// command item's QAction carries the command id as its data.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class QAction;
class QMenu;
class QString;
class QWidget;

namespace platform {

struct MenuItem {
    enum class Kind { command, separator, popup };
    Kind kind = Kind::command;
    std::string text;            // with "&" mnemonics and an optional "\t" before the shown key; menuText shows it
    uint32_t id = 0;             // command items only
    std::vector<MenuItem> items; // popups only
};

struct MenuResource {
    uint32_t id = 0;
    std::vector<MenuItem> items;
};

// Parses the text form. On a fault answers false with the line number and a message, and
// leaves menus holding what was read before it.
bool parseMenus(std::string_view text, std::vector<MenuResource>& menus, int& faultLine, std::string& fault);

// The program's menu of that id (parsed once, on first use), or null when there is none.
const MenuResource* menuResource(uint32_t id);

// A menu item's text as a menu shows it. The menus are texts of the program's own, in its
// bytes (ISO 8859-1) as the string table's are: each byte is its own character.
QString menuText(std::string_view text);

// A new menu with the popup's items (sub-menus included); the caller owns it. Every
// command action has its command id as data; an action's text after "\t" is shown as its key.
QMenu* buildMenu(const MenuItem& popup, QWidget* parent = nullptr);
// The command id of an action built here, or 0.
uint32_t menuCommandId(const QAction* action);

}  // namespace platform
