// ganalogSupplement: the class part of an ANALOG_REG register. It holds a vector of real
// values, one per element, each with a range flag (-1 below the measuring range, 0 in it, +1
// above), converts what its source delivers through the calibration in force, compares the
// converted values with the low and high limits, and turns the result into the register's
// alarm condition. Operators may change the limits, the calibration, the units and the
// number of decimals where the station file allows it; all of these travel to the remote
// computers that follow the station.
//
// Values are set on the work queue's executor only (a mirror's values by its connection's
// thread). The supplement mutex guards the calibration in force; a small lock of its own
// guards the value arrays for the threads that read them to send them. Units and decimals
// change under the register mutex and that small lock together: a thread writing to a
// peer holds the client list or a connection, which an operator's edit takes while it
// holds the register mutex, so such a thread reads them under the small lock alone.
#pragma once

#include <atomic>
#include <cfloat>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

#include "foundation/gmutex.h"
#include "foundation/grequest.h"
#include "registers/gcalibration.h"
#include "registers/gregistersource.h"
#include "registers/gregistersupplement.h"
#include "registers/gvaluetext.h"

class gregister;

// Station flags read by the shell to offer its Calibration and High/Low Limits commands.
extern std::atomic<int> ganyRegisterCalibratable;
extern std::atomic<int> ganyRegisterLimitsSettable;

// What a data processor hands an analog register: its MASKRESULT% and, from RESULT and
// GLRESULT, one value and range flag per element. The SCL side implements it.
class ganalogProcessorResults {
public:
    virtual ~ganalogProcessorResults() = default;
    virtual int32_t maskResult() = 0;
    // Fills count values and flags; 0 when the program left no usable results.
    virtual int getAnalogResults(std::vector<double>& values, std::vector<int8_t>& flags, int32_t count) = 0;
};

// An indicator that can show a register's values on a range other than its own; the script
// statements SETINDRANGE and REVERTINDRANGE reach it through the register.
class ganalogRangeListener {
public:
    virtual ~ganalogRangeListener() = default;
    virtual void setRange(class ganalogSupplement& supplement, double low, double high) = 0;
    virtual void revertRange() = 0;
};

class ganalogSupplement : public gregisterSupplement {
public:
    static constexpr double noValue = std::numeric_limits<double>::infinity();
    // The most elements a register may have (from a station file, a device or a peer).
    static constexpr int32_t maxElements = 65535;
    // An element's range flag.
    enum : int8_t { belowRange = -1, inRange = 0, aboveRange = 1 };

    explicit ganalogSupplement(gregister& owner);
    ~ganalogSupplement() override;

    // Makes the analog class available: registers whose kind is ANALOG_REG get this supplement.
    static void install();

    // --- station file
    int parseKeyword(int id, const gstr& value) override;
    void end() override;
    int validate() override;

    // --- the supplement interface
    void writeSettings(gstream& stream) override;
    void readSettings(gstream& stream) override;
    void getValueLogText(gstr& text, int& kind) override;
    void valueLogTextWritten(const gstr& text) override;
    void runValueControl() override;
    bool sourceNeedsRefresh() override { return source && source->needsRefresh(); }
    void setSourceMasked(bool masked) override;
    void onStateChanged() override;
    int canSetUnits() override { return unitsAllowed == 1; }
    int canSetDecimals() override { return decimalsAllowed == 1; }
    const gstr* getUnits() override { return &units; }
    void setUnits(const gstr& text) override;
    void deleteUnits() override;
    int32_t getDecimals() override { return decimals; }
    void setDecimals(int32_t n) override;
    void updateChangedUserData() override;
    void writeValue(gstream& stream) override;
    void receiveValue(gstream& stream) override;
    void writeFullState(gstream& stream) override;
    void readFullState(gstream& stream) override;
    void transmitState(int code, gstream& stream) override;
    void receiveState(int code, gstream& stream) override;
    int32_t classCode() const override { return analogClass; }

    void writeElementCount(gstream& stream);
    // A data link's subscription carries the element count the follower expects.
    void writeValueFormat(gstream& stream) override { writeElementCount(stream); }
    void writeValueMessage(gstream& stream);
    void readValueMessage(gstream& stream);

    // --- values (on the executor)
    void setValues(const std::vector<double>& raw, const std::vector<int8_t>& flags, int notifySource);
    void setAllValues(double raw, int8_t flag, int notifySource);
    void setElement(int32_t index, double raw, int8_t flag, int notifySource);
    void shiftValue(double raw, int8_t flag, int notifySource);
    void recalibrate();
    // A device fixes the number of elements (1 to maxElements); 0 when refused.
    int setElementCount(int32_t n);
    // The derived sources' entries.
    void takeProcessorResults(ganalogProcessorResults& processor);
    void takeSummaryFraction(const std::vector<gregister*>& members);
    void takeParameterValue(const gstr& text);

    // -1 below the low limit, +1 above the high limit, 0 within (a limit itself is within).
    int limitState() const;

    // --- operator settings
    void setLowLimit(double x);
    void setHighLimit(double x);
    void setCalibration(const gcalibration& replacement);
    // SETINDRANGE and REVERTINDRANGE (on the executor): the local indicators and the peers.
    void setIndicatorRange(double low, double high);
    void revertIndicatorRange();

    // --- reading (any thread)
    int32_t getElementCount() const { return elementCount.load(); }
    double getLowLimit() const { return lowLimit.load(); }
    double getHighLimit() const { return highLimit.load(); }
    // Copies of the converted values and their flags (and of the raw values).
    void getValues(std::vector<double>& out, std::vector<int8_t>& flags) const;
    void getRawValues(std::vector<double>& out) const;
    // A copy of the calibration in force, as the calibration dialog starts from it.
    void copyCalibration(gcalibration& out);

    // --- fields
    gmutex mutex;  // the supplement mutex: the calibration in force
    gcalibration calibration;
    gcalibration stationCalibration;
    std::atomic<int32_t> elementCount{0};
    std::atomic<double> lowLimit{-DBL_MAX};
    std::atomic<double> highLimit{DBL_MAX};
    double minimum = -DBL_MAX;
    double maximum = DBL_MAX;
    double minimumChange = 0.0;
    gvalueText valueLog;
    double lastControlValue = noValue;
    double lastLoggedValue = noValue;
    gstr units;              // changed under the register mutex and the values lock
    int32_t decimals = -1;   // changed under the register mutex and the values lock
    int32_t calibrateAllowed = -1;
    int32_t limitsAllowed = -1;
    int32_t unitsAllowed = -1;
    int32_t decimalsAllowed = -1;
    int32_t unitsChanged = 0;
    int32_t decimalsChanged = 0;
    std::atomic<double> rangeLow{0.0};
    std::atomic<double> rangeHigh{0.0};
    std::unique_ptr<gregisterSource> source;

private:
    void valueChanged(int wasInvalid, int8_t oldFlag, int notifySource);
    void startValueControl(double value);
    void refreshListeners();
    void convertAll(const std::vector<double>& raw, std::vector<double>& out);
    void resizeArrays(int32_t n);
    // Units and decimals for a message to peers (the values lock alone), and their change
    // (the caller holds the register mutex).
    void copyUnitsAndDecimals(gstr& unitsOut, int32_t& decimalsOut) const;
    void storeUnits(gstr& text);
    void storeDecimals(int32_t n);
    // The three arrays, for the threads that send them; the executor writes them under it.
    // Also units and decimals (see the head of this file).
    mutable std::mutex m_valuesLock;
    std::vector<double> m_raw;
    std::vector<double> m_values;
    std::vector<int8_t> m_flags;
    int32_t m_elementsGiven = 0;
    int32_t m_valueLogOpened = 0;
};

// Work items through which dialogs, programs and connections change an analog register on
// the executor.
class grequestSetAnalogLimit : public grequest {
public:
    grequestSetAnalogLimit(ganalogSupplement* supplement, int high, double value)
        : supplement(supplement), high(high), value(value) {}
    void execute() override;

    ganalogSupplement* supplement;
    int high;
    double value;
};

class grequestRecalibrate : public grequest {
public:
    explicit grequestRecalibrate(ganalogSupplement* supplement) : supplement(supplement) {}
    void execute() override { supplement->recalibrate(); }

    ganalogSupplement* supplement;
};

class grequestSetAnalogValues : public grequest {
public:
    grequestSetAnalogValues(ganalogSupplement* supplement, std::vector<double> values, std::vector<int8_t> flags)
        : supplement(supplement), values(std::move(values)), flags(std::move(flags)) {}
    void execute() override { supplement->setValues(values, flags, 1); }

    ganalogSupplement* supplement;
    std::vector<double> values;
    std::vector<int8_t> flags;
};

// SETINDRANGE (revert 0) and REVERTINDRANGE (revert 1).
class grequestIndicatorRange : public grequest {
public:
    grequestIndicatorRange(ganalogSupplement* supplement, int revert, double low = 0.0, double high = 0.0)
        : supplement(supplement), revert(revert), low(low), high(high) {}
    void execute() override;

    ganalogSupplement* supplement;
    int revert;
    double low, high;
};
