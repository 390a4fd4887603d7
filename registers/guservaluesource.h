// guserValueSource: the G2 PARAMETER source, a value that operators and programs set. It
// starts from the value stored for the register ("Value", when PERSISTENT YES) or from its
// DEFAULT, once the station has loaded, and keeps every value that comes from outside
// while PERSISTENT is YES (dropping it when it equals the DEFAULT).
#pragma once

#include <cstdint>
#include <limits>

#include "foundation/gstr.h"
#include "registers/gregistersource.h"

class gstringSupplement;
class gdigitalSupplement;
class ganalogSupplement;

class guserValueSource : public gregisterSource, public gregisterInitialiser {
public:
    explicit guserValueSource(gregisterSupplement& owner) : gregisterSource(owner) {}

    // DEFAULT (read by the class) and PERSISTENT.
    int parseKeyword(int id, const gstr& value) override;
    void end() override;
    bool needsRefresh() override { return false; }

    // Reads the DEFAULT line's value: 0 accepted, 3 unreadable, 4 given before.
    virtual int parseDefault(const gstr& value) = 0;

    int32_t persistent = -1;
};

class gstringUserValueSource : public guserValueSource {
public:
    explicit gstringUserValueSource(gstringSupplement& owner);

    int parseDefault(const gstr& value) override;
    void valueApplied() override;
    void initialise() override;

    gstringSupplement& strings;
    gstr defaultValue;  // null: not given
};

class gdigitalUserValueSource : public guserValueSource {
public:
    explicit gdigitalUserValueSource(gdigitalSupplement& owner);

    int parseDefault(const gstr& value) override;
    void valueApplied() override;
    void initialise() override;

    gdigitalSupplement& digital;
    uint32_t defaultValue = 0;
    int32_t hasDefault = 0;
};

// The analog form keeps the register's raw values (before its calibration) with their range
// marks; DEFAULT gives every element the same value, within its range.
class ganalogUserValueSource : public guserValueSource {
public:
    explicit ganalogUserValueSource(ganalogSupplement& owner);

    int parseDefault(const gstr& value) override;
    void valueApplied() override;
    void initialise() override;

    ganalogSupplement& analog;
    double defaultValue = notGiven;

    static constexpr double notGiven = std::numeric_limits<double>::infinity();
};
