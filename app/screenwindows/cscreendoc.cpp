/*
 * Binds a screen window to one screen at a time and keeps a process-wide list of live documents,
 * which the constructor joins and the destructor leaves. Commands enter through onCommand, which
 * handles switching and acknowledging itself and hands other ids to the register commands;
 * onUpdateCommand answers whether a command is enabled. A switch detaches the old screen, rebinds
 * with setPathName and then has the view update itself from the new binding.
 */
#include "app/screenwindows/cscreendoc.h"

#include <algorithm>

#include "app/controls/guitext.h"
#include "app/screenwindows/cscreenview.h"
#include "app/screenwindows/gscreenviewhost.h"
#include "app/screenwindows/screencontextmenu.h"
#include "resources/stringids.h"
#include "screens/gscreen.h"

namespace {

std::vector<CScreenDoc*>& documents() {
    static std::vector<CScreenDoc*> list;
    return list;
}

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
    const QString name = gui::latin1(screen.title.isNull() ? screen.name : screen.title);
    m_title =
        connection ? gui::stationName(m_host.remoteStationName(*connection)) + QStringLiteral(" - ") + name : name;
}

void CScreenDoc::closeDocument() {
    if (m_closed) return;
    // Set before the calls below, so a nested closeDocument returns at once.
    m_closed = true;
    // Detach only while the screen still names this view as its window; another window's
    // attachment must stay.
    if (m_screen && m_view && m_screen->windowRef().window() == m_view) m_screen->detachWindow();
    // The frame goes later, from the event loop, and the station may be unloaded before it
    // does: a closed document no longer knows its screen.
    m_screen = nullptr;
    if (m_view) m_view->closeFrame();
}

void CScreenDoc::onSwitchScreen() {
    gscreen* chosen = m_host.selectedScreen();
    if (!chosen || chosen == m_screen) return;
    if (gscreenWindow* window = chosen->windowRef().window()) {
        window->activate();
        return;
    }
    // This must come before setPathName, which overwrites m_screen and would leave the old screen
    // attached to this view.
    if (m_screen && m_view && m_screen->windowRef().window() == m_view) m_screen->detachWindow();
    setPathName(*chosen);
    if (m_view) m_view->onUpdate();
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
    return grunRegisterCommand(id, m_screen, m_host);
}

bool CScreenDoc::onUpdateCommand(uint32_t id, platform::CommandState& state) {
    if (id == commandAcknowledgeAlarms) {
        state.enabled = m_screen && gmayAcknowledge(*m_screen);
        return true;
    }
    return gregisterCommandState(id, state, m_host);
}
