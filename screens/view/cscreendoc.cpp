/*
 * Ties a screen to the window that shows it and carries out the commands which that window
 * receives. A document stays in a program-wide list from construction to destruction; setPathName
 * gives it a screen, onSwitchScreen swaps that screen for another, and closeDocument lets go of it
 * before asking the view to close its frame. Register commands come as ranges of ids, which one
 * table maps to a clearance and an action; onUpdateCommand and onCommand both look them up there.
 */
#include "screens/view/cscreendoc.h"

#include <algorithm>
#include <atomic>

#include "foundation/gworkqueue.h"
#include "registers/ganalogsupplement.h"
#include "registers/gregister.h"
#include "registers/gregisterhooks.h"
#include "registers/gregisterrequests.h"
#include "resources/stringids.h"
#include "screens/gindobject.h"
#include "screens/gscreen.h"
#include "screens/view/cscreenview.h"
#include "screens/view/gscreenviewhost.h"
#include "screens/view/screencontextmenu.h"
#include "security/gclearancelevels.h"
#include "security/guserrecord.h"

namespace {

// Each per-register command range: its first id, the station flag that says some register
// offers it, the clearance it needs, and the dialog it runs (none for masking).
enum class registerAction { dialog, mask, unmask };

struct registerCommand {
    uint32_t base;
    const std::atomic<int>* offered;
    // An index into a user's clearances, not a level: setLimits is 6, so the level needed is
    // clearances[6].
    int clearance;
    registerAction action;
    gregisterDialog dialog;
};

// The dialog in the two mask rows is only a filler, since both command methods look at it just
// when the action is dialog.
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
        // The offset within a range is also the index into the screen's contextRegisters:
        // commandMaskFirst + 2 finds the mask row here and entry 2 in contextRegister. Ranges must
        // not overlap, or the earlier row would win.
        if (id >= c.base && id < c.base + uint32_t(gcontextMenuMaxRegisters)) return &c;
    }
    return nullptr;
}

std::vector<CScreenDoc*>& documents() {
    // Built on first use, so a document can register itself however early it is constructed.
    static std::vector<CScreenDoc*> list;
    return list;
}

QString latin1(const gstr& text) { return QString::fromLatin1(text.view().data(), qsizetype(text.view().size())); }

}  // namespace

CScreenDoc::CScreenDoc(gscreenViewHost& host) : m_host(host) { documents().push_back(this); }

CScreenDoc::~CScreenDoc() {
    auto& list = documents();
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

const std::vector<CScreenDoc*>& CScreenDoc::openDocuments() { return documents(); }

void CScreenDoc::setPathName(gscreen& screen) {
    m_screen = &screen;
    gscreenConnection* connection = screen.connection();
    m_station.reset(connection ? m_host.stationConnection(*connection) : greference::localStation());
    const QString name = latin1(screen.title.isNull() ? screen.name : screen.title);
    m_title = connection ? latin1(m_host.remoteStationName(*connection)) + QStringLiteral(" - ") + name : name;
}

void CScreenDoc::closeDocument() {
    if (m_closed) return;
    m_closed = true;
    // The screen may by now belong to another window, whose link must stay. This has to run while
    // m_screen is still set.
    if (m_screen && m_view && m_screen->windowRef().window() == m_view) m_screen->detachWindow();
    // The frame goes later, from the event loop, and the station may be unloaded before it
    // does: a closed document no longer knows its screen.
    m_screen = nullptr;
    if (m_view) m_view->closeFrame();
}

void CScreenDoc::onSwitchScreen() {
    gscreen* chosen = m_host.selectedScreen();
    if (!chosen || chosen == m_screen) return;
    // A screen that already has a window is brought forward there, and this document keeps the
    // screen it has.
    if (gscreenWindow* window = chosen->windowRef().window()) {
        window->activate();
        return;
    }
    if (m_screen && m_view && m_screen->windowRef().window() == m_view) m_screen->detachWindow();
    setPathName(*chosen);
    if (m_view) m_view->onUpdate();
}

gregister* CScreenDoc::contextRegister(uint32_t id, uint32_t base) const {
    if (!m_screen) return nullptr;
    const size_t index = id - base;
    // The list can be shorter than the command range, so an id past its end gives null.
    return index < m_screen->contextRegisters.size() ? m_screen->contextRegisters[index].reg : nullptr;
}

bool CScreenDoc::onCommand(uint32_t id) {
    if (id == commandSwitchScreen) {
        onSwitchScreen();
        return true;
    }
    if (id == commandAcknowledgeAlarms) {
        if (m_screen) m_screen->acknowledge();
        return true;
    }
    const registerCommand* command = registerCommandOf(id);
    if (!command) return false;
    gregister* reg = contextRegister(id, command->base);
    // Still true: the id was recognised, there is just no register to act on.
    if (!reg) return true;
    switch (command->action) {
    case registerAction::dialog: m_host.runRegisterDialog(command->dialog, *reg); break;
    // Masking is posted to the work queue, not done here. The first number is the wanted state, 1
    // for masked and 0 for unmasked.
    case registerAction::mask: gworkQueue::instance().post(new grequestSetMaskedByUser(reg, 1, 0)); break;
    case registerAction::unmask: gworkQueue::instance().post(new grequestSetMaskedByUser(reg, 0, 0)); break;
    }
    return true;
}

bool CScreenDoc::onUpdateCommand(uint32_t id, platform::CommandState& state) {
    if (id == commandAcknowledgeAlarms) {
        state.enabled = false;
        if (m_screen) {
            const guserLevels user = guserLevels::of(m_screen->userRecord());
            state.enabled = user.level >= user.clearances[gclearanceLevels::acknowledge] && m_screen->canAcknowledge();
        }
        return true;
    }
    const registerCommand* command = registerCommandOf(id);
    if (!command) return false;
    // Tested against the local sign-on, whichever station the screen belongs to.
    const guserLevels user = guserLevels::of(gcurrentUser);
    // Masking needs only the first two conditions; a dialog command also needs a host that has its
    // dialog.
    state.enabled = command->offered->load() != 0 && user.level >= user.clearances[command->clearance] &&
                    (command->action != registerAction::dialog || m_host.hasRegisterDialog(command->dialog));
    return true;
}
