// g2driverObject: an OBJECT block of a G2DRIVER, a named value that every device of the
// driver offers the station (a temperature, a switch position, a text). It declares the
// value type, the object's parameters, names for digital values, whether it is internal,
// how many elements an analog object has, and the SOURCE that reads the value from the
// device's replies.
//
// A source of the second family reads its bytes through a data reference: a command of
// the driver and one named value of that command's reply (DATA), optionally a pattern to
// search in the value's bytes (KEY), a fixed offset and offsets from parameter values,
// and the parameter values for which the command must run. Its kind decodes the bytes
// into the value cell of the device's object.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "devices/family2/g2driver.h"
#include "devices/family2/g2replypositions.h"
#include "devices/family2/gnumberfield.h"
#include "devices/family2/gparametervalues.h"
#include "devices/family2/gpatternfield.h"
#include "devices/family2/gvaluestrings.h"
#include "foundation/gregex.h"
#include "foundation/gstr.h"
#include "station/gparametertable.h"
#include "station/gvaluenamemap.h"

class g2command;
class g2driverObject;
class g2driverObjectValue;
class g2serialDevice;
class g2serialTransaction;
class g2valueName;

// OFFSET_PARAM and ROTATE_PARAM: a DIGITAL parameter mapped to a number.
struct goffsetParameter {
    // name, add [, scale [, bias [, minimum, maximum]]]: 0 taken, 3 bad. The parameter is
    // declared (or referred to) in definitions and must be DIGITAL.
    int parse(const gstr& value, gparameterTable& definitions);
    // (v + add) x scale + bias for the set's value v of the parameter (its DIGITAL value,
    // else 0) when minimum <= v <= maximum; else 0.
    int32_t valueFor(const jhashParameterValues& values) const;

    gstr name;
    int32_t add = 0, scale = 1, bias = 0;
    uint32_t minimum = 0, maximum = 0xFFFFFFFFu;
};

// The sum of the parameters' values, in 32-bit arithmetic.
int32_t gsumOffsets(const std::vector<goffsetParameter>& list, const jhashParameterValues& values);

// Where a source's bytes are found in the replies of a command.
class g2driverDataRef {
public:
    // DATA, KEY, OFFSET, OFFSET_PARAM, PARAMETER: 0 taken, 2 another keyword, 3 bad, 4 twice.
    int parseKeyword(int id, const gstr& value, g2driverObject& owner);
    void end();
    int validate() const;
    // At the driver's END: binds the named value of the command's reply and gives the
    // reference the defaults of the command's parameters the object does not declare.
    void resolve(g2driverObject& owner);
    // Finds the bytes of the bound value in a matched reply (window and match positions):
    // 1 with first and count, else 0 (no value).
    int locate(const char* window, const g2replyPositions& match, const jhashParameterValues& values,
               const char*& first, int32_t& count) const;

    g2command* command = nullptr;
    bool commandVoid = false;  // a parameter clashed with the command's declarations
    jhashParameterValues parameters;
    const g2valueName* value = nullptr;  // bound at the driver's END
    gstr valueName;                      // until bound
    gregex key;
    int32_t offset = offsetUnset;
    std::vector<goffsetParameter> offsetParameters;

    static constexpr int32_t offsetUnset = 0x7FFFFFFF;

private:
    int readData(const gstr& value, g2driverObject& owner);
};

// The SOURCE of a driver object.
class g2objectSource : public gstationObject {
public:
    // The value type the kind delivers (1 bistate, 2 digital, 3 analog, 4 string).
    virtual int32_t valueType() const = 0;
    virtual void resolve(g2driverObject&) {}

    g2driverObject* owner = nullptr;
};

// A source that reads a command's reply bytes through a data reference; its kind decodes
// them. The kind's own keywords come first, then the reference's, then END.
class g2objectRefSource : public g2objectSource {
public:
    int parseKeyword(int id, const gstr& value) override;
    void end() override;
    int validate() override { return ref.validate() && validateOwn() ? 1 : 0; }
    void resolve(g2driverObject& object) override { ref.resolve(object); }

    // A completed reply of the reference's command: the located bytes are decoded into the
    // cell, or the cell loses its value.
    void update(g2driverObjectValue& cell, const jhashParameterValues& values, const char* window,
                const g2replyPositions& match, const g2serialTransaction* transaction) const;
    // Turns the located bytes into the cell's value (or takes its value away).
    virtual void decode(g2driverObjectValue& cell, const jhashParameterValues& values, const char* bytes,
                        int32_t count, const g2serialTransaction* transaction) const = 0;

    g2driverDataRef ref;

protected:
    virtual int parseOwn(int id, const gstr& value) = 0;
    virtual void endOwn() {}
    virtual int validateOwn() { return 1; }
};

// ANALOG NUMBER: one real number per element of the object, times VALUE_FACTOR plus
// VALUE_OFFSET, with their over- and under-range marks.
class g2analogNumberSource : public g2objectRefSource {
public:
    int32_t valueType() const override { return 3; }
    void decode(g2driverObjectValue& cell, const jhashParameterValues& values, const char* bytes, int32_t count,
                const g2serialTransaction* transaction) const override;

    gformattedNumberField field;
    double factor = unset, offset = unset;

    static constexpr double unset = __builtin_huge_val();

protected:
    int parseOwn(int id, const gstr& value) override;
    void endOwn() override;
    int validateOwn() override { return field.validate(); }
};

// BISTATE: an on or off text.
class g2bistateSource : public g2objectRefSource {
public:
    int32_t valueType() const override { return 1; }
    void decode(g2driverObjectValue& cell, const jhashParameterValues& values, const char* bytes, int32_t count,
                const g2serialTransaction* transaction) const override;

    gonOffStrings states;

protected:
    int parseOwn(int id, const gstr& value) override { return states.parseKeyword(id, value); }
    int validateOwn() override { return states.validate(); }
};

// BIT MASK: one bit of a number, rotated by parameter values, as a bistate.
class g2bitMaskSource : public g2objectRefSource {
public:
    int32_t valueType() const override { return 1; }
    void decode(g2driverObjectValue& cell, const jhashParameterValues& values, const char* bytes, int32_t count,
                const g2serialTransaction* transaction) const override;

    gnumberField field;
    uint32_t mask = 0;  // 0: not given
    uint32_t flip = 0;  // the XOR value
    int32_t invert = -1;
    std::vector<goffsetParameter> rotate;

protected:
    int parseOwn(int id, const gstr& value) override;
    void endOwn() override;
    int validateOwn() override { return mask != 0 && field.validate() ? 1 : 0; }
};

// FILTER: a text the pattern field extracts, delivered when an ALLOW pattern covers it.
class g2filterSource : public g2objectRefSource {
public:
    int32_t valueType() const override { return 4; }
    void decode(g2driverObjectValue& cell, const jhashParameterValues& values, const char* bytes, int32_t count,
                const g2serialTransaction* transaction) const override;

    gpatternField field;
    std::vector<std::unique_ptr<gregex>> allow;  // in the order given

protected:
    int parseOwn(int id, const gstr& value) override;
    int validateOwn() override { return !allow.empty() && field.pattern.isCompiled() ? 1 : 0; }
};

// THRESHOLDS: a number read from the bytes gives the value of the greatest THRESHOLD at or
// below it, or BOTTOM below them all.
class g2thresholdsSource : public g2objectRefSource {
public:
    int32_t valueType() const override { return 2; }
    void decode(g2driverObjectValue& cell, const jhashParameterValues& values, const char* bytes, int32_t count,
                const g2serialTransaction* transaction) const override;

    gformattedNumberField field;
    uint32_t bottom = 0;
    bool bottomGiven = false;
    std::map<double, uint32_t> thresholds;  // limit to value

protected:
    int parseOwn(int id, const gstr& value) override;
    void endOwn() override { field.end(); }
    int validateOwn() override { return bottomGiven && !thresholds.empty() && field.validate() ? 1 : 0; }
};

// SEARCH STRING: ON when the pattern is found in the bytes (the first LENGTH of them),
// OFF when not; INVERT YES turns it round.
class g2searchStringSource : public g2objectRefSource {
public:
    int32_t valueType() const override { return 1; }
    void decode(g2driverObjectValue& cell, const jhashParameterValues& values, const char* bytes, int32_t count,
                const g2serialTransaction* transaction) const override;

    gregex pattern;
    int32_t invert = -1;
    int32_t length = 0;  // 0: not given, every byte is searched

protected:
    int parseOwn(int id, const gstr& value) override;
    void endOwn() override;
    int validateOwn() override { return pattern.isCompiled() ? 1 : 0; }
};

// The source of the kind named by the keyword id, or null for a kind this family cannot
// make.
std::unique_ptr<g2objectSource> gcreateObjectSource(int kindId);

class g2driverObject : public g2driverBlock {
public:
    enum : int32_t { kindBistate = 1, kindDigital = 2, kindAnalog = 3, kindString = 4 };
    enum : int32_t { internalUnset = -1, internalNo = 0, internalYes = 1, referencedOutside = -2 };

    g2driverObject();
    ~g2driverObject() override;

    int parseKeyword(int id, const gstr& value) override;
    void end() override;
    int validate() override;
    void resolve() override;

    // A reference from outside the driver names the object: 1, or 0 when it is internal.
    int markReferencedOutside();

    gparameterTable parameters{5};
    int32_t internal = internalUnset;
    gvalueNameMap valueNames;  // DIGITAL objects only
    int32_t elements = 0;      // ANALOG objects: 0 until given, 1 after END when not given
    std::unique_ptr<g2objectSource> source;

    // Lets a driver make OBJECT blocks. Part of the second family's installation.
    static void installKind();

private:
    int readSource(const gstr& value);
    int readValueName(const gstr& value);
    int readInternal(const gstr& value);
};

// An exchange of a command of the device has ended: every object of the device that reads
// the command's reply (and asked for the parameter values the command ran with) gets its
// bytes from the reply in window and match, into each existing cell the values reach; with
// no reply (match null) those cells and the templates of cells to come lose their value.
// values are the parameter values the command ran with; runs on the thread that delivers
// replies.
void g2deliverReply(g2serialDevice& device, const g2command& command, const jhashParameterValues& values,
                    const char* window, const g2replyPositions* match, const g2serialTransaction* transaction);

// Makes the driver blocks of the second family available (templates, commands and driver
// objects) and lets devices keep the values of their drivers' objects. Part of the second
// family's installation.
void g2installDriverBlocks();
