// gvalueText: when an analog register writes its value to the event log, and how the number
// reads in that line (the register's VALUE_LOG_INFO block). format gives the text to log, or
// a null text when this value is not to be logged.
#pragma once

#include <cstdint>
#include <memory>

#include "station/gstationobject.h"

class gregisterSupplement;

// The EXPONENT block of a value log rule: the number is written as a mantissa, the marker
// text and a decimal exponent.
class gexponentForm : public gstationObject {
public:
    int parseKeyword(int id, const gstr& value) override;
    void end() override;

    gstr marker;
    int32_t width = 0;
    int32_t plusSign = -1;
    int32_t widthGiven = 0;
};

class gvalueText : public gstationObject {
public:
    // The VALUES conditions.
    enum : int32_t {
        unset = 0,
        none = 1,
        all = 2,
        onState = 3,
        offState = 4,
        inside = 5,
        outside = 6,
        strictlyOutside = 7,
        strictlyInside = 8
    };

    gvalueText() noexcept;

    int parseKeyword(int id, const gstr& value) override;
    void end() override;
    int validate() override;

    // The log text of value v of the supplement's register with range mark m (-1 below
    // the measuring range, 1 above, 0 in it); state 1 when the value is outside its limits.
    gstr format(gregisterSupplement& supplement, double v, int m, int state) const;

    int32_t values = unset;
    double minimum;
    double maximum;
    // d > 0 an absolute change; -r a ratio r (from a change in decibels); 0 none.
    double minimumChange = 0.0;
    gstr prefix;
    gstr suffix;
    gstr suffix2;
    int32_t precision = -1;
    int32_t plusSign = -1;
    std::unique_ptr<gexponentForm> exponent;
    double factor;
    double offset;
};

// Reads the value of MIN_CHANGE (d) or MIN_CHANGE_DB (x) into the stored form: d, or
// -(10^(x/10)). 1 when the value is a real above 0.
int gparseMinimumChange(const gstr& value, int decibels, double& change);
// Whether a new value differs enough from the last one: threshold 0 or more is an absolute
// change, a negative threshold -r a ratio r (any change of sign passes). A last value of
// +infinity (none yet) always passes.
bool gchangeIsEnough(double value, double last, double threshold);
