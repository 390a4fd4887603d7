// Data fields of first-family commands that put a register's state into the command as
// text: "STRING" writes a string register's text fitted to a width, "REGISTER STATUS"
// writes one of two texts by whether the register's alarm condition is present,
// "ANALOG NUMBER" writes an analog register's values as scaled decimal numbers. Each
// writes a substitute text while the register is masked or invalid. gdataFieldList holds
// a command's DATA lines and joins their texts in order.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/gstr.h"
#include "station/gstationobject.h"

class ganalogSupplement;
class gregister;
class gstringSupplement;

// One non-empty, printable value that ends the line, given once: accepted, givenTwice or
// badValue.
int gdataReadText(gstr& field, const gstr& value);
// The register a REGISTER line names (a placeholder when not yet defined); null for a
// value that is not one name, or while registers cannot be made.
gregister* gdataReadRegister(const gstr& value);

// ERROR_STRING and MASKED_STRING: what a field writes for an invalid or masked register.
class gerrorStrings : public gstationObject {
public:
    int parseKeyword(int id, const gstr& value) override;
    // A text not given is empty.
    void end() override;
    // Appends the masked text for a masked register, else the error text for an invalid
    // one: 1 when it did (the field writes nothing else), 0 for a register with a value.
    int appendSubstitute(const gregister& reg, gstr& out) const;

    gstr errorText;
    gstr maskedText;
};

// One DATA field: appends its text to a command's text.
class gdataField : public gerrorStrings {
public:
    virtual void text(gstr& out) const = 0;
    // A new field of the kind named by the keyword, or null for a kind that is not made here.
    static std::unique_ptr<gdataField> create(int kindKeywordId);
};

class gregisterTextField : public gdataField {
public:
    int parseKeyword(int id, const gstr& value) override;
    int validate() override { return reg != nullptr && fill != 0 ? 1 : 0; }
    // Appends the field's text.
    void text(gstr& out) const override;

    gregister* reg = nullptr;
    gstringSupplement* string = nullptr;
    int32_t width = 0;
    char fill = 0;
    int32_t rightJustified = 0;
};

class gregisterStatusField : public gdataField {
public:
    int parseKeyword(int id, const gstr& value) override;
    int validate() override { return reg != nullptr && !onText.isNull() && !offText.isNull() ? 1 : 0; }
    void text(gstr& out) const override;

    gregister* reg = nullptr;
    gstr offText;
    gstr onText;
};

// "ANALOG NUMBER": each chosen value v of the register written as v x FACTOR + OFFSET with
// FORMAT's sign, decimals and width.
class ganalogNumberField : public gdataField {
public:
    enum class which : int32_t { unset = 0, value = 1, minimum = 2, maximum = 3, all = 4 };

    int parseKeyword(int id, const gstr& value) override;
    void end() override;
    int validate() override;
    void text(gstr& out) const override;

    gregister* reg = nullptr;
    ganalogSupplement* analog = nullptr;
    which mode = which::unset;
    int32_t width = 0;
    int32_t decimals = -1;  // -1 until FORMAT
    int32_t isSigned = -1;  // -1 until FORMAT
    double factor = 0.0;
    double offset = 0.0;
    bool factorGiven = false;
    bool offsetGiven = false;
    gstr separator;  // between the values of ALL; no keyword sets it
};

// The DATA lines of a command: "DATA" <kind> opens a field of that kind, which takes the
// following lines up to its END; the texts of all fields, joined in order, are the
// command's data.
class gdataFieldList {
public:
    // Makes a field of a kind, or null for a kind the caller does not offer.
    using factory = std::unique_ptr<gdataField> (*)(int kindKeywordId);
    // A DATA line: accepted (and owner.child is the new field) or badValue for a kind
    // that is not a field kind, or text after the kind.
    int parseData(gstationObject& owner, const gstr& value, factory make = gdataField::create);
    void compose(gstr& out) const;
    size_t size() const { return m_fields.size(); }

private:
    std::vector<std::unique_ptr<gdataField>> m_fields;
};
