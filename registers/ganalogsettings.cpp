// The analog supplement's operator settings (limits, calibration, units, decimals) and what
// it sends to and takes from remote computers: the element count, the values, the units
// and decimals, and the indicator range of SETINDRANGE.
#include <stdexcept>

#include "foundation/fsocketerror.h"
#include "foundation/gstream.h"
#include "foundation/gworkqueue.h"
#include "registers/ganalogsupplement.h"
#include "registers/gregister.h"
#include "registers/gregisterdata.h"

namespace {

enum : int { codeUnits = 79, codeDecimals = 80, codeSetRange = 86, codeRevertRange = 87 };


// The limit as the register data keeps it: "<none>" for the side's no-limit value, else the
// shortest text that reads back as the same number.
void storeLimit(int high, double value, const char* registerName) {
    std::string text;
    // The no-limit value depends on the side: DBL_MAX for a high limit, -DBL_MAX for a low one.
    // Writing a word for it keeps a limit the operator removed apart from a missing entry, for
    // which end() falls back to the station file's value.
    if (value == (high ? DBL_MAX : -DBL_MAX)) {
        text = "<none>";
    } else {
        gappendRegistryNumber(text, value);
    }
    storeRegisterDataString(gstr(std::string_view(text)), registerName, high ? "HighLimit" : "LowLimit", 0);
}

int32_t readElementCount(gstream& stream) {
    int32_t n = 0;
    stream.readInt32(n);
    // Checked before the count sizes any array; a number outside 1 to maxElements throws a
    // protocol error instead.
    if (n < 1 || n > ganalogSupplement::maxElements) throw fsocketError(fsocketError::protocolError);
    return n;
}

}  // namespace

// --- settings stream

void ganalogSupplement::writeSettings(gstream& stream) {
    // readSettings starts with the count, so the class byte has to be consumed before it is
    // called.
    stream.writeByte(analogClass);
    if (stream.peerVersion() >= gpeerSince::analogVectors) writeElementCount(stream);
}

void ganalogSupplement::readSettings(gstream& stream) {
    int32_t n = stream.peerVersion() >= gpeerSince::analogVectors ? readElementCount(stream) : 1;
    elementCount = n;
    resizeArrays(n);
}

void ganalogSupplement::writeElementCount(gstream& stream) { stream.writeInt32(elementCount); }

// --- values over the wire

void ganalogSupplement::writeValue(gstream& stream) {
    std::vector<double> values;
    std::vector<int8_t> flags;
    getValues(values, flags);
    for (size_t i = 0; i < values.size(); ++i) {
        stream.writeDouble(values[i]);
        // Each element goes out as its double and one flag byte; 0 stands in for a flag the arrays
        // lack.
        stream.writeByte(static_cast<uint8_t>(i < flags.size() ? flags[i] : 0));
    }
}

void ganalogSupplement::receiveValue(gstream& stream) {
    // The stream carries no count at this point, so the sender's number of elements must equal
    // elementCount here, or the reading runs out of step.
    int32_t n = elementCount;
    size_t count = n > 0 ? static_cast<size_t>(n) : 0;
    std::vector<double> values(count, 0.0);
    std::vector<int8_t> flags(count, 0);
    for (size_t i = 0; i < count; ++i) {
        uint8_t b = 0;
        stream.readDouble(values[i]);
        stream.readByte(b);
        flags[i] = static_cast<int8_t>(b);
    }
    // Posted rather than set here, and waited for, so this thread reads on only after the request
    // has run.
    gworkQueue::instance().post(new grequestSetAnalogValues(this, std::move(values), std::move(flags)),
                                gworkQueue::posting::waitUntilRun);
}

void ganalogSupplement::writeValueMessage(gstream& stream) {
    std::vector<double> values;
    std::vector<int8_t> flags;
    getValues(values, flags);
    if (stream.peerVersion() < gpeerSince::analogVectors) {
        // An older peer takes one value and no flag. The last element is sent, which is the newest
        // one after shiftValue: of 3, 4, 5 it gets 5.
        stream.writeDouble(values.empty() ? 0.0 : values.back());
        return;
    }
    for (size_t i = 0; i < values.size(); ++i) {
        stream.writeDouble(values[i]);
        stream.writeByte(static_cast<uint8_t>(i < flags.size() ? flags[i] : 0));
    }
}

// Takes what writeValueMessage sends, in either format. It stores converted values and flags only:
// the raw values stay as they are and no listener is told.
void ganalogSupplement::readValueMessage(gstream& stream) {
    if (stream.peerVersion() < gpeerSince::analogVectors) {
        double value = 0.0;
        stream.readDouble(value);
        std::lock_guard<std::mutex> hold(m_valuesLock);
        if (m_values.empty()) {
            m_values.assign(1, 0.0);
            m_flags.assign(1, 0);
        }
        m_values[0] = value;
        m_flags[0] = 0;
        return;
    }
    // The size is taken under the lock, the elements are read from the stream without it, and the
    // lock is taken again just for the swap. Readers therefore see the old arrays or the new ones
    // and do not wait for the network.
    size_t count = 0;
    {
        std::lock_guard<std::mutex> hold(m_valuesLock);
        count = m_values.size();
    }
    std::vector<double> values(count, 0.0);
    std::vector<int8_t> flags(count, 0);
    for (size_t i = 0; i < count; ++i) {
        uint8_t b = 0;
        stream.readDouble(values[i]);
        stream.readByte(b);
        flags[i] = static_cast<int8_t>(b);
    }
    std::lock_guard<std::mutex> hold(m_valuesLock);
    m_values.swap(values);
    m_flags.swap(flags);
}

void ganalogSupplement::writeFullState(gstream& stream) {
    // readFullState reads in the same order and under the same version test: units, decimals, then
    // the value.
    if (stream.peerVersion() >= gpeerSince::analogUnits) {
        gstr copy;
        int32_t n = -1;
        copyUnitsAndDecimals(copy, n);
        copy.writeTo(stream);
        stream.writeInt32(n);
    }
    writeValueMessage(stream);
}

void ganalogSupplement::copyUnitsAndDecimals(gstr& unitsOut, int32_t& decimalsOut) const {
    std::lock_guard<std::mutex> hold(m_valuesLock);
    unitsOut.assignFrom(units);
    decimalsOut = decimals;
}

// Callers already hold the register's data lock; the values lock is taken inside it, and that
// order has to be kept.
void ganalogSupplement::storeUnits(gstr& text) {
    std::lock_guard<std::mutex> hold(m_valuesLock);
    units.take(text);
}

void ganalogSupplement::storeDecimals(int32_t n) {
    std::lock_guard<std::mutex> hold(m_valuesLock);
    decimals = n;
}

void ganalogSupplement::readFullState(gstream& stream) {
    if (stream.peerVersion() >= gpeerSince::analogUnits) {
        gstr text;
        text.readFrom(stream);
        int32_t n = -1;
        stream.readInt32(n);
        // Both fields are read from the stream before the lock is taken, so a slow peer does not
        // block the register's data.
        gmutexLock hold(reg.dataMutex(), gtimeout::infinite);
        storeUnits(text);
        storeDecimals(n);
    }
    readValueMessage(stream);
}

// --- register network codes

void ganalogSupplement::transmitState(int code, gstream& stream) {
    switch (code) {
    case codeUnits: {
        gstr copy;
        int32_t n = -1;
        copyUnitsAndDecimals(copy, n);
        copy.writeTo(stream);
        break;
    }
    case codeDecimals: {
        gstr copy;
        int32_t n = -1;
        copyUnitsAndDecimals(copy, n);
        stream.writeInt32(n);
        break;
    }
    case codeSetRange:
        stream.writeDouble(rangeLow.load());
        stream.writeDouble(rangeHigh.load());
        break;
    case codeRevertRange: break;
    default: throw std::logic_error("illegal opcode in gregisterSupplement::transmitState()");
    }
}

void ganalogSupplement::receiveState(int code, gstream& stream) {
    switch (code) {
    case codeUnits: {
        gstr text;
        text.readFrom(stream);
        {
            gmutexLock hold(reg.dataMutex(), gtimeout::infinite);
            storeUnits(text);
        }
        refreshListeners();
        break;
    }
    case codeDecimals: {
        int32_t n = -1;
        stream.readInt32(n);
        {
            gmutexLock hold(reg.dataMutex(), gtimeout::infinite);
            storeDecimals(n);
        }
        refreshListeners();
        break;
    }
    case codeSetRange: {
        double low = 0.0, high = 0.0;
        stream.readDouble(low);
        stream.readDouble(high);
        // Stored only after both numbers have been read, so a read that throws leaves the old
        // range in place.
        rangeLow = low;
        rangeHigh = high;
        reg.forEachListener([&](gregisterListenerNode& node) {
            if (auto* ranged = dynamic_cast<ganalogRangeListener*>(node.listener)) ranged->setRange(*this, low, high);
        });
        break;
    }
    case codeRevertRange:
        reg.forEachListener([](gregisterListenerNode& node) {
            if (auto* ranged = dynamic_cast<ganalogRangeListener*>(node.listener)) ranged->revertRange();
        });
        break;
    default: throw std::logic_error("illegal opcode in gregisterSupplement::receiveState()");
    }
}

// Applies the range here and then passes it to the clients, whereas receiveState only applies it
// and sends nothing on.
void ganalogSupplement::setIndicatorRange(double low, double high) {
    rangeLow = low;
    rangeHigh = high;
    reg.forEachListener([&](gregisterListenerNode& node) {
        if (auto* ranged = dynamic_cast<ganalogRangeListener*>(node.listener)) ranged->setRange(*this, low, high);
    });
    reg.sendToClients(codeSetRange, gpeerSince::analogVectors);
}

void ganalogSupplement::revertIndicatorRange() {
    reg.forEachListener([](gregisterListenerNode& node) {
        if (auto* ranged = dynamic_cast<ganalogRangeListener*>(node.listener)) ranged->revertRange();
    });
    reg.sendToClients(codeRevertRange, gpeerSince::analogVectors);
}

void grequestIndicatorRange::execute() {
    if (revert) {
        supplement->revertIndicatorRange();
    } else {
        supplement->setIndicatorRange(low, high);
    }
}

// --- units and decimals (between the register's lock and unlock)

void ganalogSupplement::setUnits(const gstr& text) {
    if (text.isNull()) {
        deleteUnits();
        return;
    }
    // Unchanged text leaves unitsChanged at 0, so nothing is written to the store or sent to
    // clients.
    if (!units.isNull() && units.compare(text) == 0 && units.length() == text.length()) return;
    gstr copy;
    copy.assignFrom(text);
    storeUnits(copy);
    unitsChanged = 1;
    reg.noteUserDataChanged();
}

void ganalogSupplement::deleteUnits() {
    if (units.isNull()) return;
    gstr none;
    storeUnits(none);
    unitsChanged = 1;
    reg.noteUserDataChanged();
}

void ganalogSupplement::setDecimals(int32_t n) {
    if (n == decimals) return;
    storeDecimals(n);
    decimalsChanged = 1;
    reg.noteUserDataChanged();
}

// Ends a change of units or decimals. It expects the data lock to be held and releases it itself,
// after the change flags are back at 0 so that the next holder starts afresh. Listeners are told
// only once the lock is free.
void ganalogSupplement::updateChangedUserData() {
    int changed = unitsChanged || decimalsChanged;
    // Queued for the store, which the register's unlock writes once the lock is released.
    if (unitsChanged) {
        gqueueRegisterText(units, reg.name.c_str(), writeRegisterUnits, deleteRegisterUnits);
        reg.sendToClients(codeUnits, gpeerSince::analogUnits);
    }
    if (decimalsChanged) {
        // The write is queued, so it carries its own copies of the number and the name. -1 means
        // that no decimals are set and removes the entry.
        gqueueRegisterWrite([n = decimals, name = std::string(reg.name.c_str())] {
            if (n == -1) {
                deleteRegisterDecimals(name.c_str());
            } else {
                writeRegisterDecimals(n, name.c_str());
            }
        });
        reg.sendToClients(codeDecimals, gpeerSince::analogUnits);
    }
    unitsChanged = 0;
    decimalsChanged = 0;
    reg.dataMutex().release();
    if (changed && reg.hasListeners()) refreshListeners();
}

// --- limits and calibration

void ganalogSupplement::setLowLimit(double x) {
    // The new limit is stored first because limitState reads it: with a limit of 12, a value of 11
    // makes the state -1. A limit equal to the station file's is deleted from the store. With a
    // minimum of 10, setting 10 removes the entry, 12 is written as a number and -DBL_MAX as the
    // word for no limit.
    lowLimit = x;
    if (x == minimum) {
        deleteRegisterLimit(0, reg.name.c_str());
    } else {
        storeLimit(0, x, reg.name.c_str());
    }
    reg.setAlarmState(limitState());
    broadcastValue();
}

void ganalogSupplement::setHighLimit(double x) {
    highLimit = x;
    if (x == maximum) {
        deleteRegisterLimit(1, reg.name.c_str());
    } else {
        storeLimit(1, x, reg.name.c_str());
    }
    reg.setAlarmState(limitState());
    broadcastValue();
}

void grequestSetAnalogLimit::execute() {
    if (high) {
        supplement->setHighLimit(value);
    } else {
        supplement->setLowLimit(value);
    }
}

void ganalogSupplement::setCalibration(const gcalibration& replacement) {
    gmutexLock hold(mutex, gtimeout::infinite);
    calibration.assign(replacement);
    // Points equal to the station file's need no entry of their own, so a later load uses the
    // station file again. The current values stay as converted until recalibrate works them out
    // anew from the raw ones.
    if (calibration.equalPoints(stationCalibration)) {
        deleteRegisterCalibration(reg.name.c_str());
    } else {
        saveRegisterCalibration(calibration, reg.name.c_str());
    }
}
