/*
 * Checks the menu parser and the Qt menus built from it, on the compiled-in tables and on small
 * texts written here. The first test parses the shipped menu table and looks up each command's
 * prompt in the string table; the second feeds faulty texts and compares the reported lines; the
 * third builds a nested menu and reads texts and ids back from its actions.
 */
#include "platform/qt/menuresource.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <memory>
#include <string>

#include "platform/qt/testapplication.h"
#include "resources/resources.h"

namespace {

// Every command item of the shipped menus has its prompt in the string table under its id.
void expectPrompts(const platform::MenuItem& popup, std::string_view strings) {
    for (const platform::MenuItem& item : popup.items) {
        if (item.kind == platform::MenuItem::Kind::popup) expectPrompts(item, strings);
        if (item.kind != platform::MenuItem::Kind::command) continue;
        // The newline before the id and the tab after it keep 100 from matching inside 1100 or
        // 1001.
        std::string key = "\n" + std::to_string(item.id) + "\tcommand";
        EXPECT_NE(strings.find(key), std::string_view::npos) << item.text << " (" << item.id << ") has no prompt";
    }
}

}  // namespace

TEST(menuResource, ShippedMenusParseAndEveryCommandHasAPrompt) {
    std::vector<platform::MenuResource> menus;
    int line = 0;
    std::string fault;
    std::string_view text(reinterpret_cast<const char*>(orvant::resources::menuTable),
                          orvant::resources::menuTableSize);
    // A failure ends the test here, since the checks below would otherwise run on a partly read
    // list.
    ASSERT_TRUE(platform::parseMenus(text, menus, line, fault)) << "line " << line << ": " << fault;
    ASSERT_FALSE(menus.empty());
    std::string_view strings(reinterpret_cast<const char*>(orvant::resources::stringTable),
                             orvant::resources::stringTableSize);
    for (const platform::MenuResource& menu : menus) {
        // Wraps the menu's top-level items so that the recursion can start on them; only its items
        // are read, so its kind does not matter.
        platform::MenuItem root;
        root.items = menu.items;
        expectPrompts(root, strings);
    }
    const platform::MenuResource* context = platform::menuResource(158);
    ASSERT_NE(context, nullptr);
    ASSERT_EQ(context->items.size(), 3u);
    EXPECT_EQ(context->items[2].text, "_EXTRAS_");
    EXPECT_EQ(platform::menuResource(1), nullptr);
}

TEST(menuResource, FaultsNameTheirLine) {
    // line counts from 1; a menu never closed is reported one past its last line, hence 4 for a
    // text of three lines.
    struct Case {
        const char* text;
        int line;
    };
    const Case cases[] = {
        {"MENU 1\nPOPUP \"a\"\nMENUITEM \"x\" 5\nEND\nEND\n", 3},  // no comma
        {"MENU 1\nMENUITEM \"x\", 5\nEND\n", 2},                   // item outside a popup
        {"MENU 1\nPOPUP \"a\"\nEND\n", 4},                         // menu never closed
        {"END\n", 1},
        {"MENU x\n", 1},
        {"MENU 1\nPOPUP \"a\"\nMENUITEM \"x\", 0\nEND\nEND\n", 3},  // id 0
        {"MENU 1\nPOPUP \"a\\q\"\nEND\nEND\n", 2},                 // unknown escape
        {"MENU 1\nBUTTON\nEND\n", 2},
    };
    for (const Case& c : cases) {
        std::vector<platform::MenuResource> menus;
        int line = 0;
        std::string fault;
        EXPECT_FALSE(platform::parseMenus(c.text, menus, line, fault)) << c.text;
        EXPECT_EQ(line, c.line) << c.text << ": " << fault;
    }
}

// The menus' texts are the program's own, read as the string table's are (ISO 8859-1): a
// byte past ASCII is its own character, as "\xC5" is "Å" in a box's text.
TEST(menuResource, BuildsNestedMenusWithCommandIds) {
    std::vector<platform::MenuResource> menus;
    int line = 0;
    std::string fault;
    // The doubled backslash hands the parser a backslash and a t, which it turns into a tab. The
    // literal breaks after \xB0 because a C directly behind it would count as another hex digit.
    ASSERT_TRUE(platform::parseMenus("# c\nMENU 7\nPOPUP \"&File\"\n  MENUITEM \"&Open\\tCtrl+O\", 100\n"
                                     "  MENUITEM SEPARATOR\n  POPUP \"&M\xF6re\"\n    MENUITEM \"A && B\", 101\n"
                                     "    MENUITEM \"\xC5sa \xB0" "C\", 102\n  END\nEND\nEND\n",
                                     menus, line, fault))
        << fault;
    // The root menu has no parent, so this pointer owns it; the sub-menu is deleted with it.
    std::unique_ptr<QMenu> menu(platform::buildMenu(menus[0].items[0]));
    const QList<QAction*> actions = menu->actions();
    ASSERT_EQ(actions.size(), 3);
    EXPECT_EQ(actions[0]->text(), "&Open\tCtrl+O");
    EXPECT_EQ(platform::menuCommandId(actions[0]), 100u);
    EXPECT_TRUE(actions[1]->isSeparator());
    ASSERT_NE(actions[2]->menu(), nullptr);
    EXPECT_EQ(actions[2]->menu()->title(), QString::fromUtf8("&M\u00F6re"));
    const QList<QAction*> more = actions[2]->menu()->actions();
    ASSERT_EQ(more.size(), 2);
    EXPECT_EQ(platform::menuCommandId(more[0]), 101u);
    EXPECT_EQ(more[1]->text(), QString::fromUtf8("\u00C5sa \u00B0C"));
    EXPECT_EQ(platform::menuCommandId(actions[2]), 0u);
}
