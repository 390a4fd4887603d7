/*
 * Reads the settings of an object whose values are set from outside, and carries those values
 * between its cells and the stored data. Binding a record installs one listener on it. The
 * listener's initialise fills cells from storage and then from the default; valueSet afterwards
 * mirrors a reported change into storage. The two fills must keep that order, because the default
 * goes only to cells without a value. The listener holds the record and the settings by reference,
 * so both must outlive it.
 */
#include "devices/family2/g2objectpersistence.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "devices/family2/g2driverobject.h"
#include "devices/family2/g2serialdevice.h"
#include "devices/jserialport.h"
#include "foundation/plog.h"
#include "resources/stringids.h"
#include "station/gkeywordids.h"

// --- the PARAMETER source

int32_t g2objectParameterSource::valueType() const { return owner != nullptr ? owner->valueKind : 0; }

// DEFAULT is parsed into a local value of the owner's kind and copied to defaultValue only once it
// is valid, so a refused text leaves hasDefault() false. Without an owner the kind is 0 and the
// text is refused.
int g2objectParameterSource::parseKeyword(int id, const gstr& value) {
    switch (id) {
    case keywordPersistent: return readBooleanKeyword(value, persistent, keywordYes, keywordNo);
    case keywordDefault: {
        if (hasDefault()) return givenTwice;
        gregisterValue read(valueType());
        switch (read.kind) {
        case g2driverObject::kindBistate: {
            // Starts at -1, the same not-yet-given mark that persistent starts with; a repeated
            // DEFAULT was already refused above.
            int32_t on = -1;
            if (readBooleanKeyword(value, on, keywordOn, keywordOff) != accepted) return badValue;
            read.number = static_cast<uint32_t>(on);
            break;
        }
        case g2driverObject::kindDigital:
            if (gparseUInt32(value.c_str(), read.number) != 1) return badValue;
            break;
        case g2driverObject::kindAnalog:
            if (gparseReal(value.c_str(), read.real) != 1 || !std::isfinite(read.real)) return badValue;
            break;
        case g2driverObject::kindString: {
            gstr text;
            if (readTextItem(text, value) != accepted) return badValue;
            read.text.take(text);
            break;
        }
        default: return badValue;
        }
        defaultValue.assign(read);
        return accepted;
    }
    default: return g2objectSource::parseKeyword(id, value);
    }
}

void g2objectParameterSource::bind(g2serialDevice&, g2objectValues& record) { gattachObjectPersistence(record); }

void g2objectParameterSource::end() {
    // Without PERSISTENT the object is not kept: the mark for not given becomes a plain no.
    if (persistent == -1) persistent = 0;
}

// --- the persistence of one device's object

namespace {

gstr nameOrEmpty(const gstr& name) { return name.isNull() ? gstr("") : gstr(name.view()); }

// Cells hold marks as unsigned bytes and the stored data takes signed ones: 255 becomes -1 here,
// and restoreStored casts it back to 255.
std::vector<int8_t> signedMarks(const std::vector<uint8_t>& marks) {
    std::vector<int8_t> out(marks.size());
    for (size_t i = 0; i < marks.size(); ++i) out[i] = static_cast<int8_t>(marks[i]);
    return out;
}

// Compares bit patterns, not numbers: 0.0 and -0.0 differ, while a NaN matches an identical NaN. A
// value therefore counts as the default only if the default would bring it back exactly.
bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

g2objectPersistence::g2objectPersistence(g2objectValues& record, const g2objectParameterSource& settings,
                                         const gstr& portName, const gstr& deviceName)
    : m_record(record), m_settings(settings),
      m_data(portName, deviceName, record.object->name, record.object->parameters) {}

// Expects a cell that has a value. An analog cell matches only if each element has the default's
// bits and no mark: with a default of 1.5, an unmarked {1.5, 1.5} matches and {1.5, 0} does not.
bool g2objectPersistence::equalsDefault(const g2driverObjectValue& cell) const {
    if (!m_settings.hasDefault()) return false;
    const gregisterValue& d = m_settings.defaultValue;
    switch (m_record.valueKind()) {
    case g2driverObject::kindBistate: return static_cast<uint32_t>(cell.state()) == d.number;
    case g2driverObject::kindDigital: return cell.integer() == d.number;
    case g2driverObject::kindAnalog: {
        std::vector<double> numbers;
        std::vector<uint8_t> marks;
        cell.numbers(numbers, marks);
        for (size_t i = 0; i < numbers.size(); ++i)
            if (!sameBits(numbers[i], d.real) || marks[i] != 0) return false;
        return true;
    }
    case g2driverObject::kindString: {
        const gstr text = cell.text();
        return text.view() == d.text.view();
    }
    default: return false;
    }
}

void g2objectPersistence::valueSet(g2driverObjectValue& cell, const g2serialTransaction*) {
    // The listener is also attached for an object that has only a default, or neither setting, so
    // changes must be ignored here unless PERSISTENT is YES.
    if (m_settings.persistent != 1) return;
    jhashParameterValues values;
    gleafParameterValues(cell, m_record.object->parameters.firstVisible(), values);
    // An empty cell is caught first, so equalsDefault sees only real values. With a default of 5,
    // setting 6 writes an entry and setting 5 again removes it; the next start then supplies the 5
    // from the settings.
    if (!cell.hasValue() || equalsDefault(cell)) {
        m_data.deleteValue(values);
        return;
    }
    switch (m_record.valueKind()) {
    case g2driverObject::kindBistate: m_data.writeState(cell.state(), values); break;
    case g2driverObject::kindDigital: m_data.writeDigital(cell.integer(), values); break;
    case g2driverObject::kindAnalog: {
        std::vector<double> numbers;
        std::vector<uint8_t> marks;
        cell.numbers(numbers, marks);
        m_data.writeValueList(numbers, signedMarks(marks), values);
        break;
    }
    case g2driverObject::kindString: m_data.writeString(cell.text(), values); break;
    default: break;
    }
}

void g2objectPersistence::initialise() {
    // Must come before giveDefaults, which leaves alone only those cells that already have a
    // value.
    if (m_settings.persistent == 1) restoreStored();
    if (m_settings.hasDefault()) giveDefaults();
}

// Each stored entry yields a value and the parameter values that pick its cell, which is created
// if need be. An entry for which no cell can be had is passed over and the loop goes on.
void g2objectPersistence::restoreStored() {
    gserialObjectData::reader stored(m_data);
    jhashParameterValues values;
    // Restored values are the object's own: they are shown, not written back.
    constexpr bool tell = false;
    switch (m_record.valueKind()) {
    case g2driverObject::kindBistate:
    case g2driverObject::kindDigital: {
        uint32_t number = 0;
        while (stored.nextDword(number, values)) {
            g2driverObjectValue* cell = m_record.findOrCreate(values);
            if (cell == nullptr) continue;
            if (m_record.valueKind() == g2driverObject::kindBistate) {
                // Any nonzero stored number counts as ON, which keeps the state to 0 or 1.
                cell->setState(nullptr, number != 0 ? 1 : 0, tell);
            } else {
                cell->setInteger(nullptr, number, tell);
            }
        }
        break;
    }
    case g2driverObject::kindAnalog: {
        // An object without an element count holds one number. The vectors are sized once and
        // reused for each entry, and the copy below relies on marks having n items.
        const auto n = static_cast<size_t>(m_record.object->elements > 0 ? m_record.object->elements : 1);
        std::vector<double> numbers(n);
        std::vector<int8_t> marks(n);
        while (stored.nextValueList(numbers, marks, values)) {
            g2driverObjectValue* cell = m_record.findOrCreate(values);
            if (cell == nullptr) continue;
            std::vector<uint8_t> cellMarks(n);
            for (size_t i = 0; i < n; ++i) cellMarks[i] = static_cast<uint8_t>(marks[i]);
            cell->setNumberArrays(nullptr, numbers, cellMarks, tell);
        }
        break;
    }
    case g2driverObject::kindString: {
        gstr text;
        while (stored.nextString(text, values)) {
            g2driverObjectValue* cell = m_record.findOrCreate(values);
            if (cell != nullptr) cell->setString(nullptr, text, tell);
        }
        break;
    }
    default: break;
    }
    // Read only after the loops above have run to their end, since the reader gathers these names
    // as it goes.
    for (const std::string& name : stored.skipped()) {
        gstr format, text, device;
        format.loadString(stringObjectValueNotRestored);
        if (m_record.device != nullptr) m_record.device->displayName(device);
        text.substitute(format, gstr(std::string_view(name)), nameOrEmpty(m_record.object->name), device);
        plog::write(text, plog::kindPlain, plog::window::shown, plog::reach::local);
    }
}

namespace {

// Every holder still without a value, and the template of those to come, takes the
// default.
class defaultVisitor : public g2driverParameterVisitor {
public:
    defaultVisitor(const gregisterValue& value, int32_t kind) : m_value(value), m_kind(kind) {}
    void atLeaf(g2driverParameterValueTree& leaf, jhashParameterValues&) override {
        auto& cell = static_cast<g2driverObjectValue&>(leaf);
        // Keeps a restored value from being replaced by the default.
        if (cell.hasValue()) return;
        constexpr bool tell = false;
        switch (m_kind) {
        case g2driverObject::kindBistate: cell.setState(nullptr, m_value.number != 0 ? 1 : 0, tell); break;
        case g2driverObject::kindDigital: cell.setInteger(nullptr, m_value.number, tell); break;
        // Gives the elements one number and mark 0, the form that equalsDefault recognises.
        case g2driverObject::kindAnalog: cell.setAllNumbers(nullptr, m_value.real, 0, tell); break;
        case g2driverObject::kindString: {
            // Each cell gets its own copy, so the shared default stays whole for the next one.
            gstr text(m_value.text.view());
            cell.setString(nullptr, text, tell);
            break;
        }
        default: break;
        }
    }

private:
    const gregisterValue& m_value;
    int32_t m_kind;
};

}  // namespace

// The empty set fixes no parameter, so the walk is not narrowed to one combination. The visitor
// leaves existingLeavesOnly alone, which lets the walk reach the template as well as the existing
// cells.
void g2objectPersistence::giveDefaults() {
    jhashParameterValues all;
    defaultVisitor visitor(m_settings.defaultValue, m_record.valueKind());
    m_record.visit(all, visitor);
}

void gattachObjectPersistence(g2objectValues& record) {
    // A second call finds ownedListener set and changes nothing. Object and device must exist
    // because their names go into the constructor that sets up the stored data.
    if (record.ownedListener || record.object == nullptr || record.device == nullptr) return;
    const auto* settings = dynamic_cast<const g2objectParameterSource*>(record.object->source.get());
    if (settings == nullptr) return;
    const gstr none("");
    const gstr& port = record.device->port != nullptr ? record.device->port->name : none;
    record.ownedListener = std::make_unique<g2objectPersistence>(record, *settings, port, record.device->name);
    record.listener = record.ownedListener.get();
}
