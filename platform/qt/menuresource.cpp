/*
 * Turns the line-based menu text into a tree of items and the tree into Qt menus. parseMenus goes
 * through the text once, keeping a stack of open item lists; menuResource runs it on the
 * compiled-in table at first use and looks menus up by id. buildMenu walks a popup's tree
 * recursively and stores each command id in its action, where menuCommandId finds it again. The
 * parser refuses id 0 for a command, so 0 is free to mean no command.
 */
#include "platform/qt/menuresource.h"

#include <QAction>
#include <QMenu>
#include <QString>
#include <mutex>
#include <stdexcept>

#include "resources/resources.h"

namespace platform {

namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// The word must end at a blank, a tab or the line's end, so MENU does not match a MENUITEM line.
// rest is the trimmed remainder, to be used only when the answer is true.
bool startsWithWord(std::string_view line, std::string_view word, std::string_view& rest) {
    if (line.substr(0, word.size()) != word) return false;
    rest = line.substr(word.size());
    if (!rest.empty() && rest.front() != ' ' && rest.front() != '\t') return false;
    rest = trim(rest);
    return true;
}

// A quoted text with its escapes; rest is what follows the closing quote.
bool readQuoted(std::string_view s, std::string& out, std::string_view& rest) {
    if (s.empty() || s.front() != '"') return false;
    out.clear();
    for (size_t i = 1; i < s.size(); ++i) {
        char c = s[i];
        if (c == '"') {
            rest = trim(s.substr(i + 1));
            return true;
        }
        // A backslash takes the next character with it, so an escaped quote does not close the
        // text; an escape other than t, backslash or quote fails the whole text.
        if (c == '\\' && i + 1 < s.size()) {
            char e = s[++i];
            if (e == 't') out += '\t';
            else if (e == '\\') out += '\\';
            else if (e == '"') out += '"';
            else return false;
            continue;
        }
        out += c;
    }
    return false;
}

bool readNumber(std::string_view s, uint32_t& value) {
    // Nine digits at most: 999999999 still fits 32 bits, so the sum below cannot wrap.
    if (s.empty() || s.size() > 9) return false;
    value = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + uint32_t(c - '0');
    }
    return true;
}

}  // namespace

bool parseMenus(std::string_view text, std::vector<MenuResource>& menus, int& faultLine, std::string& fault) {
    // The open popups' item lists, innermost last; the menu's own list first.
    std::vector<std::vector<MenuItem>*> open;
    int lineNumber = 0;
    auto fail = [&](const char* message) {
        faultLine = lineNumber;
        fault = message;
        return false;
    };
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = trim(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        ++lineNumber;
        if (line.empty() || line.front() == '#') continue;
        std::string_view rest;
        if (startsWithWord(line, "MENU", rest)) {
            if (!open.empty()) return fail("MENU inside a menu");
            MenuResource menu;
            if (!readNumber(rest, menu.id)) return fail("MENU needs a number");
            menus.push_back(std::move(menu));
            // The pointers stay valid while they are on the stack: menus grows only when no menu
            // is open, and an item list grows only while it is the innermost, when none of its own
            // items is open.
            open.push_back(&menus.back().items);
        } else if (startsWithWord(line, "POPUP", rest)) {
            if (open.empty()) return fail("POPUP outside a menu");
            MenuItem popup;
            popup.kind = MenuItem::Kind::popup;
            std::string_view after;
            if (!readQuoted(rest, popup.text, after) || !after.empty()) return fail("POPUP needs a quoted text");
            open.back()->push_back(std::move(popup));
            open.push_back(&open.back()->back().items);
        } else if (startsWithWord(line, "MENUITEM", rest)) {
            // The first entry is the menu's own list, so a command needs a second one, a popup's.
            if (open.size() < 2) return fail("MENUITEM outside a popup");
            MenuItem item;
            if (rest == "SEPARATOR") {
                item.kind = MenuItem::Kind::separator;
            } else {
                std::string_view after;
                if (!readQuoted(rest, item.text, after) || after.empty() || after.front() != ',') {
                    return fail("MENUITEM needs a quoted text and a command id");
                }
                if (!readNumber(trim(after.substr(1)), item.id) || item.id == 0) return fail("bad command id");
            }
            open.back()->push_back(std::move(item));
        } else if (line == "END") {
            if (open.empty()) return fail("END without an open menu");
            open.pop_back();
        } else {
            return fail("unknown line");
        }
    }
    if (!open.empty()) {
        ++lineNumber;
        return fail("menu not closed");
    }
    return true;
}

const MenuResource* menuResource(uint32_t id) {
    static std::once_flag once;
    static std::vector<MenuResource> menus;
    std::call_once(once, [] {
        int line = 0;
        std::string fault;
        std::string_view text(reinterpret_cast<const char*>(orvant::resources::menuTable),
                              orvant::resources::menuTableSize);
        if (!parseMenus(text, menus, line, fault)) {
            // The table is compiled in and checked by a test: a fault is a build mistake.
            throw std::logic_error("menus.txt line " + std::to_string(line) + ": " + fault);
        }
    });
    // The list does not change after the parse, so the address returned stays valid until the
    // statics are destroyed at exit. Of two menus with one id the first is found.
    for (const MenuResource& menu : menus) {
        if (menu.id == id) return &menu;
    }
    return nullptr;
}

QString menuText(std::string_view text) { return QString::fromLatin1(text.data(), qsizetype(text.size())); }

QMenu* buildMenu(const MenuItem& popup, QWidget* parent) {
    auto* menu = new QMenu(menuText(popup.text), parent);
    for (const MenuItem& item : popup.items) {
        switch (item.kind) {
        case MenuItem::Kind::separator:
            menu->addSeparator();
            break;
        case MenuItem::Kind::popup:
            // addMenu does not take ownership; the parent given here makes the outer menu delete
            // its sub-menus.
            menu->addMenu(buildMenu(item, menu));
            break;
        case MenuItem::Kind::command: {
            QAction* action = menu->addAction(menuText(item.text));
            action->setData(QVariant::fromValue(item.id));
            break;
        }
        }
    }
    return menu;
}

uint32_t menuCommandId(const QAction* action) {
    if (action == nullptr) return 0;
    bool ok = false;
    // Separators and sub-menu actions get no data in buildMenu, so the conversion fails for them
    // and the answer is 0.
    uint32_t id = action->data().toUInt(&ok);
    return ok ? id : 0;
}

}  // namespace platform
