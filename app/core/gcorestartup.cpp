#include "app/core/gcorestartup.h"

#include "app/core/gremoterunner.h"
#include "app/core/gscreenbodywriter.h"

#include "devices/family2/gdriverref.h"
#include "devices/jserialport.h"
#include "foundation/gstr.h"
#include "foundation/plog.h"
#include "net/gnetinstall.h"
#include "net/gremoteserver.h"
#include "net/gremotetasks.h"
#include "programs/gstationprograms.h"
#include "resources/stringids.h"
#include "uplink/guplinkinstall.h"
#include "screens/gscreen.h"
#include "station/gkeyword.h"

namespace {

// A fault of this program's set-up, not an event of the station: it stays off the printer
// and away from other computers.
void logMissing(const char* name) {
    gstr format, text;
    format.loadString(stringServiceMissing);
    text.substitute(format, gstr(name));
    plog::write(text, plog::kindPlain, plog::window::shown, plog::reach::local);
}

// The station's server as programs start and stop it.
class stationNetworkServer : public sclNetworkServer {
public:
    void start() override { gremoteServer::instance().start(); }
    void stop() override { gremoteServer::instance().stop(); }
    bool isRunning() override { return gremoteServer::instance().isRunning() != 0; }
};

}  // namespace

gmissingServices gstartCore(const gcoreServices& given) {
    // The station's programs serve every subsystem that starts or runs programs.
    gcoreServices services = given;
    gstationPrograms& programs = gstationPrograms::instance();
    if (!services.registers.programs) services.registers.programs = &programs;
    if (!services.registers.summaryPrograms) services.registers.summaryPrograms = &programs;
    if (!services.devices.programs) services.devices.programs = &programs;
    if (!services.devices.responsePrograms) services.devices.responsePrograms = &programs;
    if (!services.devices.driverPrograms) services.devices.driverPrograms = &programs;
    if (!services.screens.programs) services.screens.programs = &programs;
    if (!services.scl.programs) services.scl.programs = &programs;
    static stationNetworkServer networkServer;
    if (!services.scl.network) services.scl.network = &networkServer;
    // The station server's connections follow the registers' changes and hear who signs on.
    if (!services.registers.clients) services.registers.clients = &gremoteServer::instance();
    if (!services.security.peers) services.security.peers = &gremoteServer::instance();
    // A sign-off below the diagnostics clearance closes the ports' diagnostics windows.
    if (!services.security.closePortDiagnostics) services.security.closePortDiagnostics = &closeAllPortDiagnostics;

    // 1. The foundation first: from here on message boxes and log lines reach the user.
    gfoundationServices::install(services.foundation);

    // 2. The station layer: the station-file words (which the foundation's keyword
    //    parsers look up), the station's own kinds, the pictures and the loading window.
    stationKeywordTable();
    gstationInstallKinds();
    gstationServices::install(services.station);

    // 3. The registers: the register kinds are station kinds, and their start-up steps
    //    join the station's. Device communication provides the DEVICE binding of the
    //    registers that follow the objects of second-family devices.
    gregisterInstallKinds();
    gregisterServices registers = services.registers;
    if (registers.driverBinding == nullptr) registers.driverBinding = &g2makeDriverBinding;
    gregisterServices::install(registers);

    // 4. Device communication: its response-fed value sources extend the register
    //    classes, so it comes after the registers.
    gdevicesInstallKinds();
    gdeviceServices::install(services.devices);

    // 5. The users and sign-on.
    gsecurityServices::install(services.security);

    // 6. The screens' model: its kinds, its steps of a start-up, and what it offers the
    //    foundation and the station layer (the flush of redrawn rectangles, the pictures'
    //    look-up), on top of what was installed above.
    gscreenInstallKinds();
    gscreenServices::install(services.screens);

    // 7. The scripting side: the PROGRAM kind, the station's program steps, and what the
    //    programs show the user.
    gprogramsInstall();
    gsclServices scl = services.scl;
    if (scl.remote == nullptr) scl.remote = &gremoteRunner::instance();
    gsclServices::install(scl);
    // The uplink's REQUEST kind and its step of a station's start-up.
    guplinkInstall();

    // 8. Networking: the server's step of a station's start-up, and what it needs of the
    //    screens and the scripting side. The station body carries the local screens in
    //    their screen streams, and a computer that connects is told the disabled devices.
    gnetInstallKinds();
    gnetServices net = services.net;
    if (net.screens == nullptr) net.screens = &gscreenBodyWriter::instance();
    if (net.controls == nullptr) net.controls = &gremoteTaskRunner::instance();
    if (net.reportDisabledDevices == nullptr) net.reportDisabledDevices = &sendDisabledDevices;
    gnetServices::install(net);

    gmissingServices missing;
    services.foundation.listMissing(missing);
    services.station.listMissing(missing);
    services.registers.listMissing(missing);
    services.devices.listMissing(missing);
    services.security.listMissing(missing);
    services.screens.listMissing(missing);
    services.scl.listMissing(missing);
    services.net.listMissing(missing);
    for (const char* name : missing) logMissing(name);
    return missing;
}
