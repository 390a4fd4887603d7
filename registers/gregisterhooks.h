// What a register tells the rest of the system, and through what. Screens, programs,
// networking and the shell implement these small interfaces; the services among them are
// installed through gregisterServices (registers/gregisterservices.h).
#pragma once

#include <atomic>
#include <cstdint>

#include "foundation/gmutex.h"
#include "foundation/gqueue.h"
#include "foundation/gstr.h"

class gdataLinkOutput;
class gdatabaseObject;
class gregister;
class gstationObject;
class gstream;

// --- screens

// An indicator that shows a register. It links its own node into the register's list
// and unlinks it before it goes.
class gregisterListener {
public:
    virtual ~gregisterListener() = default;
    // The register's state changed (argument 1): redraw.
    virtual void stateChanged(int argument) = 0;
    // The register's shown name changed: redraw the name.
    virtual void refresh() = 0;
    // Joins (1) or leaves (0) the blink list.
    virtual void setBlinking(int on) = 0;
    // Puts the indicator's screen on (1) or takes it off (0) the list of screens with
    // unacknowledged alarms.
    virtual void setAlarmPending(int pending) = 0;
};

struct gregisterListenerNode {
    gregisterListenerNode* next = nullptr;
    gregisterListener* listener = nullptr;
    int32_t noBlink = 0;  // the indicator never blinks for this register
};

// The indicator that shows the register's name as text.
class gregisterTextIndicator {
public:
    virtual ~gregisterTextIndicator() = default;
    virtual void refreshText() = 0;
};

// --- summaries

// A summary that the register is a member of.
// Why a summary is computed again: a state change of a member, a member's condition that
// was set, or a member's value that changed without a change of condition.
enum class gsummaryReason { stateChanged, conditionSet, valueChanged };

class gregisterSummaryInterface {
public:
    virtual ~gregisterSummaryInterface() = default;
    // The register whose value the summary computes.
    virtual gregister& summaryRegister() = 0;
    // Re-evaluates after a member's change.
    virtual void evaluate(gregister& member, gsummaryReason reason) = 0;
    // One unmasked member more, or one less.
    virtual void addUnmaskedRegister() = 0;
    virtual void removeUnmaskedRegister() = 0;
    // A member in alarm was acknowledged.
    virtual void memberAcknowledged(gregister& member) = 0;
};

// --- networking

// A local status source that follows a register of a remote station.
class gregisterStatusNode {
public:
    virtual ~gregisterStatusNode() = default;
    // The local register the node sets.
    virtual gregister& statusRegister() = 0;
    virtual void update(int present, int presentNotActive, int invalid, int masked, int raise) = 0;

    gregisterStatusNode* nextStatusNode = nullptr;
};

// The remote station a mirrored register belongs to.
class gregisterRemoteStation {
public:
    virtual ~gregisterRemoteStation() = default;
    // Keeps the remote station's counts of present and active alarms.
    virtual void countAlarmChange(int presentBefore, int activeBefore, int presentAfter, int activeAfter) = 0;
    // A received change of the register's state, for its status nodes. The nodes are
    // attached and detached in other threads than the one that receives: a station that
    // lets them do so takes their lock here. The default posts without a lock.
    virtual void statusChanged(gregister& reg, int raise);
};

// A connection of this station's server, as the registers write to it.
class gregisterClientConnection {
public:
    enum : int { closed = 0, running = 1, dataLink = -1 };

    virtual ~gregisterClientConnection() = default;
    virtual gmutexHandle& connectionMutex() = 0;
    virtual gstream& connectionStream() = 0;
    virtual int connectionState() = 0;
    // Marks the connection closed and closes its socket (a write to it failed).
    virtual void closeConnection() = 0;
};

// The server's list of client connections.
class gregisterClientList {
public:
    virtual ~gregisterClientList() = default;
    virtual gmutexHandle& listMutex() = 0;
    // Read under the list mutex.
    virtual int32_t connectionCount() = 0;
    virtual gregisterClientConnection* connectionAt(int32_t index) = 0;
    // 0 when every listed connection is a data link, which hears no register messages: a
    // broadcast then takes no lock. Read without the list mutex.
    virtual int anyListedBesideDataLinks() { return 1; }
};

// The installed list, or null.
gregisterClientList* gregisterClients();

// A data link's subscription to one register, entered in the register's subscribers
// (gregister::addSubscription) by the data-link side, which owns it.
class gregisterSubscription : public gqueueObject {
public:
    gregisterSubscription(gregisterClientConnection* connection, gregister* subscribed,
                          gdataLinkOutput* output = nullptr)
        : connection(connection), subscribedRegister(subscribed), output(output) {}

    gregisterClientConnection* connection;
    gregister* subscribedRegister;
    // Where the register's changes go (registers/gdatalinkoutput.h), kept by the data-link
    // side as long as the subscription; null: each change is written to the connection at once.
    gdataLinkOutput* output;
};

// --- programs

class gregisterProgramServices {
public:
    virtual ~gregisterProgramServices() = default;
    // A new inline program block (its PROGRAM and ARGUMENT lines up to its END), or null.
    virtual gstationObject* createInlineProgram() = 0;
    // Whether event tasks may start now (not while the station closes).
    virtual int canStart() = 0;
    // Starts the program as an event task whose register is reg: the PROGRAM bound by name,
    // or else the inline block.
    virtual void startEventTask(gregister& reg, gdatabaseObject* program, gstationObject* inlineBlock) = 0;
};

// The installed services, or null.
gregisterProgramServices* gregisterPrograms();

// --- the shell

// Set for a new alarm; the blink thread sounds the alarm while it is set and objects
// blink, and a key press clears it.
extern std::atomic<int> galarmSoundFlag;
// The "ActivateOnAlarm" preference: a new alarm brings the main window forward.
extern std::atomic<int> gactivateOnAlarm;
// How the shell asks the main window to come forward (gregisterServices).
using gactivateMainWindowFunction = void (*)();
// Asks the main window to come forward, when the shell installed how.
void postActivateOnAlarm();

// Station flags set when registers end and never cleared while the program runs; the
// screens and the shell offer their mask, configure and response-time commands by them.
extern std::atomic<int> ganyRegisterMaskable;
extern std::atomic<int> ganyRegisterPersistent;
extern std::atomic<int> ganyResponseTimeSettable;
