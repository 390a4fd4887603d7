// gstringSupplement: the class part of a STRING_REG register, whose value is a text. Every
// new text runs one fixed sequence: it is stored, compared with the register's TRIGGER
// patterns (which decide the alarm condition), logged by the register's value log rule,
// handed to the alarm logic, sent to remote computers, shown by the screens, and may start
// the register's VALUE_CONTROL program. gstringValueLog is the VALUE_LOG_INFO block.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "foundation/gmutex.h"
#include "foundation/gregex.h"
#include "foundation/grequest.h"
#include "foundation/gstr.h"
#include "registers/gregistersupplement.h"
#include "station/gstationobject.h"

class gnamedString;
class gregister;
class gregisterSource;
struct gprocessorResult;

class gstringValueLog : public gstationObject {
public:
    enum : int32_t { modeUnset = 0, modeNone = 1, modeAll = 2, modeOnState = 3, modeOffState = 4,
                     modeInclude = 5, modeExclude = 6 };

    int parseKeyword(int id, const gstr& value) override;
    void end() override;
    int validate() override;

    // The log line for the value under the condition, or null when the rule logs nothing
    // for it. The register's shown name goes in for every "%" of the prefix and suffix.
    void format(gregister& reg, const gstr& value, int condition, gstr& line) const;

    int32_t mode = modeUnset;
    gregex pattern;
    gstr prefix;
    gstr suffix;
};

class gstringSupplement : public gregisterSupplement {
public:
    explicit gstringSupplement(gregister& owner);
    ~gstringSupplement() override;

    int parseKeyword(int id, const gstr& value) override;
    void end() override;
    int validate() override;
    void writeSettings(gstream& stream) override;
    void getValueLogText(gstr& text, int& kind) override;
    void runValueControl() override;
    bool sourceNeedsRefresh() override;
    void setSourceMasked(bool masked) override;
    void writeValue(gstream& stream) override;
    void receiveValue(gstream& stream) override;
    void writeFullState(gstream& stream) override;
    void readFullState(gstream& stream) override;
    int32_t classCode() const override { return stringClass; }

    // The one entry for a new text, on the executor. Takes the text over (the caller's
    // string is null afterwards). notifySource 1: the text came from outside the source.
    void setValue(gstr& text, int notifySource);

    // What the sources deliver.
    void takeProcessorResult(const gprocessorResult& result);
    void takeParameterValue(gnamedString& parameter);
    void takeSummaryText(const std::vector<gregister*>& members);

    // A copy of the value.
    void getValue(gstr& out);
    // 1 when the text matches one trigger, tried from the last one given.
    int matchesTrigger(const gstr& text) const;

    gstr value;
    gmutex mutex;
    // Guards value alone, for readers that write it to a connection: they hold the
    // connection's mutex, and the supplement mutex must never be taken after it.
    mutable std::mutex valueLock;
    std::vector<std::unique_ptr<gregex>> triggers;
    gstringValueLog valueLog;
    std::unique_ptr<gregisterSource> source;

    // Makes the string class (and its G2 PARAMETER, PARAMETER and SUMMARY sources)
    // available to the station file.
    static void install();

private:
    int parseTrigger(const gstr& value, int bracesOrdinary);
};

// Hands a text received from another computer to the supplement on the executor.
class grequestSetString : public grequest {
public:
    grequestSetString(gstringSupplement* supplement, gstr& text) : supplement(supplement) { this->text.take(text); }
    void execute() override { supplement->setValue(text, 1); }

    gstringSupplement* supplement;
    gstr text;
};
