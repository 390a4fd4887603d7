/*
 * Turns a DEVICE line and a DRIVER block into a reader of one object's value and passes what it
 * reads to a register client. parseKeyword() fills device and block, end() registers this object
 * as a reader under the object's name and parameter values, and validate() checks that the parts
 * fit together. After that, data flows through the callbacks: they update m_record, the state
 * shared with the client, and then notify it.
 */
#include "devices/family2/gdriverref.h"

#include "devices/family2/g2driver.h"
#include "devices/family2/g2driverobject.h"
#include "devices/family2/g2serialdevice.h"
#include "devices/family2/gparametervalues.h"
#include "devices/jserialport.h"
#include "station/gkeywordids.h"
#include "station/gobjectkind.h"
#include "station/gobjectkind.h"

gdriverBinding* g2makeDriverBinding(gdriverRefClient& client) { return new gdriverRef(client); }

gdriverRef::gdriverRef(gdriverRefClient& owner) : client(owner) {}

int gdriverRef::parseKeyword(int id, const gstr& value) {
    switch (id) {
    case keywordDevice: {
        if (device != nullptr) return gstationObject::givenTwice;
        gstr portName, deviceName;
        const char* rest = nullptr;
        // A result of 2 is required here because the device name must follow; the second read must
        // give 1, so text after the device name is refused.
        if (portName.readToken(value.c_str(), &rest, 0) != 2 || portName.length() == 0) return gstationObject::badValue;
        if (deviceName.readToken(rest, nullptr, 0) != 1 || deviceName.length() == 0) return gstationObject::badValue;
        if (!gobjectKind::port().isAvailable()) return gstationObject::badValue;
        auto* port = dynamic_cast<jserialPort*>(gobjectKind::port().table.crossReference(portName, gundefinedObjects));
        if (port == nullptr) return gstationObject::badValue;
        // A failed lookup leaves device null, so a later DEVICE line is still tried instead of
        // being answered with givenTwice.
        device = dynamic_cast<g2serialDevice*>(port->findG2Device(deviceName));
        return device != nullptr ? gstationObject::accepted : gstationObject::badValue;
    }
    case keywordDriver: {
        // The test is on the block's object: until an OBJECT line has succeeded, another DRIVER
        // line replaces the driver.
        if (block.object != nullptr) return gstationObject::givenTwice;
        gstr name;
        if (name.readToken(value.c_str(), nullptr, 0) != 1 || name.length() == 0) return gstationObject::badValue;
        // A null driver is not refused here; the block's OBJECT line then answers badValue.
        block.driver = static_cast<g2driver*>(gobjectKind::g2driver().table.crossReference(name, gundefinedObjects));
        // The client gets a pointer to a member, valid only as long as this gdriverRef lives.
        client.setNestedObject(&block);
        return gstationObject::accepted;
    }
    default: return gstationObject::unknownKeyword;
    }
}

int gdriverRef::objectBlock::parseKeyword(int id, const gstr& value) {
    switch (id) {
    case keywordObject: {
        if (object != nullptr) return givenTwice;
        gstr name;
        if (driver == nullptr || name.readToken(value.c_str(), nullptr, 0) != 1 || name.length() == 0) return badValue;
        g2driverBlock* found = driver->findObject(name);
        if (found == nullptr) return badValue;
        auto* named = static_cast<g2driverObject*>(found);
        // Registers follow objects a driver publishes, never its internal ones.
        if (!named->markReferencedOutside()) return badValue;
        // Set only after the mark succeeded, so a refused object leaves the block without one and
        // its validate() returns 0.
        object = named;
        return accepted;
    }
    case keywordParameter: return greadParameterValueLine(values, value);
    default: return gstationObject::parseKeyword(id, value);
    }
}

// Does nothing while either half is missing; validate() reports that case.
void gdriverRef::end() {
    if (device == nullptr || block.object == nullptr) return;
    device->objectValues.instance(block.object->name).registerReader(*this, block.values);
}

// Not a pure check: it may set the device's driver. If one reference gives a device driver A, a
// later one naming driver B for the same device gets 0.
int gdriverRef::validate() {
    if (device == nullptr || block.object == nullptr || block.driver == nullptr) return 0;
    // A device not yet given its driver takes this one.
    if (device->driver == nullptr) device->driver = block.driver;
    if (device->driver != block.driver) return 0;
    // A valueKind of 0 skips the question to the client.
    if (block.object->valueKind != 0 && !client.acceptsType(block.object->valueKind)) return 0;
    return 1;
}

const gvalueNameMap* gdriverRef::valueNames() { return block.object != nullptr ? &block.object->valueNames : nullptr; }

void gdriverRef::attachedTo(g2objectValues& record, g2driverObjectValue* found) {
    client.setElementCount(record.object != nullptr ? record.object->elements : 1);
    cell = found;
}

// The whole record is refreshed before deliver(), since record() hands it out by reference and a
// client must not see half of an update.
void gdriverRef::valueChanged(g2driverObjectValue& from) {
    m_record.invalid = from.hasValue() ? 0 : 1;
    m_record.masked = from.isSuspended() || from.isAutoMasked() ? 1 : 0;
    m_record.number = block.object != nullptr && block.object->valueKind == g2driverObject::kindBistate
                          ? static_cast<uint32_t>(from.state())
                          : from.integer();
    std::vector<uint8_t> marks;
    from.numbers(m_record.values, marks);
    // assign() replaces the former flags, so a shorter list leaves no stale ones behind.
    m_record.rangeFlags.assign(marks.begin(), marks.end());
    client.deliver();
}

void gdriverRef::autoMasked(g2driverObjectValue&, bool masked) {
    m_record.masked = masked ? 1 : 0;
    client.setAutoMasked(masked);
}

// The last number and values stay in the record; only the invalid flag tells that they no longer
// hold.
void gdriverRef::dataLost(g2driverObjectValue&) {
    m_record.invalid = 1;
    client.setInvalid();
}
