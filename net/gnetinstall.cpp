#include "net/gnetinstall.h"

#include "net/ghostdiscovery.h"
#include "net/gnetsources.h"
#include "net/gremoteclient.h"
#include "net/gremoteserver.h"
#include "registers/galarmtotals.h"
#include "station/gshellhooks.h"
#include "station/gstationstartup.h"

void gnetInstallKinds() {
    gstationHooks hooks = gstationHooks::installed();
    hooks.startServer = [] { gremoteServer::instance().start(); };
    hooks.attachRemoteReferences = [] { gremoteClient::instance().attachAll(); };
    // The data links start last; remote controls may run from now on.
    hooks.startDataLinks = [] {
        gremoteClient::instance().startDataLinks();
        gremoteClient::instance().enableAll();
    };
    gstationHooks::install(hooks);
    gnetInstallSources();
}

void gnetFillShellHooks(gshellHooks& hooks) {
    hooks.releaseDiscovery = [] { ghostDiscovery::start(); };
    hooks.readDiscoveryHosts = [] { ghostDiscovery::readRemembered(); };
    // The other computers hear of the close only once it is certain (the user may still
    // keep the station when its controls do not end): with the server's stop, below.
    hooks.stopServer = [] {
        gremoteServer::instance().broadcastStationClosed();
        gremoteServer::instance().stop();
    };
    // The connections of every kind end before the station's objects go: their threads
    // take their subscriptions out of the registers as they end.
    hooks.endServerConnections = [] {
        gremoteServer::instance().closeAllConnections(5000);
        gremoteServer::instance().endEveryConnection(5000);
    };
    hooks.resetStationCounts = [] {
        resetLocalAlarmCounts();
        ++gremoteClient::instance().connectionChangeCount;
    };
    hooks.reconnectRemoteStations = [] { gremoteClient::instance().startRegisteredStations(); };
    hooks.detachRemoteReferences = [] { gremoteClient::instance().detachAll(); };
    hooks.stopDataLinks = [] { gremoteClient::instance().stopDataLinks(); };
    hooks.purgeDeletedConnections = [] {
        gremoteClient::instance().purgeRemoteControls();
        gremoteClient::instance().purgeStations();
    };
    // At exit: the server's connections have gone with the station.
    auto previous = hooks.closeRemoteStations;
    hooks.closeRemoteStations = [previous] {
        if (previous) previous();
        gremoteClient::instance().closeAll();
    };
    hooks.stopDiscovery = [] { ghostDiscovery::stop(); };
}
