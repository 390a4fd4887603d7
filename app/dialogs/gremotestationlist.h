// The remote stations as this program's windows offer them: the station choosers of New
// Screen and Sign On list the station connections of the remote client, each as the target
// of a station reference, and a remote screen's window finds its station's connection and
// name through its screens.
#pragma once

#include <functional>

#include "app/dialogs/cstationcombobox.h"
#include "foundation/gstr.h"

class gremoteConnection;
class gscreen;

class gremoteStationList : public gknownStations {
public:
    // activeScreen: the screen of the active screen window, or null.
    explicit gremoteStationList(std::function<gscreen*()> activeScreen = {});

    // Every station connection of the client that is not closing, in the client's order.
    std::vector<station> remoteStations() override;
    gstationConnection* activeStation() override;
    gscreenConnection* screensOf(gstationConnection& connection) override;

    // The station connection that received the screens; null for screens of another kind.
    static gremoteConnection* connectionOf(gscreenConnection& screens);
    // The connection's station name; empty for screens of another kind.
    static gstr stationName(gscreenConnection& screens);

private:
    std::function<gscreen*()> m_activeScreen;
};
