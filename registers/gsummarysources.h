// The SUMMARY sources of string, digital and analog registers: a string register shows the
// sorted names of the group's registers in alarm, a digital one how many of them are in
// alarm, an analog one their share of the group; with a program, the program's result
// instead.
#pragma once

#include "registers/gregistersource.h"
#include "registers/gregistersummary.h"

class gstringSupplement;
class gdigitalSupplement;
class ganalogSupplement;

class gregisterSummarySource : public gregisterSource, public gregisterSummary {
public:
    explicit gregisterSummarySource(gregisterSupplement& owner);

    int parseKeyword(int id, const gstr& value) override;
    void end() override { endSummary(); }
    int validate() override { return validateSummary(); }
    bool needsRefresh() override { return false; }
};

class gstringSummarySource : public gregisterSummarySource {
public:
    explicit gstringSummarySource(gstringSupplement& owner);
    void update(const std::vector<gregister*>& members, int alarmChange) override;
    void takeProgramResult(const gprocessorResult& result) override;

    gstringSupplement& strings;
};

class gdigitalSummarySource : public gregisterSummarySource {
public:
    explicit gdigitalSummarySource(gdigitalSupplement& owner);
    void update(const std::vector<gregister*>& members, int alarmChange) override;
    void takeProgramResult(const gprocessorResult& result) override;

    gdigitalSupplement& digital;
};

class ganalogSummarySource : public gregisterSummarySource {
public:
    explicit ganalogSummarySource(ganalogSupplement& owner);
    void update(const std::vector<gregister*>& members, int alarmChange) override;
    // The program's RESULT becomes every element's value.
    void takeProgramResult(const gprocessorResult& result) override;

    ganalogSupplement& analog;
};
