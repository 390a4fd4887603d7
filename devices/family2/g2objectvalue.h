// The values of a device's driver objects. g2driverObjectValue holds the value of one
// object of one device for one combination of the object's parameter values: it decides
// whether a new value really changed it and, only then, tells once each of the readers
// attached to it. g2objectValues is a device's record of one object: its tree of values
// (one level per parameter, a cell per combination met) and the readers waiting for it.
//
// A matched reply element stores into a cell through its setters (setState, setInteger,
// setNumber..., setString), passing the exchange that delivered the value and tell = true;
// loseValue says that the reply carried no value; setSuspended and setAutoMask mask it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "devices/family2/gparametervalues.h"
#include "foundation/gstr.h"
#include "foundation/jhashtable.h"

class g2driverObject;
class g2driverObjectValue;
class g2serialDevice;
class g2serialTransaction;

// A reader of a cell: a register's device binding or another reader of one combination of
// an object's values. Readers are linked through next, newest first.
class g2objectValues;

// What a cell tells those that read it: a new value, a change of its automatic mask, the
// loss of its value.
class g2cellWatcher {
public:
    virtual ~g2cellWatcher() = default;
    virtual void valueChanged(g2driverObjectValue& cell) = 0;
    virtual void autoMasked(g2driverObjectValue& cell, bool masked) = 0;
    virtual void dataLost(g2driverObjectValue& cell) = 0;
};

class g2objectReader : public g2cellWatcher {
public:
    // The record has given the reader its cell (null when the record has no tree).
    virtual void attachedTo(g2objectValues& record, g2driverObjectValue* cell) = 0;

    g2objectReader* next = nullptr;
};

// Joins a value source that reads a cell to its receiver; told of changes, of lost data
// and of automatic masks, always on the thread that changed the cell.
class g2valueRelay {
public:
    virtual ~g2valueRelay() = default;
    virtual void changed(g2driverObjectValue& cell, const g2serialTransaction* transaction) = 0;
    virtual void dataLost(g2driverObjectValue& cell, const g2serialTransaction* transaction) = 0;
    virtual void autoMasked(g2driverObjectValue& cell, const g2serialTransaction* transaction, bool masked) = 0;
};

// Told first of every value a reply delivers (tell set), masked or not.
class g2objectValueListener {
public:
    virtual ~g2objectValueListener() = default;
    virtual void valueSet(g2driverObjectValue& cell, const g2serialTransaction* transaction) = 0;
};

class g2driverObjectValue : public g2driverParameterValueTree {
public:
    enum : uint8_t { flagAutoMasked = 1, flagNotifying = 2, flagState = 4, flagVisited = 8 };
    // sourceUntold: the readers lost sight of the value held (its mask ended, or its device
    // was enabled again), so the next value is news to them even when it is the same.
    enum : uint8_t { sourceNoValue = 1, sourceSuspended = 2, sourceUntold = 4 };

    explicit g2driverObjectValue(g2objectValues& record);
    ~g2driverObjectValue() override;

    std::unique_ptr<g2driverParameterValueTree> clone() const override;
    void autoMaskRegisterSources(bool masked) override;

    // Setters: each stores the value and tells the attached readers once when it differs
    // from the held one (or when the cell held no value yet).
    void setState(const g2serialTransaction* transaction, int32_t state, bool tell);
    void setInteger(const g2serialTransaction* transaction, uint32_t value, bool tell);
    void setNumberArrays(const g2serialTransaction* transaction, std::span<const double> numbers,
                         std::span<const uint8_t> marks, bool tell);
    void setNumberArrays(const g2serialTransaction* transaction, const std::vector<double>& numbers,
                         const std::vector<uint8_t>& marks, bool tell) {
        setNumberArrays(transaction, std::span<const double>(numbers), std::span<const uint8_t>(marks), tell);
    }
    void setAllNumbers(const g2serialTransaction* transaction, double value, uint8_t mark, bool tell);
    void setNumber(const g2serialTransaction* transaction, int32_t index, double value, uint8_t mark, bool tell);
    void pushNumber(const g2serialTransaction* transaction, double value, uint8_t mark, bool tell);
    // On a change the cell takes the text over and leaves the caller's string null.
    void setString(const g2serialTransaction* transaction, gstr& text, bool tell);
    // The reply held no value for the cell: it has none until the next one.
    void loseValue(const g2serialTransaction* transaction);

    void notifyChange(const g2serialTransaction* transaction, bool tell);
    void notifyNoData(const g2serialTransaction* transaction);
    void setAutoMask(const g2serialTransaction* transaction, bool masked);
    void notifyAutoMask(const g2serialTransaction* transaction, bool masked);
    // The device stops or resumes feeding the cell (its polling is suspended).
    void setSuspended(const g2serialTransaction* transaction, bool suspended);

    void addRelay(g2valueRelay& relay) { m_relays.push_back(&relay); }
    // Puts a reader at the head of the cell's readers.
    void attach(g2objectReader& reader);
    // The parameter values that lead to the cell.
    void parameterValues(jhashParameterValues& values) const;

    // What readers read, from any thread.
    bool hasValue() const { return (m_source.load() & sourceNoValue) == 0; }
    bool isSuspended() const { return (m_source.load() & sourceSuspended) != 0; }
    bool isAutoMasked() const { return (m_flags.load() & flagAutoMasked) != 0; }
    int32_t state() const { return (m_flags.load() & flagState) != 0 ? 1 : 0; }
    uint32_t integer() const { return m_integer.load(); }
    void numbers(std::vector<double>& values, std::vector<uint8_t>& marks) const;
    gstr text() const;
    // Usable: a value, not suspended, not masked.
    bool isUsable() const { return hasValue() && !isSuspended() && !isAutoMasked(); }

    g2objectValues& record;

private:
    // A value that the readers were told, so that an equal one is no news.
    bool holdsToldValue() const { return (m_source.load() & (sourceNoValue | sourceUntold)) == 0; }
    // Marks a stored change (the value is there from now on) and tells whoever must know.
    void changedTo(const g2serialTransaction* transaction, bool tell);
    // Runs work for every relay under the re-entry guard; false when it was taken.
    template <class Work>
    void relayGuarded(Work work);
    // Tells the cell's readers, then every watcher of its record.
    template <class Tell>
    void tellReaders(Tell tell);
    bool deviceEnabled() const;

    std::vector<g2valueRelay*> m_relays;
    std::atomic<uint8_t> m_flags{0};
    std::atomic<uint8_t> m_source{sourceNoValue};
    std::atomic<uint32_t> m_integer{0};
    mutable std::mutex m_lock;  // the numbers, marks and text
    std::vector<double> m_numbers;
    std::vector<uint8_t> m_marks;
    gstr m_text;
    g2objectReader* m_readers = nullptr;
};

// A device's record of one driver object, the entry of the device's table of objects
// under the object's name.
class g2objectValues : public jhashDatabaseNode {
public:
    g2objectValues();
    ~g2objectValues() override;

    // Builds the tree for the device and object definition and attaches the readers
    // registered so far, each to the cell of its own parameter values.
    void build(g2serialDevice& owner, g2driverObject& object);
    // A reader waits for the tree; it gets its cell when the tree is built (at once when
    // it is built already).
    void registerReader(g2objectReader& reader, const jhashParameterValues& values);

    // The tree's operations, under the record's lock.
    void visit(jhashParameterValues& values, g2driverParameterVisitor& visitor);
    g2driverObjectValue* findOrCreate(const jhashParameterValues& values);
    g2driverObjectValue* find(const jhashParameterValues& values);

    bool initialised() const { return m_built.load(); }
    // A watcher is told of every cell of the record, those made later included; watchers
    // are added while the station binds its devices, before any value arrives.
    void watch(g2cellWatcher& watcher) { watchers.push_back(&watcher); }
    std::vector<g2cellWatcher*> watchers;
    int32_t valueKind() const;

    g2serialDevice* device = nullptr;
    g2driverObject* object = nullptr;
    g2objectValueListener* listener = nullptr;
    // The listener the record owns (the persistence of a PARAMETER object), when any.
    std::unique_ptr<g2objectValueListener> ownedListener;

private:
    struct pending {
        g2objectReader* reader;
        std::unique_ptr<jhashParameterValues> values;
    };
    const gvalueType* firstParameter() const;

    // Recursive: a source that follows another object of the device may read the object's
    // cells while a walk of this tree is setting them.
    std::recursive_mutex m_lock;
    std::unique_ptr<g2driverParameterValueTree> m_tree;
    std::vector<pending> m_pending;  // in the order registered
    std::atomic<bool> m_built{false};
};

class g2objectValuesTable : public jhashDatabaseTable {
public:
    // The bucket count fixes the order in which a reply reaches the device's objects (and
    // so the order of what they log); stations are written against that order.
    static constexpr uint32_t bucketCount = 50;
    g2objectValuesTable() : jhashDatabaseTable(bucketCount) {}
    jhashDatabaseNode* createNode() override { return new g2objectValues; }
    g2objectValues* find(const gstr& name) const {
        return static_cast<g2objectValues*>(jhashDatabaseTable::find(name));
    }
    // The record of that name, made when absent (a record is no reference to count).
    g2objectValues& instance(const gstr& name);
};
