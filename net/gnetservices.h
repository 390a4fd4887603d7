// What networking needs from the other subsystems, installed as one structure: the screens'
// part of the station body (the screen stream), the running of controls for other
// computers (the SCL tasks), and the devices' report of disabled devices. Each is optional:
// without the screens the body carries no screens; without the control runner no control
// is started for another computer (requests are answered as the station's state allows).
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/gservices.h"
#include "foundation/gstr.h"

class gprogramReference;
class gstream;
class gremoteServerConnection;
class gremoteClientShell;
namespace platform {
class Waitable;
}

// The screens of the local station as the station body carries them.
class gnetScreenWriter {
public:
    virtual ~gnetScreenWriter() = default;
    // Every screen of the station in the screen table's order, each in its screen stream
    // (a LOCAL screen writes nothing). Called without the station mutex.
    virtual void writeScreens(gstream& stream) = 0;
    // The items the screen streams carry, for the transfer's progress count.
    virtual uint32_t countScreenItems() = 0;
};

// Runs the station's programs as controls for other computers. A task started here holds
// one count of the connection's use counter and gives it back (releaseUse) when it ends.
class gnetControlRunner {
public:
    virtual ~gnetControlRunner() = default;
    // Whether controls may start now (not while the station stops them).
    virtual int canStart() = 0;
    // Set while the station stops its controls: a control's wait for an answer from another
    // computer then ends, answered as cancelled. Null (the default): such waits end only
    // with their answer or their connection.
    virtual platform::Waitable* stopSignal() { return nullptr; }
    // A control for code 22 or a kind-3 connection: the program (with its arguments) runs
    // with the remote computer as its user interface; it reports 31, 32 or 85 with the id.
    virtual void startRemoteTask(const gprogramReference& program, gremoteServerConnection& connection,
                                 int32_t requestId, const gstr& parentName, int allowDialogs) = 0;
    // A legacy request's control, with the request's argument strings.
    virtual void startLegacyTask(const gprogramReference& program, gremoteServerConnection& connection,
                                 int32_t requestId, std::vector<gstr> arguments) = 0;
};

struct gnetServices {
    gnetScreenWriter* screens = nullptr;
    gnetControlRunner* controls = nullptr;
    // What the connections to remote stations show and sound; without it nothing is shown
    // and authentication is cancelled.
    gremoteClientShell* client = nullptr;
    // Log events (code 12) for the disabled devices, to a new main connection.
    void (*reportDisabledDevices)(gstream& stream) = nullptr;

    static void install(const gnetServices& services);
    static gnetServices installed();
    void listMissing(gmissingServices& out) const;
};
