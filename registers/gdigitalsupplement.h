// gdigitalSupplement: the class part of a DIGITAL_REG register, whose value is an unsigned
// 32-bit number (a code, a count, a position). It knows which values are alarms, what each
// value is called, which program runs for a value, how a value is logged, and where the
// value comes from. The alarm condition is ON exactly while the value is an alarm value.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "foundation/grequest.h"
#include "foundation/gstr.h"
#include "registers/gregisterprogram.h"
#include "registers/gregistersupplement.h"
#include "registers/gvalueloginfo.h"
#include "station/gvaluenamemap.h"

class gnamedString;
class gregisterSource;
struct gprocessorResult;

class gdigitalSupplement : public gregisterSupplement {
public:
    explicit gdigitalSupplement(gregister& owner);
    ~gdigitalSupplement() override;

    int parseKeyword(int id, const gstr& value) override;
    void end() override;
    int validate() override;
    void writeSettings(gstream& stream) override;
    void readSettings(gstream& stream) override;
    void getValueLogText(gstr& text, int& kind) override;
    void runValueControl() override;
    bool sourceNeedsRefresh() override;
    void setSourceMasked(bool masked) override;
    void writeValue(gstream& stream) override;
    void receiveValue(gstream& stream) override;
    void writeFullState(gstream& stream) override;
    void readFullState(gstream& stream) override;
    int32_t classCode() const override { return digitalClass; }

    // The one entry through which a new value reaches the register, on the executor.
    // notifySource 1: the value came from outside the source.
    void setValue(uint32_t newValue, int notifySource);
    uint32_t getValue() const { return value.load(); }
    uint32_t getLastAlarmValue() const { return lastAlarmValue.load(); }
    int isAlarmValue(uint32_t candidate) const;

    // The register's name for a value: its own names when it has any, else its source's.
    const gstr& nameOf(uint32_t number);
    // 1 and the value whose name equals the text (exactly).
    int findValueByName(const gstr& text, uint32_t& out);

    // What the sources deliver.
    void setFromProgramResult(const gprocessorResult& result);
    void setFromMembers(const std::vector<gregister*>& members);
    void setFromText(const gstr& text);
    void takeParameterValue(gnamedString& parameter);

    std::atomic<uint32_t> value{0};
    std::atomic<uint32_t> lastAlarmValue{0};
    std::vector<uint32_t> alarmValues;
    gvalueLogInfo valueLog;
    std::map<uint32_t, std::unique_ptr<gregisterProgramRef>> valuePrograms;
    gvalueNameMap valueNames;
    std::unique_ptr<gregisterSource> source;
    int32_t valueLogGiven = 0;

    // Makes the digital class (and the source kinds that live with it) available.
    static void install();

private:
    int parseValueControl(const gstr& text);
    int parseValueName(const gstr& text);
    int parseAlarmValues(const gstr& text);
    void startProgramFor(uint32_t number);
};

// Hands a value to the supplement on the executor.
class grequestSetDigital : public grequest {
public:
    grequestSetDigital(gdigitalSupplement* supplement, uint32_t number) : supplement(supplement), number(number) {}
    void execute() override { supplement->setValue(number, 1); }

    gdigitalSupplement* supplement;
    uint32_t number;
};
