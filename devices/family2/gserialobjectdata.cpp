/*
 * Stores an object's values under a registry key built once in the constructor, with the parameter
 * combination encoded in each value's name. Writers turn the combination into a name and set one
 * value; the reader walks the key by index, parses each name back into a combination and then
 * checks the data. valueName and parseValueName are two halves of one format, so a change to one
 * needs the matching change in the other, or values already stored are skipped. The registry type
 * tells the forms of data apart: double word, string and binary.
 */
#include "devices/family2/gserialobjectdata.h"

#include <cstring>

#include "foundation/gregistrykey.h"
#include "platform/registry.h"
#include "registers/gregisterdata.h"
#include "station/gstationloader.h"

using platform::RegistryRoot;
using platform::RegistryStore;
using platform::RegistryType;
using platform::RegistryValue;

namespace {

constexpr RegistryRoot root = RegistryRoot::localMachine;
constexpr size_t dwordSize = 4;

void appendName(std::string& out, const gstr& name) {
    gstr part;
    gregistryKey::appendKeyName(part, name);
    out += '\\';
    out.append(part.view());
}

// After one parameter's value: a comma (and the blanks around it) when more follow, the
// end of the name after the last one.
bool separatorAfter(const char*& cursor, bool last) {
    const char* next = nullptr;
    const int ended = gparseSeparator(cursor, &next);
    // 1 is the end of the name and 2 a comma, so a name with too few or too many values fails
    // here, and cursor stays where it was.
    if (ended != (last ? 1 : 2)) return false;
    cursor = next;
    return true;
}

}  // namespace

// The parameter table is held by reference and must outlive this object; a reader in turn holds a
// reference to this object.
gserialObjectData::gserialObjectData(const gstr& portName, const gstr& deviceName, const gstr& objectName,
                                     const gparameterTable& parameters)
    : m_key(gregistryKey::programKey), m_parameters(parameters) {
    m_key += "\\Serial Object Data";
    appendName(m_key, gcurrentStationFileName());
    appendName(m_key, portName);
    appendName(m_key, deviceName);
    appendName(m_key, objectName);
    m_key += "\\Values";
}

// A bistate that is on, the number 7 and the text abc give the name ON, 7, "abc".
std::string gserialObjectData::valueName(const jhashParameterValues& values) const {
    const gvalueType* p = firstParameter();
    if (p == nullptr) return "Value";
    std::string name;
    for (; p != nullptr; p = p->nextDeclared) {
        if (!name.empty()) name += ", ";
        const gregisterValue& v = gparameterValueOrDefault(values, *p);
        switch (p->kind) {
        case 1: name += v.number != 0 ? "ON" : "OFF"; break;
        case 2: name += std::to_string(v.number); break;
        case 3: gappendRegistryNumber(name, v.real); break;
        default: {
            gstr quoted;
            // A null text is written like an empty one, so both lead to the same stored value.
            quoted.appendEscaped(v.text.isNull() ? gstr::emptyString : v.text, 1);
            name.append(quoted.view());
            break;
        }
        }
    }
    return name;
}

bool gserialObjectData::parseValueName(const char* name, jhashParameterValues& values) const {
    jhashIterator it(&values);
    gregisterValue* old = nullptr;
    // The entries are collected first because erasing them during the walk would change the table
    // under its iterator.
    std::vector<gregisterValue*> drop;
    while (it.get(old)) drop.push_back(old);
    for (gregisterValue* v : drop) values.erase(v);

    const gvalueType* p = firstParameter();
    if (p == nullptr) return std::strcmp(name, "Value") == 0;
    const char* cursor = name;
    // On a false return values can hold the parameters read before the bad one, so the caller must
    // not use it then.
    for (; p != nullptr; p = p->nextDeclared) {
        const bool last = p->nextDeclared == nullptr;
        gregisterValue v(p->kind);
        switch (p->kind) {
        case 1:
            if (std::strncmp(cursor, "ON", 2) == 0) {
                v.number = 1;
                cursor += 2;
            } else if (std::strncmp(cursor, "OFF", 3) == 0) {
                cursor += 3;
            } else {
                return false;
            }
            if (!separatorAfter(cursor, last)) return false;
            break;
        case 2: {
            const char* next = nullptr;
            // This number reader takes the separator itself and answers 2 for a comma or 1 for the
            // end, so no separatorAfter call follows.
            if (gparseUInt32Prefix(cursor, &next, v.number) != (last ? 1 : 2)) return false;
            cursor = next;
            break;
        }
        case 3: {
            const char* stop = cursor + std::strlen(cursor);
            const char* end = greadRegistryNumber(cursor, stop, v.real);
            if (end == nullptr) return false;
            cursor = end;
            if (!separatorAfter(cursor, last)) return false;
            break;
        }
        default: {
            while (*cursor == ' ' || *cursor == '\t') ++cursor;
            if (*cursor != '"') return false;
            const char* next = nullptr;
            const int read = v.text.readToken(cursor, &next, 0);
            if (read != (last ? 1 : 2)) return false;
            // An empty quoted text becomes an empty value, not a null one.
            if (v.text.isNull()) v.text.assign("", 0);
            cursor = next;
            break;
        }
        }
        if (!values.addCopy(p->name, v)) return false;
    }
    return true;
}

void gserialObjectData::writeState(int32_t on, const jhashParameterValues& values) const {
    // Every nonzero state is stored as 1.
    writeDigital(on != 0 ? 1u : 0u, values);
}

void gserialObjectData::writeDigital(uint32_t value, const jhashParameterValues& values) const {
    RegistryStore::instance().setValue(root, m_key, valueName(values), RegistryType::dword, &value, dwordSize);
}

void gserialObjectData::writeValueList(const std::vector<double>& numbers, const std::vector<int8_t>& marks,
                                       const jhashParameterValues& values) const {
    const std::string text = gformatValueList(numbers, marks);
    // The size includes the terminating NUL, which nextValueList takes off again.
    RegistryStore::instance().setValue(root, m_key, valueName(values), RegistryType::string, text.c_str(),
                                       text.size() + 1);
}

void gserialObjectData::writeString(const gstr& text, const jhashParameterValues& values) const {
    // Stored by length without a terminator, so zero bytes inside the text survive.
    RegistryStore::instance().setValue(root, m_key, valueName(values), RegistryType::binary, text.data(),
                                       static_cast<size_t>(text.length()));
}

void gserialObjectData::deleteValue(const jhashParameterValues& values) const {
    RegistryStore& store = RegistryStore::instance();
    if (store.keyExists(root, m_key)) store.deleteValue(root, m_key, valueName(values));
}

// --- reading

namespace {

// The next stored value of the type whose name parses; what does not fit is counted and
// passed over, so that one bad value never hides the ones after it.
template <class Accept>
bool nextOfType(const gserialObjectData& data, uint32_t& index, std::vector<std::string>& skipped, RegistryType type,
                jhashParameterValues& values, Accept accept) {
    RegistryStore& store = RegistryStore::instance();
    for (;;) {
        std::optional<RegistryValue> v = store.enumValue(root, data.key(), index);
        if (!v) return false;
        // The index moves on before the checks, so a value that is passed over is not met again.
        ++index;
        // A value of another type is left to the other read calls and is not recorded as skipped.
        if (v->type != type) continue;
        // The name is parsed before the data is judged, so a skipped value leaves its parameters
        // in values until the next parse empties it; when the walk ends with false they may
        // remain.
        if (v->name.size() > gserialObjectData::maxNameLength || !data.parseValueName(v->name.c_str(), values) ||
            !accept(*v)) {
            skipped.push_back(std::move(v->name));
            continue;
        }
        return true;
    }
}

}  // namespace

bool gserialObjectData::reader::nextDword(uint32_t& value, jhashParameterValues& values) {
    return nextOfType(m_data, m_index, m_skipped, RegistryType::dword, values, [&](const RegistryValue& v) {
        // The size is checked before the copy, which would otherwise read past a shorter value.
        if (v.data.size() != dwordSize) return false;
        std::memcpy(&value, v.data.data(), dwordSize);
        return true;
    });
}

bool gserialObjectData::reader::nextValueList(std::vector<double>& numbers, std::vector<int8_t>& marks,
                                              jhashParameterValues& values) {
    return nextOfType(m_data, m_index, m_skipped, RegistryType::string, values, [&](const RegistryValue& v) {
        if (v.data.size() < 2) return false;  // nothing before the terminating NUL
        // The last byte is dropped as the terminator; a NUL left inside would make c_str() end
        // early and hide the rest of the text.
        std::string text(v.data.begin(), v.data.end() - 1);
        if (text.find('\0') != std::string::npos) return false;
        return gparseValueList(text.c_str(), numbers, marks) == 1;
    });
}

bool gserialObjectData::reader::nextString(gstr& text, jhashParameterValues& values) {
    return nextOfType(m_data, m_index, m_skipped, RegistryType::binary, values, [&](const RegistryValue& v) {
        if (v.data.size() > static_cast<size_t>(INT32_MAX)) return false;
        gstr read(reinterpret_cast<const char*>(v.data.data()), static_cast<int32_t>(v.data.size()));
        if (read.isNull()) read.assign("", 0);
        text.take(read);
        return true;
    });
}
