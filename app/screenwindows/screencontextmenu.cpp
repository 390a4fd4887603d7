/*
 * Builds a screen's context menu, shows it and carries out its per-register commands. The builder
 * fills the screen's contextRegisters and gives each command the id of its range's base plus the
 * entry's index; grunRegisterCommand subtracts the base again to find the register. The entries
 * must therefore stay as collected from building the menu until the chosen command has run. One
 * table ties each id range to its flag, clearance and action, and both the state check and the run
 * look ids up there.
 */
#include "app/screenwindows/screencontextmenu.h"

#include <QAction>
#include <QMenu>
#include <algorithm>
#include <atomic>
#include <string>

#include "app/controls/guitext.h"
#include "app/screenwindows/gscreenviewhost.h"
#include "foundation/gworkqueue.h"
#include "platform/qt/menuresource.h"
#include "registers/ganalogsupplement.h"
#include "registers/gregister.h"
#include "registers/gregisterhooks.h"
#include "registers/gregisterrequests.h"
#include "resources/stringids.h"
#include "screens/gindobject.h"
#include "screens/gscreen.h"
#include "security/gclearancelevels.h"
#include "security/gsignon.h"
#include "security/gsignonsession.h"
#include "security/guserrecord.h"

namespace {

// The menu resource of the screen windows' context menus, and its popup of item templates.
constexpr uint32_t contextMenuResource = 158;
constexpr size_t templatesPopup = 2;

// The template's text with its "%s" replaced by the name.
QString itemText(const platform::MenuItem& templates, uint32_t base, const gstr& name) {
    // Only the first "%s" is replaced, and a template without one is returned unchanged. If no
    // command template has this id, the bare name becomes the item's text.
    for (const platform::MenuItem& item : templates.items) {
        if (item.kind != platform::MenuItem::Kind::command || item.id != base) continue;
        QString text = platform::menuText(item.text);
        const qsizetype at = text.indexOf(QStringLiteral("%s"));
        if (at >= 0) text.replace(at, 2, gui::latin1(name));
        return text;
    }
    return gui::latin1(name);
}

// Each per-register command range: its first id, the station flag that says some register
// offers it, the clearance it needs, and the dialog it runs (none for masking).
enum class registerAction { dialog, mask, unmask };

struct registerCommand {
    uint32_t base;
    // A pointer to the flag, not its value, so each state query reads the flag as it is then.
    const std::atomic<int>* offered;
    int clearance;
    registerAction action;
    gregisterDialog dialog;
};

// The mask and unmask rows share one flag and one clearance. Their dialog value only fills the
// field: it is read for the dialog action alone.
const registerCommand registerCommands[] = {
    {commandCalibrateFirst, &ganyRegisterCalibratable, gclearanceLevels::calibrate, registerAction::dialog,
     gregisterDialog::calibration},
    {commandSetLimitsFirst, &ganyRegisterLimitsSettable, gclearanceLevels::setLimits, registerAction::dialog,
     gregisterDialog::limits},
    {commandSetResponseTimeFirst, &ganyResponseTimeSettable, gclearanceLevels::setResponseTime,
     registerAction::dialog, gregisterDialog::responseTimes},
    {commandMaskFirst, &ganyRegisterMaskable, gclearanceLevels::mask, registerAction::mask,
     gregisterDialog::configureData},
    {commandUnmaskFirst, &ganyRegisterMaskable, gclearanceLevels::mask, registerAction::unmask,
     gregisterDialog::configureData},
    {commandConfigureFirst, &ganyRegisterPersistent, gclearanceLevels::setName, registerAction::dialog,
     gregisterDialog::configureData},
};

const registerCommand* registerCommandOf(uint32_t id) {
    for (const registerCommand& c : registerCommands) {
        // The range is half open: base to base + 9 match, base + 10 does not. If two ranges
        // overlapped, the earlier row would win.
        if (id >= c.base && id < c.base + uint32_t(gcontextMenuMaxRegisters)) return &c;
    }
    return nullptr;
}

}  // namespace

gstr gdoubleAmpersands(const gstr& text) {
    std::string out;
    for (char c : text.view()) {
        out += c;
        if (c == '&') out += '&';
    }
    return gstr(out.data(), int32_t(out.size()));
}

QMenu* buildScreenContextMenu(gscreenMenu which, gscreen& screen, QPoint screenPoint, QWidget* parent) {
    const platform::MenuResource* resource = platform::menuResource(contextMenuResource);
    // Requiring the popup at index 2 also covers both gscreenMenu values, 0 and 1, so the lookup
    // by which below stays in range.
    if (!resource || resource->items.size() <= templatesPopup) return nullptr;
    const platform::MenuItem& templates = resource->items[templatesPopup];
    QMenu* menu = platform::buildMenu(resource->items[size_t(which)], parent);

    // The point is relative to the screen's origin, so the bounds' corner is added: (5, 7) on a
    // screen whose bounds start at (100, 50) is looked up at (105, 57).
    screen.collectContextRegisters(screenPoint.x() + screen.bounds.x1, screenPoint.y() + screen.bounds.y1);
    const int n = std::min<int>(int(screen.contextRegisters.size()), gcontextMenuMaxRegisters);
    // Counts down so the last entry kept comes first in the menu, while i remains its index in
    // contextRegisters. With 12 entries n is 10: entries 9 to 0 are offered, 10 and 11 are not.
    for (int i = n - 1; i >= 0; --i) {
        const gscreen::contextEntry entry = screen.contextRegisters[size_t(i)];
        gregister& reg = *entry.reg;
        gstr shown;
        gstr configured;
        bool masked = false;
        {
            // Both names and the masked state are read under one hold of the register's mutex, so
            // they belong together; the menu items are added after it is released.
            gmutexLock hold(reg.dataMutex(), gtimeout::infinite);
            shown = gdoubleAmpersands(reg.shownName());
            // Configure is where the user's name is changed: it names the register itself.
            configured = gdoubleAmpersands(reg.displayName());
            masked = reg.maskedByUser() != 0;
        }
        menu->addSeparator();
        auto add = [&](uint32_t base, const gstr& name) {
            QAction* action = menu->addAction(itemText(templates, base, name));
            action->setData(QVariant::fromValue(base + uint32_t(i)));
        };
        // One bit covers both directions: the state read above decides whether the item masks or
        // unmasks.
        if (entry.bits & gcontextCommand::mask) add(masked ? commandUnmaskFirst : commandMaskFirst, shown);
        if (entry.bits & gcontextCommand::calibrate) add(commandCalibrateFirst, shown);
        if (entry.bits & gcontextCommand::setLimits) add(commandSetLimitsFirst, shown);
        if (entry.bits & gcontextCommand::setDelay) add(commandSetResponseTimeFirst, shown);
        if (entry.bits & gcontextCommand::setTitle) add(commandConfigureFirst, configured);
    }
    return menu;
}

void showScreenContextMenu(gscreenMenu which, QWidget* owner, QPoint globalPoint, gscreen& screen, QPoint screenPoint,
                           platform::CommandTarget& router) {
    std::unique_ptr<QMenu> menu(buildScreenContextMenu(which, screen, screenPoint, owner));
    if (!menu) return;
    for (QAction* action : menu->actions()) {
        const uint32_t id = platform::menuCommandId(action);
        if (id == 0) continue;
        platform::CommandState state;
        state.enabled = false;  // a command nobody handles is not offered
        router.onUpdateCommand(id, state);
        action->setEnabled(state.enabled);
        // Only a checked command becomes checkable; the others stay plain items.
        action->setCheckable(state.checked);
        action->setChecked(state.checked);
    }
    uint32_t chosen = 0;
    QObject::connect(menu.get(), &QMenu::triggered, [&chosen](QAction* action) {
        chosen = platform::menuCommandId(action);
    });
    // When exec returns null, chosen keeps what the triggered handler recorded, or 0 if nothing
    // was triggered.
    if (QAction* action = menu->exec(globalPoint)) chosen = platform::menuCommandId(action);
    // The menu goes before the command runs. It was built with owner as its parent, so a command
    // that destroyed owner could otherwise delete the menu while the unique_ptr still held it.
    menu.reset();
    if (chosen != 0) router.onCommand(chosen);
}

bool grunRegisterCommand(uint32_t id, gscreen* screen, gscreenViewHost& host) {
    const registerCommand* command = registerCommandOf(id);
    if (!command) return false;
    const size_t index = id - command->base;
    // True means the id belongs to these ranges, not that something ran: an index beyond the
    // collected entries is still reported as handled.
    if (!screen || index >= screen->contextRegisters.size()) return true;
    gregister* reg = screen->contextRegisters[index].reg;
    if (!reg) return true;
    switch (command->action) {
    case registerAction::dialog: host.runRegisterDialog(command->dialog, *reg); break;
    // Masking is posted to the work queue rather than done here; the 1 or 0 after the register is
    // the new masked state.
    case registerAction::mask: gworkQueue::instance().post(new grequestSetMaskedByUser(reg, 1, 0)); break;
    case registerAction::unmask: gworkQueue::instance().post(new grequestSetMaskedByUser(reg, 0, 0)); break;
    }
    return true;
}

// The answer depends on the range, not on the register under the point, so all ten ids of a range
// get the same state.
bool gregisterCommandState(uint32_t id, platform::CommandState& state, gscreenViewHost& host) {
    const registerCommand* command = registerCommandOf(id);
    if (!command) return false;
    // Tested against the local sign-on, whichever station the screen belongs to.
    state.enabled = command->offered->load() != 0 && gmayLocally(gsecuritySession(), command->clearance) != 0 &&
                    (command->action != registerAction::dialog || host.hasRegisterDialog(command->dialog));
    return true;
}

bool gmayAcknowledge(gscreen& screen) {
    // Uses the level of the screen's own user record, unlike gregisterCommandState, which asks the
    // local session.
    return guserLevels::of(screen.userRecord()).may(gclearanceLevels::acknowledge) && screen.canAcknowledge();
}
