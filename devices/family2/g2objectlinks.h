// Sources of a driver object that follow other objects of the same driver instead of
// reading replies: LIMIT (a bistate from another object's value between bounds) and
// SUMMARY (one value from several objects' states). Each names its objects in blocks of
// OBJECT and PARAMETER lines; on every device of the driver it follows the cells of those
// objects for the block's parameter values and sets its own object's cell from them.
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
    // The referenced object takes the type when it has none; one of another type is
    // dropped. 1 when the reference stands.
    int settleType(int32_t type);

    g2driverObject* owner;
    g2driverObject* object = nullptr;
    jhashParameterValues values;
};

// A source that follows objects: on each device, one reader per followed block, and a
// new evaluation of the whole whenever one of them changes.
class g2followingSource : public g2objectSource {
public:
    ~g2followingSource() override;
    void bind(g2serialDevice& device, g2objectValues& record) override;

protected:
    // The cells one device gives the source: the followed ones (null until bound) and the
    // object's own cell.
    struct following {
        explicit following(const jhashParameterValues& own) : values(own) {}
        std::mutex lock;
        std::vector<g2driverObjectValue*> cells;
        std::vector<bool> masked;  // told by the device, one per followed cell
        g2objectValues* record = nullptr;
        jhashParameterValues values;  // picks the object's own cell
    };
    // Whether a followed cell can give its value: it has one and is not masked.
    static bool usable(const following& on, size_t index);
    // The blocks followed, in a fixed order (a null entry follows nothing).
    virtual std::vector<const g2objectRefBlock*> followed() const = 0;
    // The cells of one device changed (or were lost, or masked): set the own cell.
    virtual void evaluate(following& on, g2driverObjectValue& own) = 0;

private:
    class reader;
    void changed(following& on);

    std::vector<std::unique_ptr<following>> m_devices;
    std::vector<std::unique_ptr<reader>> m_readers;
};

// LIMIT, ANALOG or DIGITAL: ON when the compared object's value lies inside (or outside)
// bounds, each a constant (MIN_VALUE, MAX_VALUE) or another object's value (MIN_OBJECT,
// MAX_OBJECT blocks).
class g2limitSource : public g2followingSource {
public:
    enum : int32_t { typeUnset = 0, inside = 1, strictlyInside = 2, outside = 3, strictlyOutside = 4 };

    g2limitSource();
    ~g2limitSource() override;

    int32_t valueType() const override { return typeBistate; }
    int parseInlineArguments(const char* rest) override;
    int parseKeyword(int id, const gstr& value) override;
    void end() override;
    int validate() override;

    // The decision for the compared values (one per element) and the bounds (null:
    // absent; an element per value, the last standing for any further one).
    int32_t decide(const std::vector<double>& values, const std::vector<double>* minimum,
                   const std::vector<double>* maximum) const;

    int32_t kind = 0;  // 3 ANALOG, 2 DIGITAL
    int32_t limitType = typeUnset;
    g2objectRefBlock compared;
    std::unique_ptr<g2objectRefBlock> minObject, maxObject;
    bool minGiven = false, maxGiven = false;
    bool minIsObject = false, maxIsObject = false;  // given as MIN_OBJECT, MAX_OBJECT
    double minValue = 0.0, maxValue = 0.0;  // the constants

protected:
    std::vector<const g2objectRefBlock*> followed() const override;
    void evaluate(following& on, g2driverObjectValue& own) override;

private:
    int readBound(int id, const gstr& value);
    // A value's numbers as the comparison takes them: 0 when unusable, the range marks
    // as infinities.
    std::vector<double> numbersOf(const g2driverObjectValue& cell) const;
};

// SUMMARY: members named by OBJECT blocks, all BISTATE. BISTATE: ON when any member is
// ON; DIGITAL: how many are; ANALOG: the share of all members that are; STRING: the
// texts of the ON members, sorted without regard to case, one per line. Members masked
// or without a value are left out; with none left the value is lost. The summary is
// masked only while every member is.
class g2objectSummary : public g2followingSource {
public:
    g2objectSummary();
    ~g2objectSummary() override;

    int32_t valueType() const override { return typeOfObject; }
    int acceptsType(int32_t) const override { return 1; }
    int parseKeyword(int id, const gstr& value) override;
    void end() override;
    int validate() override { return members.empty() ? 0 : 1; }

    std::vector<std::unique_ptr<g2objectRefBlock>> members;

protected:
    std::vector<const g2objectRefBlock*> followed() const override;
    void evaluate(following& on, g2driverObjectValue& own) override;
};
