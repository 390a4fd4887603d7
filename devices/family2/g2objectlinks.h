// Sources of a driver object that follow other objects of the same driver instead of
// reading replies: VALUE LIST and PATTERN (a bistate from another object's value), LIMIT
// (a bistate from another object's value between bounds) and SUMMARY (one value from
// several objects' states). Each names its objects in blocks of OBJECT and PARAMETER
// lines; on every device of the driver, whenever a cell of a followed object changes,
// the cells of its own object that follow that cell are set again. A cell follows, of
// each named object, the cell of the block's parameter values, the parameters the block
// leaves open taking the values of the cell's own parameters of the same name and type
// (their defaults when the object declares no such parameter). Objects that follow each
// other round a cycle are refused with their driver (g2driver::validate).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "devices/family2/g2objectsource.h"
#include "devices/family2/g2objectvalue.h"

// OBJECT name and PARAMETER name, typed value: an object of the owner's driver and the
// parameter values that pick its cell.
class g2objectRefBlock : public gstationObject {
public:
    explicit g2objectRefBlock(g2driverObject* owner = nullptr) : owner(owner) {}

    int parseKeyword(int id, const gstr& value) override;
    int validate() override { return object != nullptr ? 1 : 0; }
    // OBJECT and PARAMETER only: 2 for every other keyword.
    int parseReference(int id, const gstr& value);
    // The referenced object takes the type when it has none (typeOfObject: any type
    // stands); one of another type is dropped, and so is one whose declared parameters
    // disagree with the PARAMETER values' types. 1 when the reference stands.
    int settleType(int32_t type);

    // The values of the followed object's cell for a cell of the owner with ownValues.
    void followedValues(const jhashParameterValues& ownValues, jhashParameterValues& out) const;
    // Whether the followed object's cell with values (all its parameters) is one that a
    // cell of the owner follows; pick then holds the owner's parameter values it fixes.
    bool followers(const jhashParameterValues& values, jhashParameterValues& pick) const;

    g2driverObject* owner;
    g2driverObject* object = nullptr;
    jhashParameterValues values;
};

// A source that follows objects: on each device, every change of a followed cell sets
// the own cells that follow it again.
class g2followingSource : public g2objectSource {
public:
    g2followingSource();
    ~g2followingSource() override;
    void bind(g2serialDevice& device, g2objectValues& record) override;
    void followedObjects(std::vector<const g2driverObject*>& out) const override;

protected:
    // The followed cells of one own cell, one per block of followed() (null: the cell has
    // told nothing yet, so it holds no value), and whether its device masked each.
    struct followedCells {
        std::vector<const g2driverObjectValue*> cells;
        std::vector<bool> masked;
        const g2serialDevice* device = nullptr;
        // The followed cell whose change brought the evaluation, and the same when the
        // change was the loss of its value (else null).
        const g2driverObjectValue* cause = nullptr;
        const g2driverObjectValue* lost = nullptr;
    };
    // Whether a followed cell can give its value: it has one and is not masked.
    static bool usable(const followedCells& on, size_t index);
    // The blocks followed, in a fixed order (a null entry follows nothing).
    virtual std::vector<const g2objectRefBlock*> followed() const = 0;
    // A followed cell of the own cell changed (or was lost, or masked): set the own cell.
    virtual void evaluate(const followedCells& on, g2driverObjectValue& own) = 0;

private:
    struct device;
    class watcher;
    class ownVisitor;
    // What a followed cell's news says of its automatic mask.
    enum class maskNews { none, masked, unmasked };
    // A cell of a followed record told something (its new mask, if any; lost: it lost its
    // value).
    void changed(device& on, g2driverObjectValue& cell, maskNews mask, bool lost);
    void evaluateAt(device& on, g2driverObjectValue& own, const jhashParameterValues& ownValues,
                    const g2driverObjectValue* cause, bool lost);

    std::vector<std::unique_ptr<device>> m_devices;
    std::vector<std::unique_ptr<watcher>> m_watchers;
};

// The base of the sources that derive a bistate from one other object of the driver:
// its OBJECT and PARAMETER lines, after the kind's own keywords.
class gparameterRefHolder : public g2followingSource {
public:
    int32_t valueType() const override { return typeBistate; }
    int parseKeyword(int id, const gstr& value) override;
    void end() override;
    int validate() override { return reference.object != nullptr && validateOwn() ? 1 : 0; }

    g2objectRefBlock reference;

protected:
    // The type the referenced object must have.
    virtual int32_t referencedType() const = 0;
    virtual int parseOwn(int id, const gstr& value) = 0;
    virtual void endOwn() {}
    virtual int validateOwn() { return 1; }
    std::vector<const g2objectRefBlock*> followed() const override { return {&reference}; }
};

// VALUE LIST: ON when the referenced DIGITAL object's number is one of VALUES (0 when it
// has no usable value); INVERT YES turns it round.
class g2valueListSource : public gparameterRefHolder {
public:
    std::vector<uint32_t> values;  // as given
    int32_t invert = -1;

protected:
    int32_t referencedType() const override { return typeDigital; }
    int parseOwn(int id, const gstr& value) override;
    void endOwn() override;
    int validateOwn() override { return values.empty() ? 0 : 1; }
    void evaluate(const followedCells& on, g2driverObjectValue& own) override;
};

// PATTERN: ON when the pattern matches the whole text of the referenced STRING object
// (the empty text when it has no usable value); INVERT YES turns it round.
class g2patternSource : public gparameterRefHolder {
public:
    gregex pattern;
    int32_t invert = -1;

protected:
    int32_t referencedType() const override { return typeString; }
    int parseOwn(int id, const gstr& value) override;
    void endOwn() override;
    int validateOwn() override { return pattern.isCompiled() ? 1 : 0; }
    void evaluate(const followedCells& on, g2driverObjectValue& own) override;
};

// LIMIT, ANALOG or DIGITAL: ON when the compared object's value lies inside (or outside)
// bounds, each a constant (MIN_VALUE, MAX_VALUE) or another object's value (MIN_OBJECT,
// MAX_OBJECT blocks).
class glimitSupplement : public gparameterRefHolder {
public:
    enum : int32_t { typeUnset = 0, inside = 1, strictlyInside = 2, outside = 3, strictlyOutside = 4 };

    glimitSupplement();
    ~glimitSupplement() override;

    int parseInlineArguments(const char* rest) override;

    // The decision for the compared values (one per element) and the bounds (null:
    // absent; an element per value, the last standing for any further one).
    int32_t decide(const std::vector<double>& values, const std::vector<double>* minimum,
                   const std::vector<double>* maximum) const;

    int32_t kind = 0;  // 3 ANALOG, 2 DIGITAL
    int32_t limitType = typeUnset;
    std::unique_ptr<g2objectRefBlock> minObject, maxObject;
    bool minGiven = false, maxGiven = false;
    bool minIsObject = false, maxIsObject = false;  // given as MIN_OBJECT, MAX_OBJECT
    double minValue = 0.0, maxValue = 0.0;  // the constants
    bool boundIsItself = false;             // MIN_OBJECT or MAX_OBJECT named the limit's own object

protected:
    int32_t referencedType() const override { return kind; }
    int parseOwn(int id, const gstr& value) override;
    void endOwn() override;
    int validateOwn() override { return (minGiven || maxGiven) && limitType != typeUnset && !boundIsItself ? 1 : 0; }
    std::vector<const g2objectRefBlock*> followed() const override;
    void evaluate(const followedCells& on, g2driverObjectValue& own) override;

private:
    int readBound(int id, const gstr& value);
    // A value's numbers as the comparison takes them: 0 when unusable, the range marks
    // as infinities.
    std::vector<double> numbersOf(const g2driverObjectValue& cell) const;
};

// SUMMARY: members named by OBJECT blocks. Without a PROGRAM all are BISTATE, and the
// value is: BISTATE, ON when any member is ON; DIGITAL, how many are; ANALOG, the share
// of all members that are; STRING, the texts of the ON members, sorted without regard to
// case, one per line. Members masked or without a value are left out; with none left the
// value is lost. A member that loses its value while unmasked takes the summary's value
// away at once; the next change of any member makes it again from the others. The
// summary is masked only while every member is. With a PROGRAM the
// members may be of any type, and on every change of one of them the program of the
// driver computes the value; a result it does not produce leaves the value as it was.
class gobjectSummary : public g2followingSource {
public:
    gobjectSummary();
    ~gobjectSummary() override;

    int32_t valueType() const override { return typeOfObject; }
    int acceptsType(int32_t) const override { return 1; }
    int parseKeyword(int id, const gstr& value) override;
    void end() override;
    int validate() override { return members.empty() ? 0 : 1; }

    std::vector<std::unique_ptr<g2objectRefBlock>> members;
    std::unique_ptr<g2programCall> program;

protected:
    std::vector<const g2objectRefBlock*> followed() const override;
    void evaluate(const followedCells& on, g2driverObjectValue& own) override;

private:
    void evaluateByRule(const followedCells& on, g2driverObjectValue& own);
};
