/*
 * Implements the buttons that open a screen, here or at a named station, and those that run a
 * program, here or at the station their screen came from. Controls are filled from keywords or
 * from a peer's stream. A program button is marked running and redrawn when pressed, and the mark
 * is cleared when the run ends or could not be started. Program controls also sit in numbered
 * queues from construction to destruction: local ones under the queue's own mutex, remote ones
 * under their connection's mutex.
 */
#include "screens/gindcontrols.h"

#include <mutex>

#include "foundation/fsocketerror.h"
#include "foundation/gstream.h"
#include "foundation/guiservices.h"
#include "resources/stringids.h"
#include "screens/gscreen.h"
#include "security/gclearancelevels.h"
#include "station/gkeyword.h"
#include "station/gobjectkind.h"

namespace {

constexpr uint32_t messageNoStation = stringStationDoesNotExist;
constexpr uint32_t messageStationDown = stringStationConnectionDown;
constexpr uint32_t messageNoScreen = stringStationHasNoScreen;

void showMessage(uint32_t id, uint32_t icon, const gstr& a, const gstr& b = gstr::emptyString) {
    gstr format, text;
    format.loadString(id);
    text.substitute(format, a, b);
    guiMessageBox(text, gmbOk | icon);
}

int readName(const gstr& value, gstr& name, bool emptyAllowed) {
    // A null name means "not given yet". The name is changed only on success, and only the first
    // token of the value is used; SCREEN controls are stricter and refuse a list.
    if (!name.isNull()) return gstationObject::givenTwice;
    gstr item;
    const char* after = nullptr;
    if (item.readToken(value.c_str(), &after, 0) == 0) return gstationObject::badValue;
    if (!emptyAllowed && item.length() == 0) return gstationObject::badValue;
    name.take(item);
    return gstationObject::accepted;
}

// The id's four bytes, least significant first, as older peers carry it.
gstr oldFormOf(int32_t id) {
    // Shifting an unsigned value keeps negative ids well defined. Id 0x01020304 gives the bytes 04
    // 03 02 01.
    const uint32_t u = static_cast<uint32_t>(id);
    const char bytes[4] = {char(u & 0xFF), char((u >> 8) & 0xFF), char((u >> 16) & 0xFF), char((u >> 24) & 0xFF)};
    // The length is passed because small ids contain zero bytes: id 10 is 0A 00 00 00, which would
    // otherwise end after one byte.
    return gstr(bytes, 4);
}

void redrawButton(gindControl& control) {
    // The button repaints itself when the screen's window redraws its area.
    gwindowRef& window = control.screen->windowRef();
    grect shifted;
    // The control's bounds share the screen's coordinates, so the screen's top-left corner is
    // subtracted to get window coordinates.
    control.bounds.offset(shifted, -control.screen->bounds.x1, -control.screen->bounds.y1);
    if (!control.bounds.isEmpty()) window.redrawRect(shifted);
}

}  // namespace

int gprogramControlAllowed(int showAlways, const guserLevels& user) {
    // Showing always waives only the clearance check. Both kinds of program control go on to the
    // base class's canOperate(), which can still refuse.
    if (!showAlways && !user.may(gclearanceLevels::control)) return 0;
    return 1;
}

// --- SCREEN

int gindScreenControl::parseKeyword(int id, const gstr& value) {
    if (id != keywordScreen) return gindControl::parseKeyword(id, value);
    // The resolved target doubles as the mark that SCREEN was given.
    if (target) return givenTwice;
    gstr name;
    const char* after = nullptr;
    // Exactly one name: a list (a comma and more) would open only its first screen.
    if (name.readToken(value.c_str(), &after, 0) != 1) return badValue;
    target = static_cast<gscreen*>(localScreenTable().crossReference(name, gundefinedObjects));
    return target ? accepted : badValue;
}

void gindScreenControl::activate() {
    if (target) target->show();
}

void gindScreenControl::transmit(gstream& stream) {
    // Such a control writes nothing at all, not even its type byte, so one control does not always
    // mean one record in the stream.
    if (!target || target->localFlag != 0) return;
    stream.writeByte(gscreenControlType::screen);
    transmitState(stream);
    target->name.writeTo(stream);
}

void gindScreenControl::receive(gstream& stream) {
    receiveState(stream);
    gstr name;
    name.readFrom(stream);
    // Refused before any table is touched, since a null name cannot refer to a screen.
    if (name.isNull()) throw fsocketError(fsocketError::protocolError);
    gscreenConnection* station = screen->connection();
    if (!station) {
        int32_t uncounted = 0;  // only received screens read controls: nothing to count for
        target = static_cast<gscreen*>(localScreenTable().crossReference(name, uncounted));
        return;
    }
    // A target that arrives later in the transfer is found then; one that never does fails
    // the transfer through the station's count.
    std::lock_guard<std::recursive_mutex> hold(station->connectionMutex());
    target = static_cast<gscreen*>(station->screens().crossReference(name, station->undefinedNames()));
}

// --- NETWORK

int gindNetworkControl::parseKeyword(int id, const gstr& value) {
    // Both names are only stored here and are resolved at each activation, so the station and the
    // screen need not exist when the control is loaded.
    if (id == keywordScreen) return readName(value, screenName, false);
    if (id == keywordStation) return readName(value, stationName, false);
    return gindControl::parseKeyword(id, value);
}

void gindNetworkControl::activate() {
    gscreenStations* stations = gscreenServices::installed().stations;
    // With no station service installed, the user gets the same message as for an unknown station.
    gscreenConnection* station = stations ? stations->find(stationName) : nullptr;
    if (!station) {
        showMessage(messageNoStation, gmbIconError, stationName);
        return;
    }
    // Only the state and the look-up happen under the connection's mutex; the messages
    // and the screen come after it.
    bool connected = false;
    gscreen* found = nullptr;
    {
        std::lock_guard<std::recursive_mutex> hold(station->connectionMutex());
        // Kept apart from found because a null screen alone could mean either a connection that is
        // down or a name the station lacks, and each has its own message.
        connected = station->isConnected();
        if (connected) found = static_cast<gscreen*>(station->screens().find(screenName));
    }
    if (!connected) {
        showMessage(messageStationDown, gmbIconExclamation, stationName);
        return;
    }
    if (!found) {
        showMessage(messageNoScreen, gmbIconError, stationName, screenName);
        return;
    }
    found->show();
}

// --- PROGRAM

gqueue& gprogramControls() {
    static gqueue* const queue = new gqueue;  // outlives every control
    return *queue;
}

gindProgramControl::gindProgramControl(gscreen* owner) : gindControl(owner) {
    // Set before queueing, so whoever walks the queue under its mutex finds a link that already
    // leads to its control.
    link.control = this;
    gmutexLock hold(gprogramControls().mutex, gtimeout::infinite);
    link.queueNumbered(gprogramControls());
}

gindProgramControl::~gindProgramControl() {
    // The destructor body runs before the members are destroyed, so the link leaves the queue
    // while the control is still whole.
    gmutexLock hold(gprogramControls().mutex, gtimeout::infinite);
    link.unqueue();
}

int gindProgramControl::parseKeyword(int id, const gstr& value) {
    if (id != keywordProgram) return gindControl::parseKeyword(id, value);
    // An empty value opens a program block written inside the control; any other value names a
    // program defined elsewhere.
    if (value.length() == 0) return program.openInline(*this);
    return program.bindByName(value);
}

int gindProgramControl::canOperate(const guserLevels& user) {
    gscreenPrograms* programs = gscreenServices::installed().programs;
    // Without a program service or a bound program this is 0, and the user then needs the control
    // clearance.
    const int always = programs && program.isBound() ? programs->showsAlways(program.program, program.inlineBlock.get()) : 0;
    if (!gprogramControlAllowed(always, user)) return 0;
    return gindControl::canOperate(user);
}

void gindProgramControl::press() {
    gscreenPrograms* programs = gscreenServices::installed().programs;
    if (!programs) return;
    // Has to come before the start: the program's thread may report its end before
    // startControlProgram() returns, and a later store of 1 would overwrite that 0 and leave the
    // button running for good.
    running.store(1);
    redrawButton(*this);
    // The program's thread reports its end; the screen outlives the station's programs.
    const int started = programs->startControlProgram(program.program, program.inlineBlock.get(), [this] {
        running.store(0);
        redrawButton(*this);
    });
    // When nothing was started, the mark set above is taken back here.
    if (!started) {
        running.store(0);
        redrawButton(*this);
    }
}

void gindProgramControl::transmit(gstream& stream) {
    stream.writeByte(gscreenControlType::program);
    transmitState(stream);
    // The peer's version decides the form of the id: an integer, or a string of four bytes for
    // older peers. The remote control's receive() makes the same test, so the two must change
    // together.
    if (stream.peerVersion() >= gpeerSince::integerControlIds) {
        stream.writeInt32(controlId());
    } else {
        oldFormOf(controlId()).writeTo(stream);
    }
    gscreenPrograms* programs = gscreenServices::installed().programs;
    const int always = programs && program.isBound() ? programs->showsAlways(program.program, program.inlineBlock.get()) : 0;
    stream.writeByte(always ? 1 : 0);
}

// --- remote program controls

gindRemoteProgramControl::gindRemoteProgramControl(gscreen* owner) : gindControl(owner) {
    link.control = this;
    // Without a connection there is no queue to join, and the destructor makes the same test
    // before it unqueues.
    if (gscreenConnection* station = owner->connection()) {
        std::lock_guard<std::recursive_mutex> hold(station->connectionMutex());
        link.queueNumbered(station->remotePrograms());
    }
}

gindRemoteProgramControl::~gindRemoteProgramControl() {
    if (gscreenConnection* station = screen->connection()) {
        std::lock_guard<std::recursive_mutex> hold(station->connectionMutex());
        link.unqueue();
    }
}

int gindRemoteProgramControl::canOperate(const guserLevels& user) {
    if (!gprogramControlAllowed(showAlways, user)) return 0;
    return gindControl::canOperate(user);
}

void gindRemoteProgramControl::press() {
    // Only marks the button; the request itself goes out in activate(), unlike the local control,
    // whose press() starts the program.
    running.store(1);
    redrawButton(*this);
}

void gindRemoteProgramControl::activate() {
    // A request that cannot go out (the connection is down) leaves nothing running.
    gscreenConnection* station = screen->connection();
    // The request carries the link's queue number along with the id in both its forms. A missing
    // station and a failed send end the same way.
    if (!station || !station->sendRunRequest(link.number, controlId, oldControlId)) runEnded();
}

void gindRemoteProgramControl::runEnded() {
    running.store(0);
    redrawButton(*this);
}

void gindRemoteProgramControl::transmit(gstream& stream) {
    stream.writeByte(gscreenControlType::program);
    transmitState(stream);
    // Same layout as the local program control writes. For an older peer, an id that came in as
    // four bytes goes out again unchanged; without one, the bytes are made from controlId.
    if (stream.peerVersion() >= gpeerSince::integerControlIds) {
        stream.writeInt32(controlId);
    } else {
        (oldControlId.isNull() ? oldFormOf(controlId) : gstr(oldControlId.data(), oldControlId.length())).writeTo(stream);
    }
    stream.writeByte(showAlways ? 1 : 0);
}

void gindRemoteProgramControl::receive(gstream& stream) {
    receiveState(stream);
    if (stream.peerVersion() >= gpeerSince::integerControlIds) {
        stream.readInt32(controlId);
    } else {
        oldControlId.readFrom(stream);
        constexpr int32_t oldIdLength = 4;
        // An old id is exactly four bytes; any other length, shorter or longer, ends the transfer
        // as a protocol error.
        if (oldControlId.length() != oldIdLength) throw fsocketError(fsocketError::protocolError);
    }
    uint8_t byte = 0;
    showAlways = stream.readByte(byte) != 0 ? 1 : 0;
}
