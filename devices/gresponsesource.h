// Register value sources fed by the replies of first-family devices: each locates its
// field in a response's frames (gresponseRef / gresponseField) and turns it into its
// register's value. PROCESSOR (every class) runs a data-processor program on the field;
// BIT MASK (bistate) tests bits of a number; STRINGS (digital) numbers the first matching
// trigger pattern; ANALOG scales a number; LITERAL and FILTER (string) take the bytes.
// A reply that cannot come (no enabled command asks for it) masks the register
// automatically; a reply without the field makes the register invalid.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "devices/gresponseref.h"
#include "registers/ganalogsupplement.h"
#include "registers/gbistatesupplement.h"
#include "registers/gregisterprogram.h"
#include "registers/gregistersource.h"
#include "registers/gregistersummary.h"

class gregister;

// What a data-processor program left: MASKRESULT%, RESULT, RESULT$ (in result), RESULT%,
// and for analog registers one RESULT and GLRESULT mark per element.
class gresponseProgramResult : public ganalogProcessorResults {
public:
    int32_t maskResult() override { return result.maskResult; }
    int getAnalogResults(std::vector<double>& out, std::vector<int8_t>& marks, int32_t count) override;

    gprocessorResult result;
    bool hasIntegerResult = false;
    int32_t integerResult = 0;
    std::vector<double> values;
    std::vector<int8_t> flags;
};

// Runs a source's data processor to its end on the calling thread (the executor), with
// the register's name and the field's bytes as its input. Installed by the scripting
// side (gdeviceServices); without it PROCESSOR sources cannot be defined. 1 when the
// program ran.
class gresponseProgramRunner {
public:
    virtual ~gresponseProgramRunner() = default;
    virtual int runProcessor(const gregisterProgramRef& program, gregister& reg, const char* field, int32_t length,
                             gresponseProgramResult& result) = 0;
};

// Adds the response-fed kinds (and SEARCH STRING) to the SOURCE kinds of the four
// register classes.
void ginstallResponseSourceKinds();

// --- bistate

class gbitMaskSource : public gbistateSourceBase, public gresponseField {
public:
    explicit gbitMaskSource(gbistateSupplement* owner) : gbistateSourceBase(owner) {}
    int parseKeyword(int id, const gstr& value) override;
    void end() override;
    int validate() override;
    bool needsRefresh() override { return true; }
    void setValue(int32_t value) override;
    void setResponseInactive(bool inactive) override;
    void invalidate() override;

    uint32_t mask = 0;
    uint32_t compareValue = 0;
    int32_t invert = -1;
};

class gbistateProgramSource : public gbistateSourceBase, public gresponseRef {
public:
    explicit gbistateProgramSource(gbistateSupplement* owner) : gbistateSourceBase(owner) {}
    int parseKeyword(int id, const gstr& value) override;
    void end() override { gresponseRef::end(); }
    int validate() override { return program.isBound() && hasResponse() ? 1 : 0; }
    bool needsRefresh() override { return true; }
    void decode(const char* field, int32_t length) override;
    void setResponseInactive(bool inactive) override;
    void invalidate() override;

    gregisterProgramRef program;
};

// --- digital, analog and string

// PROCESSOR of a digital, analog or string register.
class gprogramSource : public gregisterSource, public gresponseRef {
public:
    explicit gprogramSource(gregisterSupplement& owner) : gregisterSource(owner) {}
    int parseKeyword(int id, const gstr& value) override;
    void end() override { gresponseRef::end(); }
    int validate() override { return program.isBound() && hasResponse() ? 1 : 0; }
    bool needsRefresh() override { return true; }
    void decode(const char* field, int32_t length) override;
    void setResponseInactive(bool inactive) override;
    void invalidate() override;

    gregisterProgramRef program;
};

class gstringsSource : public gregisterSource, public gresponseRef {
public:
    explicit gstringsSource(gregisterSupplement& owner) : gregisterSource(owner) {}
    int parseKeyword(int id, const gstr& value) override;
    void end() override { gresponseRef::end(); }
    int validate() override { return !triggers.empty() && hasResponse() ? 1 : 0; }
    bool needsRefresh() override { return true; }
    void decode(const char* field, int32_t length) override;
    void setResponseInactive(bool inactive) override;
    void invalidate() override;

    std::map<uint32_t, std::unique_ptr<gregex>> triggers;
};

class gscaledNumberSource : public gregisterSource, public gresponseField {
public:
    explicit gscaledNumberSource(gregisterSupplement& owner) : gregisterSource(owner) {}
    int parseKeyword(int id, const gstr& value) override;
    void end() override;
    int validate() override { return gresponseField::validate(); }
    int32_t elementCount() override { return 1; }
    bool needsRefresh() override { return true; }
    void decode(const char* field, int32_t length) override;
    void setValue(int32_t value) override;
    void setResponseInactive(bool inactive) override;
    void invalidate() override;

    static constexpr double unset = ganalogSupplement::noValue;
    double factor = unset;
    double valueOffset = unset;

private:
    void take(double x);
};

class gliteralSource : public gregisterSource, public gresponseRef {
public:
    explicit gliteralSource(gregisterSupplement& owner) : gregisterSource(owner) {}
    int parseKeyword(int id, const gstr& value) override;
    void end() override { gresponseRef::end(); }
    int validate() override { return hasResponse(); }
    bool needsRefresh() override { return true; }
    void decode(const char* field, int32_t length) override;
    void setResponseInactive(bool inactive) override;
    void invalidate() override;
};

class gfilterSource : public gregisterSource, public gresponseRef {
public:
    explicit gfilterSource(gregisterSupplement& owner) : gregisterSource(owner) {}
    int parseKeyword(int id, const gstr& value) override;
    void end() override { gresponseRef::end(); }
    int validate() override { return !patterns.empty() && hasResponse() ? 1 : 0; }
    bool needsRefresh() override { return true; }
    void decode(const char* field, int32_t length) override;
    void setResponseInactive(bool inactive) override;
    void invalidate() override;

    std::vector<std::unique_ptr<gregex>> patterns;
};
