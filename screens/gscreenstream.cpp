// The screen as the station body carries it: written for a peer's version, read back into
// a screen bound to the connection it came from.
#include <mutex>

#include "foundation/fsocketerror.h"
#include "foundation/gstream.h"
#include "screens/gscreen.h"
#include "station/gobjectkind.h"

namespace {

// The byte that ends the objects, and then the controls.
constexpr uint8_t endOfList = 0;

[[noreturn]] void protocolError() { throw fsocketError(fsocketError::protocolError); }

uint8_t flagByte(int32_t flag) { return flag != 0 ? 1 : 0; }

int32_t readFlag(gstream& stream) {
    uint8_t byte = 0;
    return stream.readByte(byte) != 0 ? 1 : 0;
}

}  // namespace

void gscreen::transmit(gstream& stream) {
    if (localFlag != 0) return;
    stream.writeByte(gstationItem::screen);
    name.writeTo(stream);
    title.writeTo(stream);
    bounds.write(stream);
    background.write(stream);
    stream.writeByte(flagByte(showFlag));
    stream.writeByte(flagByte(inMenu));
    // Each class leaves out what the peer's version does not know.
    for (gindObject* o = firstObject; o; o = o->nextObject) {
        if (o->isTransmitted()) o->transmit(stream);
    }
    stream.writeByte(endOfList);
    for (gindControl* c = controls; c; c = c->nextControl) {
        if (c->isTransmitted()) c->transmit(stream);
    }
    stream.writeByte(endOfList);
}

int32_t gscreen::countTransmittedItems() {
    if (localFlag != 0) return 0;
    int32_t count = 0;
    for (gindObject* o = firstObject; o; o = o->nextObject) count += o->isTransmitted() ? 1 : 0;
    for (gindControl* c = controls; c; c = c->nextControl) count += c->isTransmitted() ? 1 : 0;
    return count;
}

void gscreen::appendControl(gindControl* control) {
    gindControl** at = &controls;
    while (*at) at = &(*at)->nextControl;
    control->nextControl = nullptr;
    *at = control;
}

void gscreen::receive(gstream& stream) {
    localFlag = 0;
    title.readFrom(stream);
    bounds.read(stream);
    background.read(stream);
    showFlag = readFlag(stream);
    inMenu = readFlag(stream);
    uint8_t type = 0;
    while (stream.readByte(type) != endOfList) {
        gindObject* object = gscreenMakeObjectByType(*this, type, stream);
        if (!object) protocolError();
        // The screen owns the object before its state is read: a failure keeps what came.
        if (gindIndicator* indicator = object->asIndicator()) addIndicator(indicator);
        addObject(object);
        object->receive(stream);
        if (m_connection) m_connection->itemReceived();
    }
    while (stream.readByte(type) != endOfList) {
        gindControl* control = gscreenMakeControlByType(*this, type);
        if (!control) protocolError();
        appendControl(control);
        control->receive(stream);
        if (m_connection) m_connection->itemReceived();
    }
}

gscreen& gscreenReceiveItem(gstream& stream, gscreenConnection& station) {
    gstr name;
    name.readFrom(stream);
    if (name.isNull() || name.length() == 0) protocolError();
    gscreen* screen = nullptr;
    {
        std::lock_guard<std::recursive_mutex> hold(station.connectionMutex());
        int32_t& undefined = station.undefinedNames();
        // A placeholder made earlier (for a SCREEN switch) is defined now; a new screen is
        // counted by the table and defined at once, leaving the count as it was.
        --undefined;
        screen = static_cast<gscreen*>(station.screens().crossReference(name, undefined));
        if (screen->defined) {
            ++undefined;
            protocolError();
        }
        screen->defined = 1;
    }
    screen->setConnection(&station);
    screen->receive(stream);
    return *screen;
}
