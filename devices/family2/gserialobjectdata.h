// gserialObjectData: where the values of one driver object of one device are kept between
// runs, and in what form. Each object instance has a registry key of its own ("Serial
// Object Data\<station file>\<port>\<device>\<object>\Values" under the program's key),
// with one value per combination of the object's parameter values, named after that
// combination ("Value" for an object without parameters): a bistate or digital value as a
// double word, an analog one as its value list text, a string as its bytes. Writes and
// deletes never report failure; the reader skips whatever does not fit the object.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "devices/family2/gparametervalues.h"
#include "foundation/gstr.h"
#include "station/gparametertable.h"

class gserialObjectData {
public:
    // The parameters are the object's declarations, in declaration order.
    gserialObjectData(const gstr& portName, const gstr& deviceName, const gstr& objectName,
                      const gparameterTable& parameters);

    const std::string& key() const { return m_key; }

    // The value name of a combination: each declared parameter's value ("ON"/"OFF", an
    // unsigned number, a real that reads back exactly, a quoted text), separated by ", ";
    // a parameter the combination lacks (or holds with another type) counts as its type's
    // zero.
    std::string valueName(const jhashParameterValues& values) const;
    // Reads a value name back into values (emptied first): true when it names exactly one
    // value of each declared parameter in its rendering.
    bool parseValueName(const char* name, jhashParameterValues& values) const;

    void writeState(int32_t on, const jhashParameterValues& values) const;
    void writeDigital(uint32_t value, const jhashParameterValues& values) const;
    void writeValueList(const std::vector<double>& numbers, const std::vector<int8_t>& marks,
                        const jhashParameterValues& values) const;
    void writeString(const gstr& text, const jhashParameterValues& values) const;
    // Deletes the combination's value; never creates the key.
    void deleteValue(const jhashParameterValues& values) const;

    // Walks the stored values of one registry type in the order they were stored.
    class reader {
    public:
        explicit reader(const gserialObjectData& data) : m_data(data) {}
        // The next double word of exactly 4 bytes whose name parses.
        bool nextDword(uint32_t& value, jhashParameterValues& values);
        // The next value list of exactly numbers.size() items whose name parses.
        bool nextValueList(std::vector<double>& numbers, std::vector<int8_t>& marks, jhashParameterValues& values);
        // The next binary value whose name parses.
        bool nextString(gstr& text, jhashParameterValues& values);
        // The names of the values of the type that could not be used (another size, a name
        // or text that does not parse), in the order met.
        const std::vector<std::string>& skipped() const { return m_skipped; }

    private:
        const gserialObjectData& m_data;
        uint32_t m_index = 0;
        std::vector<std::string> m_skipped;
    };

    // The longest value name the store keeps (longer ones are skipped when read).
    static constexpr size_t maxNameLength = 259;

private:
    const gvalueType* firstParameter() const { return m_parameters.firstVisible(); }

    std::string m_key;
    const gparameterTable& m_parameters;
};
