#include "app/dialogs/gremotestationlist.h"

#include "app/controls/guitext.h"
#include "net/gremoteclient.h"
#include "screens/gscreen.h"

gremoteStationList::gremoteStationList(std::function<gscreen*()> activeScreen)
    : m_activeScreen(std::move(activeScreen)) {}

std::vector<gknownStations::station> gremoteStationList::remoteStations() {
    std::vector<station> list;
    // A connection left out of the client's list stays alive until no reference holds it,
    // and only this thread purges it: the pointers outlive the copy of the list.
    for (const auto& c : gremoteClient::instance().stations()) {
        if (c->state() == gremoteConnection::closing) continue;
        list.push_back({gui::stationName(c->stationName), c.get()});
    }
    return list;
}

gstationConnection* gremoteStationList::activeStation() {
    gscreen* screen = m_activeScreen ? m_activeScreen() : nullptr;
    gscreenConnection* screens = screen ? screen->connection() : nullptr;
    return screens ? connectionOf(*screens) : nullptr;
}

gscreenConnection* gremoteStationList::screensOf(gstationConnection& connection) {
    return dynamic_cast<gremoteConnection*>(&connection);
}

gremoteConnection* gremoteStationList::connectionOf(gscreenConnection& screens) {
    return dynamic_cast<gremoteConnection*>(&screens);
}

gstr gremoteStationList::stationName(gscreenConnection& screens) {
    gstr name;
    if (gremoteConnection* c = connectionOf(screens)) name.assignFrom(c->stationName);
    return name;
}
