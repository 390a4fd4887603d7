// Response and error elements of the second driver family: each element of a template's
// response or error list matches a piece of a received reply at the current position. It
// may check an echo of what was sent, compare a field with a parameter's value, store a
// named value or an error code, or verify a check value.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "devices/family2/g2driver.h"
#include "devices/family2/g2replypositions.h"
#include "devices/family2/g2serialcondition.h"
#include "devices/family2/gframechecksum.h"
#include "devices/family2/gcommandelement.h"
#include "devices/family2/gnumberfield.h"
#include "devices/family2/gpatternfield.h"
#include "devices/family2/gvaluestrings.h"
#include "devices/gsendsequence.h"
#include "foundation/gregex.h"
#include "foundation/gstr.h"
#include "foundation/jhashtable.h"
#include "station/gstationobject.h"

class g2serialElement;

// A name a list's elements store a reply value under.
class g2valueName : public jhashDatabaseNode {
public:
    enum : int32_t { typeUnknown = 0, typeNumber = greplyValue::typeNumber, typeText = greplyValue::typeText };

    const g2serialElement* definedBy = nullptr;
    int32_t type = typeUnknown;
};

class g2valueNameTable : public jhashDatabaseTable {
public:
    g2valueNameTable() : jhashDatabaseTable(5) {}
    jhashDatabaseNode* createNode() override { return new g2valueName; }
};

// The error codes one exchange received, by name (letter case ignored); a later value of
// a code replaces the earlier one.
class g2errorValueTable : public g2errorValues {
public:
    const g2errorValue* findErrorValue(const gstr& name) const override;
    g2errorValue& entry(const gstr& name);
    void clear() { m_entries.clear(); }
    // In the order the codes were first stored.
    const std::vector<std::pair<gstr, g2errorValue>>& entries() const { return m_entries; }

private:
    std::vector<std::pair<gstr, g2errorValue>> m_entries;
};

// A name under which a template's DATA reply element delivers the bytes it matched.
class g2replyDataName : public jhashDatabaseNode {
public:
    const g2serialElement* definedBy = nullptr;
};

class g2replyDataNameTable : public jhashDatabaseTable {
public:
    g2replyDataNameTable() : jhashDatabaseTable(5) {}
    jhashDatabaseNode* createNode() override { return new g2replyDataName; }
};

// What declared a reply element: its list's value names, the driver's error codes, the
// template's reply data names and the parameters its references may name.
struct g2replyScope {
    g2elementScope parameters;  // driver and template parameters only
    g2valueNameTable* valueNames = nullptr;
    g2errorCodeTable* errorCodes = nullptr;
    g2replyDataNameTable* dataNames = nullptr;
    bool errorList = false;
};

// What an element reads and writes while a reply is matched: the received bytes, the
// rows the command was built from, the current match's positions and values, the
// exchange's error codes and parameter values.
class g2matchContext {
public:
    virtual ~g2matchContext() = default;
    // The value of the named parameter in that scope as the exchange gives it, or null.
    virtual const gregisterValue* parameterValue(int32_t scope, const gstr& name) const = 0;

    const char* window = nullptr;              // the received bytes
    const std::vector<gsendRow>* rows = nullptr;  // one per command element sent
    g2replyPositions* match = nullptr;
    g2errorValueTable* errors = nullptr;
    g2serialDevice* device = nullptr;  // whose exchange it is (null outside one)
    // Cleared before each element's match; an element sets it when its answer (result,
    // end and what it stored) holds whatever bytes follow the available ones. The matcher
    // then need not ask again at that place; an element that never sets it is only asked
    // more often.
    bool settled = false;
    // With settled clear, the available bytes the element needs before its answer can
    // change (with fewer it stays the same); 0 when any further byte may change it.
    int32_t wanted = 0;
};

class g2serialElement : public gstationObject {
public:
    enum : int32_t { matched = 0, noMatch = 1, cannotMatch = 2 };

    int parseKeyword(int id, const gstr& value) override;
    virtual const gstr& getDataName() const { return gstr::nullString; }
    virtual const g2valueName* getValueName() const { return nullptr; }
    virtual const g2errorCode* getErrorCode() const { return nullptr; }
    virtual const gregex* getPattern() const { return nullptr; }
    // Matches at position (an offset into the context's window) with available bytes
    // received from there: matched (position moved past the piece), noMatch (not here,
    // or more bytes are needed) or cannotMatch (not in this reply at all).
    virtual int match(g2matchContext& context, int32_t& position, int32_t available) const = 0;
    // The byte that every match of the element begins with, whatever came before it in the
    // reply, or noLeadingByte.
    enum : int32_t { noLeadingByte = -1 };
    virtual int32_t leadingByte(const g2matchContext&) const { return noLeadingByte; }
    // The fewest bytes a match of the element takes, whatever the reply holds (0 when it
    // may take none, or when that is not known).
    virtual int32_t leastBytes(const g2matchContext&) const { return 0; }
    // True, with the bytes in out, when the element matches exactly those bytes and
    // nothing else, and a difference in them is its answer for good (noMatch, settled).
    virtual bool fixedBytes(const g2matchContext&, std::string& out) const {
        out.clear();
        return false;
    }
    virtual int32_t valueType() const { return 0; }
    // Whether the element takes part in the match: no CONDITION, or one that holds.
    bool conditionHolds(const g2replyPositions& match) const { return !condition || condition->evaluate(match); }

    g2replyScope scope;
    int32_t ordinal = 0;  // the element's place in its list
    std::unique_ptr<g2serialCondition> condition;
};

// NAME of an element that defines a name of its template (a value name, a data name): one
// non-empty name that ends the value and is not defined yet. accepted with the entry
// marked defined, badValue or givenTwice.
int gdefineReplyName(jhashDatabaseTable& table, const gstr& value, jhashDatabaseNode*& out);

// Makes an element of the kind for a response list or an error list; null for a kind
// that list cannot hold.
std::unique_ptr<g2serialElement> gcreateSerialElement(int kindId, const g2replyScope& scope, int32_t ordinal);

// The value a field of that type and width (in bytes or digits) keeps of a number, as
// the outgoing encodings keep it: what a received field is compared with.
uint32_t gfieldKeeps(int32_t type, int32_t width, uint32_t value);

// COMMAND ELEMENT: the bytes a command element of the exchange wrote.
class gechoElement : public g2serialElement {
public:
    int parseKeyword(int id, const gstr& value) override;
    int validate() override { return index >= 0 ? 1 : 0; }
    int match(g2matchContext& context, int32_t& position, int32_t available) const override;
    int32_t leadingByte(const g2matchContext& context) const override;
    int32_t leastBytes(const g2matchContext& context) const override;
    bool fixedBytes(const g2matchContext& context, std::string& out) const override;

    int32_t index = -1;  // the command element, from 0

private:
    // The pieces of the sent row the element echoes, or null when there is no such row.
    const std::vector<gstr>* piecesOf(const g2matchContext& context) const;
};

// NUMERICAL VALUE and STRING VALUE: a named number or text read from the reply.
class gnamedValueElement : public g2serialElement {
public:
    explicit gnamedValueElement(int32_t type) : m_type(type) {}
    int parseKeyword(int id, const gstr& value) override;
    void end() override { field.end(); }
    int validate() override;
    const g2valueName* getValueName() const override { return name; }
    int match(g2matchContext& context, int32_t& position, int32_t available) const override;
    int32_t leastBytes(const g2matchContext&) const override {
        return m_type == g2valueName::typeNumber ? field.leastBytes() : 0;
    }
    int32_t valueType() const override { return m_type; }

    g2valueName* name = nullptr;
    gnumberField field;    // a number
    gpatternField text;    // a text

private:
    int32_t m_type;
};

// NUMERICAL ERROR CODE and STRING ERROR CODE: an error code read from an error reply.
class gerrorCodeElement : public g2serialElement {
public:
    explicit gerrorCodeElement(int32_t kind) : m_kind(kind) {}
    int parseKeyword(int id, const gstr& value) override;
    void end() override { field.end(); }
    int validate() override;
    const g2errorCode* getErrorCode() const override { return code; }
    int match(g2matchContext& context, int32_t& position, int32_t available) const override;
    int32_t leastBytes(const g2matchContext&) const override {
        return m_kind == g2errorCode::kindNumber ? field.leastBytes() : 0;
    }
    int32_t valueType() const override { return m_kind; }

    g2errorCode* code = nullptr;
    gnumberField field;
    gpatternField text;

private:
    int32_t m_kind;  // g2errorCode::kindNumber or kindText
};

// VALUE_STRING n, pattern lines: received text read as numbers.
class gvalueStringTable {
public:
    int parseKeyword(int id, const gstr& value);
    int validate() const { return entries.empty() ? 0 : 1; }
    // The lowest-numbered entry whose pattern matches at position: 1 with the number and
    // position moved past the match, else 0. touchedEnd as gpatternField::extract.
    int match(const char*& position, int32_t available, uint32_t& out, bool* touchedEnd = nullptr) const;

    std::map<uint32_t, std::unique_ptr<gregex>> entries;
};

// The elements that compare a field with a parameter's value.
class gcomparingElement : public g2serialElement {
public:
    int parseKeyword(int id, const gstr& value) override;
    int validate() override { return ref.validate(); }

    g2parameterRef ref;

protected:
    virtual int parseOwn(int id, const gstr& value) = 0;
    const gregisterValue* value(const g2matchContext& context) const;
};

class gbistateReplyElement : public gcomparingElement {
public:
    int validate() override { return ref.validate() && states.validate(); }
    int match(g2matchContext& context, int32_t& position, int32_t available) const override;
    int32_t valueType() const override { return gcommandElement::valueBistate; }
    gonOffStrings states;

protected:
    int parseOwn(int id, const gstr& value) override { return states.parseKeyword(id, value); }
};

class gdigitalNumberReplyElement : public gcomparingElement {
public:
    void end() override { field.end(); }
    int validate() override { return ref.validate() && field.validate(); }
    int match(g2matchContext& context, int32_t& position, int32_t available) const override;
    int32_t leastBytes(const g2matchContext&) const override { return field.leastBytes(); }
    bool fixedBytes(const g2matchContext& context, std::string& out) const override;
    int32_t valueType() const override { return gcommandElement::valueDigital; }
    gnumberField field;

protected:
    int parseOwn(int id, const gstr& value) override { return field.parseKeyword(id, value, 0); }
};

class gdigitalStringsReplyElement : public gcomparingElement {
public:
    int validate() override { return ref.validate() && strings.validate(); }
    int match(g2matchContext& context, int32_t& position, int32_t available) const override;
    int32_t valueType() const override { return gcommandElement::valueDigital; }
    gvalueStringTable strings;

protected:
    int parseOwn(int id, const gstr& value) override { return strings.parseKeyword(id, value); }
};

class gstringReplyElement : public gcomparingElement {
public:
    int validate() override { return ref.validate() && field.pattern.isCompiled(); }
    int match(g2matchContext& context, int32_t& position, int32_t available) const override;
    int32_t valueType() const override { return gcommandElement::valueString; }
    gpatternField field;

protected:
    int parseOwn(int id, const gstr& value) override { return field.parseKeyword(id, value); }
};

class ganalogReplyElement : public gcomparingElement {
public:
    int parseKeyword(int id, const gstr& value) override;
    void end() override { field.end(); }
    int validate() override { return ref.validate() && field.validate(); }
    int match(g2matchContext& context, int32_t& position, int32_t available) const override;
    int32_t valueType() const override { return gcommandElement::valueAnalog; }
    gformattedNumberField field;
    double factor = 1.0, offset = 0.0;
    bool factorGiven = false, offsetGiven = false;

protected:
    int parseOwn(int id, const gstr& value) override { return field.parseKeyword(id, value, 0); }
};

// REGEXP: a pattern, matched with its neighbours as one run; or, with REPEAT_VALUE, a
// pattern repeated as often as a stored number (plus an offset) says.
class gregexpElement : public g2serialElement {
public:
    int parseKeyword(int id, const gstr& value) override;
    int validate() override { return pattern.isCompiled() ? 1 : 0; }
    const gregex* getPattern() const override { return repeatName == nullptr ? &pattern : nullptr; }
    int match(g2matchContext& context, int32_t& position, int32_t available) const override;

    gregex pattern;
    g2valueName* repeatName = nullptr;
    int32_t repeatOffset = 0;
};

// CHECKSUM: the received check value must equal the one computed over the reply bytes of
// the elements SKIP_FIRST to the one SKIP_LAST before itself.
class gchecksumReplyElement : public g2serialElement {
public:
    int parseKeyword(int id, const gstr& value) override;
    void end() override;
    int validate() override { return spec.validate() && field.validate(); }
    int match(g2matchContext& context, int32_t& position, int32_t available) const override;
    int32_t leastBytes(const g2matchContext&) const override { return field.leastBytes(); }

    gchecksumSpec spec;
    gnumberField field;
    int32_t skipFirst = -1, skipLast = -1;
};
