/*
 * Reads the settings of a timeout source and attaches it to what it watches. A device line names
 * port and device together, while the driver and port lines may come in either order, with the
 * driver's name kept until the port is known. Once reading is done, end() registers the source
 * with its device, or with the port when no device was named.
 */
#include "devices/gtimeoutsource.h"

#include "registers/gregister.h"
#include "station/gkeywordids.h"
#include "station/gobjectkind.h"

namespace {

gbistateSourceBase* makeTimeoutSource(gbistateSupplement* owner) { return new gtimeoutSource(owner); }

// The station's port of that name, made as a forward reference when it is not defined yet.
jserialPort* stationPort(const gstr& name) {
    if (!gobjectKind::port().isAvailable()) return nullptr;
    // The cast gives null when the object found under that name is not a jserialPort, and callers
    // answer that with badValue.
    return dynamic_cast<jserialPort*>(gobjectKind::port().table.crossReference(name, gundefinedObjects));
}

// One name that ends the value.
bool readName(const gstr& value, gstr& name) {
    // The value must hold exactly one name; readDevice expects 2 from the same call where a second
    // name has to follow.
    return name.readToken(value.c_str(), nullptr, 0) == 1 && name.length() > 0;
}

}  // namespace

void ginstallTimeoutSourceKind() { gbistateSourceBase::installKind(keywordTimeout, &makeTimeoutSource); }

int gtimeoutSource::parseKeyword(int id, const gstr& value) {
    switch (id) {
    case keywordDevice: return readDevice(gdriverFamily::first, value);
    case keywordG2device: return readDevice(gdriverFamily::second, value);
    case keywordDriver: return readDriver(value);
    case keywordPort: return readPort(value);
    default: return gbistateSourceBase::parseKeyword(id, value);
    }
}

int gtimeoutSource::readDevice(gdriverFamily family, const gstr& value) {
    // The port doubles as the mark that a device or port line was already accepted.
    if (port != nullptr) return givenTwice;
    gstr portName, deviceName;
    const char* rest = nullptr;
    if (portName.readToken(value.c_str(), &rest, 0) != 2 || portName.length() == 0) return badValue;
    if (deviceName.readToken(rest, nullptr, 0) != 1 || deviceName.length() == 0) return badValue;
    jserialPort* named = stationPort(portName);
    if (named == nullptr) return badValue;
    gdriver* found = named->findDevice(family, deviceName);
    if (found == nullptr) return badValue;
    // Both members are set only after every lookup succeeded, so a bad value leaves the source
    // unchanged.
    port = named;
    device = found;
    return accepted;
}

int gtimeoutSource::readDriver(const gstr& value) {
    if (m_driverGiven) return givenTwice;
    gstr name;
    if (!readName(value, name)) return badValue;
    // With the port known, the name is looked up among its devices at once.
    if (port != nullptr) {
        gdriver* found = port->findDevice(name);
        if (found == nullptr) return badValue;
        device = found;
    } else {
        // Without a port the name stands for the station's driver of that name, until a
        // PORT line names the port whose device it is.
        if (!gobjectKind::driver().isAvailable()) return badValue;
        gobjectKind::driver().table.crossReference(name, gundefinedObjects);
        m_driverName.take(name);
    }
    m_driverGiven = true;
    return accepted;
}

int gtimeoutSource::readPort(const gstr& value) {
    if (port != nullptr) return givenTwice;
    gstr name;
    if (!readName(value, name)) return badValue;
    jserialPort* named = stationPort(name);
    if (named == nullptr) return badValue;
    // A driver line came first: its name is now searched on this port, and if it is missing there
    // the port is refused and stays unset.
    if (m_driverName.length() > 0) {
        gdriver* found = named->findDevice(m_driverName);
        if (found == nullptr) return badValue;
        device = found;
    }
    port = named;
    return accepted;
}

void gtimeoutSource::end() {
    // The device goes first, because a source that has one usually has a port too and is to be
    // registered once.
    if (device != nullptr) {
        device->addStateNode(*this);
    } else if (port != nullptr) {
        port->addStateSource(*this);
    }
}

void gtimeoutSource::setAutoMasked(bool masked) { supplement->reg.setAutoMasked(masked); }
