// Typed values of the four register kinds (1 bistate, 2 digital, 3 analog, 4 string; 0 no
// kind yet). gregisterValue is a named value read from a station file as a kind keyword, a
// comma and the value ("BISTATE, ON", "ANALOG, 2.5"); gvalueType is the declared type of a
// named driver parameter, with texts for the numbers of a digital one. Both are entries of
// name tables, found by name.
#pragma once

#include <cstdint>

#include "foundation/gstr.h"
#include "foundation/jhashtable.h"
#include "station/gvaluenamemap.h"

// The value kind a kind keyword (BISTATE, DIGITAL, ANALOG, STRING) names, or 0.
int32_t gvalueKindOfKeyword(int id);

class gregisterValue : public jhashDatabaseNode {
public:
    // A value of that kind set to its zero (OFF, 0, 0.0 or an empty text); kind 0 has none.
    explicit gregisterValue(int32_t valueKind = 0);
    ~gregisterValue() override = default;

    // Reads a kind keyword, a comma and a value of that kind: 0 error (nothing changed),
    // 1 the value ended the text, 2 a comma follows it (end then points past the comma).
    // A value read marks the entry defined.
    int parse(const char* text, const char** end);
    // 1 when both have the same kind (1 to 4) and the same value; kind 0 equals nothing.
    int equals(const gregisterValue& other) const;
    // Copies the name, the kind and the value (not into an entry that sits in a table,
    // whose name is its key there).
    void assign(const gregisterValue& other);
    // Copies the kind and the value, not the name: also into an entry of a table.
    void assignValue(const gregisterValue& other);

    // Shared values made once: the absent value (kind 0) and the zero of each kind.
    static const gregisterValue& absent();
    static const gregisterValue& zero(int32_t valueKind);

    int32_t kind = 0;
    uint32_t number = 0;  // bistate 0 OFF or 1 ON; digital
    double real = 0.0;    // analog
    gstr text;            // string
};

// A table of named typed values (device parameters, template values and the like).
class jhashParameterTable : public jhashDatabaseTable {
public:
    explicit jhashParameterTable(uint32_t bucketCount = 5) : jhashDatabaseTable(bucketCount) {}
    jhashDatabaseNode* createNode() override { return new gregisterValue(); }

    gregisterValue* find(const gstr& name) const {
        return static_cast<gregisterValue*>(jhashDatabaseTable::find(name));
    }
    gregisterValue* crossReference(const gstr& name, int32_t& counter) {
        return static_cast<gregisterValue*>(jhashDatabaseTable::crossReference(name, counter));
    }
};

class gvalueType : public jhashDatabaseNode {
public:
    gvalueType() = default;
    ~gvalueType() override = default;

    // Reads a declared type: BISTATE, DIGITAL (then pairs of a number and its text), ANALOG
    // or STRING; internal is 1 for a parameter declared internal. 0 error, 1 the text ended,
    // 2 a comma follows. An internal declaration of a parameter that a reference already
    // used as an ordinary one, a number named twice, or another word gives 0.
    int parse(const char* text, const char** end, int internal);

    // The text declared for the number, or the null string.
    const gstr& valueName(uint32_t value) const { return valueNames.nameOf(value); }
    // 1 and the first number whose text equals the given one byte for byte, else 0.
    int findValue(const gstr& name, uint32_t& value) const { return valueNames.valueOf(name, value); }
    // The next declaration of the declaring table that is not internal, or null.
    gvalueType* nextVisible() const;

    int32_t scope = -1;         // set by the table that declares the parameter
    int32_t kind = 0;           // 1 to 4 once declared
    int32_t internalState = 0;  // 0 ordinary and unused, -1 used as ordinary, 1 internal
    gvalueNameMap valueNames;   // digital parameters only
    gvalueType* nextDeclared = nullptr;  // the next declaration, in the order given
};
