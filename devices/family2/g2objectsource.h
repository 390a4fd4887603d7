// The SOURCE kinds of driver objects that read their bytes from a command's reply through a
// data reference, and turn them into the value cell of the device's object: ANALOG
// NUMBER, BISTATE, BIT MASK, FILTER, THRESHOLDS and SEARCH STRING.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "devices/family2/g2driverdataref.h"
#include "devices/family2/g2programcall.h"
#include "devices/family2/g2serialelement.h"
#include "devices/family2/gnumberfield.h"
#include "devices/family2/gparametervalues.h"
#include "devices/family2/gpatternfield.h"
#include "devices/family2/gvaluestrings.h"
#include "foundation/gregex.h"
#include "registers/gthresholdsource.h"
#include "station/gstationobject.h"

class g2command;
class g2driverObject;
class g2driverObjectValue;
class g2objectValues;
class g2serialDevice;
class g2serialTransaction;

// Answers for the mask of the cells a source reads, for a source that shares its object
// with others (a member of MULTIPLE): the source tells it, at each cell, whether its
// command instance there is off, and leaves the cell's mask to it.
class g2maskWatch {
public:
    virtual ~g2maskWatch() = default;
    virtual void switched(g2driverObjectValue& cell, bool off) = 0;
};

// The SOURCE of a driver object.
class g2objectSource : public gstationObject {
public:
    // The value types, numbered as the driver objects' kinds; typeOfObject for a kind that
    // takes the type of its object.
    enum : int32_t { typeOfObject = 0, typeBistate = 1, typeDigital = 2, typeAnalog = 3, typeString = 4 };
    // The value type the kind delivers.
    virtual int32_t valueType() const = 0;
    // Whether the kind can give an object of that type its value.
    virtual int acceptsType(int32_t type) const { return type == valueType() ? 1 : 0; }
    // The rest of the SOURCE line after the kind keyword (null when the keyword ended the
    // line): 1 when the kind takes it. Only kinds with a second item take any.
    virtual int parseInlineArguments(const char* rest) { return rest == nullptr ? 1 : 0; }
    virtual void resolve(g2driverObject&) {}
    // Adds the objects of the driver the source follows; nothing for a kind that reads
    // replies.
    virtual void followedObjects(std::vector<const g2driverObject*>& out) const { (void)out; }
    // An exchange of command with the parameter values ran has ended on the record's
    // device: the cells the source reads from its reply take their values (match null: no
    // reply came).
    virtual void deliver(g2objectValues& record, const g2command& command, const jhashParameterValues& ran,
                         const char* window, const g2replyPositions* match, const g2serialTransaction* transaction) {
        (void)record, (void)command, (void)ran, (void)window, (void)match, (void)transaction;
    }
    // The device has built its record of the object: a source that follows other objects
    // of the device starts following them here.
    virtual void bind(g2serialDevice& device, g2objectValues& record) { (void)device, (void)record; }
    // The record's device turned an instance of command off or on (instance: its parameter
    // values; a parameter it lacks stands for every value): the cells the source reads from
    // that instance's replies are masked while it is off, and switched back on they have no
    // value until the next reply. With a watch, the source tells the watch instead and
    // leaves the cells' masks to it.
    virtual void commandSwitched(g2objectValues& record, const g2command& command,
                                 const jhashParameterValues& instance, bool enabled, g2maskWatch* watch) {
        (void)record, (void)command, (void)instance, (void)enabled, (void)watch;
    }
    // Nothing is read from the record's device for now (its line went away, or it waits
    // to be initialised again): every cell the source reads from replies loses its value,
    // as when no reply came. Nothing for a kind that reads no replies.
    virtual void readingsLost(g2objectValues& record) { (void)record; }

    g2driverObject* owner = nullptr;
};

// Makes the source a SOURCE line names for the object: the kind keyword, then what the
// kind takes after it. MULTIPLE only where allowMultiple is set (not inside another
// MULTIPLE). Null when the line names no kind, a kind that cannot give the object's type,
// or carries text the kind does not take.
std::unique_ptr<g2objectSource> gcreateValueSource(const gstr& value, g2driverObject& object, bool allowMultiple);

// Whether a reply of command, run with the parameter values ran, is one the data
// reference asked for; reached then holds the values that pick the object's cells.
bool greplyReaches(const g2driverDataRef& ref, const g2command& command, const jhashParameterValues& ran,
                   const g2driverObject& object, jhashParameterValues& reached);

// Whether the data reference reads the replies of the command instance (whose parameter
// values may leave some out: those stand for every value); reached then holds the values
// that pick the object's cells, as for a reply.
bool ginstanceReaches(const g2driverDataRef& ref, const g2command& command, const jhashParameterValues& instance,
                      const g2driverObject& object, jhashParameterValues& reached);
// Visits every cell of the record (and the template of cells to come) that the data
// reference reads from the command instance's replies; nothing when it reads none.
void gvisitInstanceCells(const g2driverDataRef& ref, g2objectValues& record, const g2command& command,
                         const jhashParameterValues& instance,
                         const std::function<void(g2driverObjectValue&)>& atCell);
// Masks (suspends) a cell whose command instance is off, or resumes it: resumed, it has
// no value until the next reply.
void gsuspendCell(g2driverObjectValue& cell, bool suspended);
// A source's command instance at the cell is off or on: the watch hears of it when there
// is one, else the cell is suspended or resumed.
void gswitchCell(g2driverObjectValue& cell, bool off, g2maskWatch* watch);
// Visits every cell the record holds.
void gvisitEveryCell(g2objectValues& record, const std::function<void(g2driverObjectValue&)>& atCell);

// A source that reads a command's reply bytes through a data reference; its kind decodes
// them. The kind's own keywords come first, then the reference's, then END.
class g2objectRefSource : public g2objectSource {
public:
    int parseKeyword(int id, const gstr& value) override;
    void end() override;
    int validate() override { return ref.validate() && validateOwn() ? 1 : 0; }
    void resolve(g2driverObject& object) override { ref.resolve(object); }
    void deliver(g2objectValues& record, const g2command& command, const jhashParameterValues& ran, const char* window,
                 const g2replyPositions* match, const g2serialTransaction* transaction) override;
    void commandSwitched(g2objectValues& record, const g2command& command, const jhashParameterValues& instance,
                         bool enabled, g2maskWatch* watch) override;
    void readingsLost(g2objectValues& record) override;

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
    int32_t valueType() const override { return typeAnalog; }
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
    int32_t valueType() const override { return typeBistate; }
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
    int32_t valueType() const override { return typeBistate; }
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
    int32_t valueType() const override { return typeString; }
    void decode(g2driverObjectValue& cell, const jhashParameterValues& values, const char* bytes, int32_t count,
                const g2serialTransaction* transaction) const override;

    gpatternField field;
    std::vector<std::unique_ptr<gregex>> allow;  // in the order given

protected:
    int parseOwn(int id, const gstr& value) override;
    int validateOwn() override { return !allow.empty() && field.pattern.isCompiled() ? 1 : 0; }
};

// STRING: the text the pattern field extracts from the bytes.
class g2stringSource : public g2objectRefSource {
public:
    int32_t valueType() const override { return typeString; }
    void decode(g2driverObjectValue& cell, const jhashParameterValues& values, const char* bytes, int32_t count,
                const g2serialTransaction* transaction) const override;

    gpatternField field;

protected:
    int parseOwn(int id, const gstr& value) override { return field.parseKeyword(id, value); }
    int validateOwn() override { return field.pattern.isCompiled() ? 1 : 0; }
};

// THRESHOLDS: a number read from the bytes gives the value of the greatest THRESHOLD at or
// below it, or BOTTOM below them all.
class g2thresholdsSource : public g2objectRefSource {
public:
    int32_t valueType() const override { return typeDigital; }
    void decode(g2driverObjectValue& cell, const jhashParameterValues& values, const char* bytes, int32_t count,
                const g2serialTransaction* transaction) const override;

    gformattedNumberField field;
    gthresholdSource table;

protected:
    int parseOwn(int id, const gstr& value) override;
    void endOwn() override { field.end(); }
    int validateOwn() override { return table.isComplete() && field.validate() ? 1 : 0; }
};

// DIGITAL NUMBER: a whole number read from the bytes, replaced by its VALUE_MAP entry
// when it has one. The number is read with the plain numeric field: a whole number has no
// decimals, signs or decimal point to describe.
class g2digitalNumberSource : public g2objectRefSource {
public:
    int32_t valueType() const override { return typeDigital; }
    void decode(g2driverObjectValue& cell, const jhashParameterValues& values, const char* bytes, int32_t count,
                const g2serialTransaction* transaction) const override;

    gnumberField field;
    std::map<uint32_t, uint32_t> valueMap;  // from to

protected:
    int parseOwn(int id, const gstr& value) override;
    void endOwn() override { field.end(); }
    int validateOwn() override { return field.validate(); }
};

// DIGITAL STRINGS: the number of the lowest-numbered VALUE_STRING pattern that matches
// at the start of the bytes.
class g2digitalStringsSource : public g2objectRefSource {
public:
    int32_t valueType() const override { return typeDigital; }
    void decode(g2driverObjectValue& cell, const jhashParameterValues& values, const char* bytes, int32_t count,
                const g2serialTransaction* transaction) const override;

    gvalueStringTable table;

protected:
    int parseOwn(int id, const gstr& value) override { return table.parseKeyword(id, value); }
    int validateOwn() override { return table.validate(); }
};

// SEARCH STRING: ON when the pattern is found in the bytes (the first LENGTH of them),
// OFF when not; INVERT YES turns it round.
class g2searchStringSource : public g2objectRefSource {
public:
    int32_t valueType() const override { return typeBistate; }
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

// PROCESSOR: a program of the driver turns the bytes (the first LENGTH of them) into the
// object's value, of whatever type the object is.
class g2processorSource : public g2objectRefSource {
public:
    int32_t valueType() const override;
    int acceptsType(int32_t type) const override { return type >= 1 && type <= 4 ? 1 : 0; }
    void decode(g2driverObjectValue& cell, const jhashParameterValues& values, const char* bytes, int32_t count,
                const g2serialTransaction* transaction) const override;

    std::unique_ptr<g2programCall> program;
    int32_t length = 0;  // 0: not given, every byte is handed over

protected:
    int parseOwn(int id, const gstr& value) override;
    int validateOwn() override { return program && program->program != nullptr ? 1 : 0; }
};

// Sets the cell of an object of the type from what a driver program left: a result the
// program did not produce leaves the cell as it is; a type no program result gives takes
// the cell's value away.
void gsetProgramResults(g2driverObjectValue& cell, int32_t type, g2programResults& results,
                        const g2serialTransaction* transaction);

// The source of the kind named by the keyword id, or null for a kind this family cannot
// make.
std::unique_ptr<g2objectSource> gcreateObjectSource(int kindId);
