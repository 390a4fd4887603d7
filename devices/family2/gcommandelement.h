// Command elements of the second driver family: each element of a command template (or
// of a command's DATA block) writes one send row of the command's frame, from constant
// text, pauses, parameter values, length fields and check values. gbuildElements runs
// the two passes that turn a list of elements into their rows.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "devices/family2/gvalueencoding.h"
#include "devices/family2/gnumberfield.h"
#include "devices/family2/gvaluestrings.h"
#include "devices/gsendsequence.h"
#include "foundation/gstr.h"
#include "foundation/gtimeout.h"
#include "foundation/jhashtable.h"
#include "station/gparametertable.h"
#include "station/gregistervalue.h"
#include "station/gstationobject.h"

class gcommandElement;
class g2driver;
class g2serialDevice;

// Where a parameter reference points: the driver's, the template's or the command's
// parameters. The numbers are the scopes of the parameter tables.
enum : int32_t { g2scopeNone = -1, g2scopeDriver = 0, g2scopeTemplate = 1, g2scopeCommand = 2 };

// A name a template's DATA placeholder claims; a command fills it with its DATA block.
class g2dataName : public jhashDatabaseNode {
public:
    const gcommandElement* claimedBy = nullptr;
};

class g2dataNameTable : public jhashDatabaseTable {
public:
    g2dataNameTable() : jhashDatabaseTable(5) {}
    jhashDatabaseNode* createNode() override { return new g2dataName; }
};

// What declared an element, as far as its references need: a template's element sees the
// driver's and the template's parameters and the template's data names; an element of a
// command's DATA block sees the command's parameters only. The tables outlive the element.
struct g2elementScope {
    gparameterTable* driverParameters = nullptr;
    gparameterTable* templateParameters = nullptr;
    gparameterTable* commandParameters = nullptr;
    g2dataNameTable* dataNames = nullptr;
    bool allowData = false;  // DATA placeholders may be made (a template, not a DATA block)
    g2driver* driver = nullptr;  // whose programs the element may run
};

using gcommandElementList = std::vector<std::unique_ptr<gcommandElement>>;

// What an element reads while a frame is built: its own index among the elements being
// built, every element's row, the device and the parameter values of the exchange, and
// the command's DATA blocks.
class g2buildContext {
public:
    virtual ~g2buildContext() = default;
    // The value of the named parameter in that scope as the exchange gives it, or null.
    virtual const gregisterValue* parameterValue(int32_t scope, const gstr& name) const = 0;
    // The elements of the command's DATA block of that name, or null.
    virtual const gcommandElementList* dataBlock(const gstr& name) const = 0;

    g2serialDevice* device = nullptr;
    int32_t index = 0;                      // the element being built
    std::vector<gsendRow>* rows = nullptr;  // one per element being built
};

// Builds the rows of the elements: rows gets one (emptied) row per element, then every
// element runs pass 1 in order, then pass 2 in order. The context's index and rows are
// the list's own while it runs and are put back afterwards.
void gbuildElements(g2buildContext& context, const gcommandElementList& elements, std::vector<gsendRow>& rows);

// Appends one string followed by no pause.
void gappendString(gsendRow& row, gstr&& text);
// count zero bytes (none for a count of 0 or less): the placeholder of a field whose
// value is written in pass 2.
gstr gzeroBytes(int32_t count);
// The total length of the strings of rows first to last.
int64_t gtotalLength(const std::vector<gsendRow>& rows, int32_t first, int32_t last);

class gcommandElement : public gstationObject {
public:
    enum : int32_t { valueNone = 0, valueBistate = 1, valueDigital = 2, valueAnalog = 3, valueString = 4 };

    // The claimed name of a DATA placeholder; the null string for the other kinds.
    virtual const gstr& getDataName() const { return gstr::nullString; }
    // Writes the element's part of the frame into its own row; pass 1 and pass 2.
    virtual void build(g2buildContext& context, int pass, gsendRow& row) const = 0;
    // The register class a parameter-bound element's parameter must have; 0 for others.
    virtual int32_t valueType() const { return valueNone; }

    g2elementScope scope;
};

// Makes a command element of the kind named by the keyword id, for the scope given; null
// for a kind that is not made (also DATA where the scope allows no placeholder).
std::unique_ptr<gcommandElement> gcreateCommandElement(int kindId, const g2elementScope& scope);

// A reference of a parameter-bound element: DRIVER_PARAM, TEMPLATE_PARAM or PARAMETER with
// the parameter's name.
class g2parameterRef {
public:
    // 0 taken, 2 another keyword, 3 a bad name, a scope the element cannot see or a
    // parameter of another type, 4 a second reference.
    int parseKeyword(int id, const gstr& value, int32_t valueType, const g2elementScope& scope);
    int validate() const { return this->scope != g2scopeNone ? 1 : 0; }
    // The value of the parameter in the exchange when it has the type, else null.
    const gregisterValue* value(const g2buildContext& context, int32_t valueType) const;

    gstr name;
    int32_t scope = g2scopeNone;
};

// FIXED STRING: a constant text.
class gfixedStringElement : public gcommandElement {
public:
    int parseKeyword(int id, const gstr& value) override;
    int validate() override { return text.length() > 0 ? 1 : 0; }
    void build(g2buildContext& context, int pass, gsendRow& row) const override;

    gstr text;
};

// DELAY: a pause in the frame.
class gdelayElement : public gcommandElement {
public:
    int parseKeyword(int id, const gstr& value) override;
    int validate() override { return delay == gtimeout::infinite ? 0 : 1; }
    void build(g2buildContext& context, int pass, gsendRow& row) const override;

    gtimeout delay = gtimeout::infinite;  // infinite until given
};

// The elements that write the value of a parameter: the reference's keywords are tried
// first, then the kind's own (parseOwn), then END.
class gparameterElement : public gcommandElement {
public:
    int parseKeyword(int id, const gstr& value) override;
    int validate() override { return ref.validate(); }

    g2parameterRef ref;

protected:
    virtual int parseOwn(int id, const gstr& value) = 0;
    const gregisterValue* value(const g2buildContext& context) const { return ref.value(context, valueType()); }
};

// BISTATE: the ON text when the parameter is not 0, else the OFF text.
class gbistateElement : public gparameterElement {
public:
    int validate() override;
    void build(g2buildContext& context, int pass, gsendRow& row) const override;
    int32_t valueType() const override { return valueBistate; }

    gstr onText, offText;  // null until given; an absent text writes nothing

protected:
    int parseOwn(int id, const gstr& value) override;
};

// DIGITAL NUMBER: the parameter's value encoded as bytes or digits.
class gdigitalNumberElement : public gparameterElement {
public:
    void end() override { encoding.end(); }
    int validate() override { return ref.validate() && encoding.validate(); }
    void build(g2buildContext& context, int pass, gsendRow& row) const override;
    int32_t valueType() const override { return valueDigital; }

    gvalueEncoding encoding;

protected:
    int parseOwn(int id, const gstr& value) override { return encoding.parseKeyword(id, value, 0); }
};

// DIGITAL STRINGS: the text listed for the parameter's value.
class gdigitalStringsElement : public gparameterElement {
public:
    void end() override { strings.end(); }
    int validate() override { return ref.validate() && strings.validate(); }
    void build(g2buildContext& context, int pass, gsendRow& row) const override;
    int32_t valueType() const override { return valueDigital; }

    gvalueStrings strings;

protected:
    int parseOwn(int id, const gstr& value) override { return strings.parseKeyword(id, value); }
};

// STRING: the parameter's text fitted to a fixed width.
class gstringElement : public gparameterElement {
public:
    void end() override { field.end(); }
    void build(g2buildContext& context, int pass, gsendRow& row) const override;
    int32_t valueType() const override { return valueString; }

    gfixedTextField field;

protected:
    int parseOwn(int id, const gstr& value) override { return field.parseKeyword(id, value); }
};

// ANALOG: the parameter's value times FACTOR plus OFFSET, formatted.
class ganalogElement : public gparameterElement {
public:
    void end() override;
    int validate() override { return ref.validate() && encoding.validate(); }
    void build(g2buildContext& context, int pass, gsendRow& row) const override;
    int32_t valueType() const override { return valueAnalog; }

    grealEncoding encoding;
    double factor = 1.0;
    double offset = 0.0;
    bool factorGiven = false, offsetGiven = false;

protected:
    int parseOwn(int id, const gstr& value) override;
};

// LENGTH: the number of characters of the elements after it, written in pass 2.
class glengthElement : public gcommandElement {
public:
    int parseKeyword(int id, const gstr& value) override;
    void end() override;
    int validate() override { return encoding.validate(); }
    void build(g2buildContext& context, int pass, gsendRow& row) const override;

    gvalueEncoding encoding;
    uint8_t charSize = 0;          // 0 not given
    int32_t skipFirst = -1;        // -1 not given
    int32_t skipLast = -1;         // -1 not given
    int32_t offset = offsetUnset;  // not given

    static constexpr int32_t offsetUnset = 2147483647;
};

// DATA: the place where a command's DATA block of the claimed name goes.
class gdataPlaceholder : public gcommandElement {
public:
    int parseKeyword(int id, const gstr& value) override;
    int validate() override { return name != nullptr ? 1 : 0; }
    const gstr& getDataName() const override;
    void build(g2buildContext& context, int pass, gsendRow& row) const override;

    g2dataName* name = nullptr;  // the claimed entry of the template's data names
};

// FACTOR or OFFSET: one finite real, once (given records that it was).
int greadFiniteReal(double& field, bool& given, const gstr& value);

// SKIP_FIRST or SKIP_LAST n of an element: an integer of 0 or more, once.
int greadSkipCount(int32_t& field, const gstr& value);
