/*
 * Builds register sources from keyword lines and turns reply bytes into register values.
 * ginstallResponseSourceKinds ties each SOURCE keyword to a factory; a new source then collects
 * its settings through parseKeyword, and end replaces settings that were not given by defaults,
 * which the value arithmetic relies on. Reply data enters through decode as bytes or through
 * setValue as a number, and the outcome goes to the source's supplement. When no value can be
 * made, most sources mark the register invalid, while the filter source leaves it alone.
 */
#include "devices/gresponsesource.h"

#include <cmath>

#include "devices/gdeviceservices.h"
#include "devices/gdigitalresponsesources.h"
#include "devices/gbitmasksection.h"
#include "devices/gsearchstringsource.h"
#include "registers/gdigitalsupplement.h"
#include "registers/gregister.h"
#include "registers/gstringsupplement.h"
#include "station/gkeyword.h"

namespace {

// PROGRAM name binds a station program; PROGRAM alone opens the embedded reference,
// whose PROGRAM and ARGUMENT lines follow until its END.
int parseProgram(gregisterProgramRef& program, const gstr& value, gstationObject& owner) {
    // The first program stays bound: a further PROGRAM line is refused before its value is looked
    // at.
    if (program.isBound()) return gstationObject::givenTwice;
    if (value.length() == 0) return program.openInline(owner);
    return program.bindByName(value);
}

// Folds two failures into one 0, no installed runner and a runner that reports failure, and the
// decode methods mark the register invalid for both. The runner is looked up on every call, so a
// source holds no pointer to it.
int runProgram(const gregisterProgramRef& program, gregister& reg, const char* field, int32_t length,
               gresponseProgramResult& result) {
    gresponseProgramRunner* runner = gresponseProgramRunnerInstalled();
    return runner != nullptr && runner->runProcessor(program, reg, field, length, result) ? 1 : 0;
}

// One real number that must end the value.
int parseFiniteReal(const gstr& value, double& out) {
    // Parsing goes into a local so that a refused value leaves out untouched. In
    // gscaledNumberSource the member then still equals unset, and the keyword does not count as
    // given.
    double x = 0.0;
    if (gparseReal(value.c_str(), x) != 1 || !std::isfinite(x)) return gstationObject::badValue;
    out = x;
    return gstationObject::accepted;
}

// Serves the sources that need nothing but their owner. The object comes from a plain new, so
// whoever calls the factory has to take ownership.
template <class Source>
gregisterSource* makeSource(gregisterSupplement& owner) {
    return new Source(owner);
}

// The runner is checked when a source is made, not when the kinds are installed. The keyword is
// therefore always registered, and a null return is how a definition without a runner is turned
// down.
gregisterSource* makeProgramSource(gregisterSupplement& owner) {
    return gresponseProgramRunnerInstalled() != nullptr ? new gprogramSource(owner) : nullptr;
}

gbistateSourceBase* makeBitMask(gbistateSupplement* owner) { return new gbitMaskSource(owner); }
gbistateSourceBase* makeSearchString(gbistateSupplement* owner) { return new gsearchStringSource(owner); }
gbistateSourceBase* makeBistateProgram(gbistateSupplement* owner) {
    return gresponseProgramRunnerInstalled() != nullptr ? new gbistateProgramSource(owner) : nullptr;
}

}  // namespace


// Bistate factories take a gbistateSupplement and are registered by keyword alone; the other
// classes share one call keyed by class and keyword. makeProgramSource is registered for three
// classes because gprogramSource picks its path by class code when it decodes.
void ginstallResponseSourceKinds() {
    gbistateSourceBase::installKind(keywordBitMask, &makeBitMask);
    gbistateSourceBase::installKind(keywordSearchStringWords, &makeSearchString);
    gbistateSourceBase::installKind(keywordProcessor, &makeBistateProgram);
    gregisterSource::installKind(gregisterSupplement::digitalClass, keywordProcessor, &makeProgramSource);
    gregisterSource::installKind(gregisterSupplement::digitalClass, keywordStrings, &makeSource<gstringsSource>);
    gregisterSource::installKind(gregisterSupplement::digitalClass, keywordBitCollection, &gmakeResponseBitCollection);
    gregisterSource::installKind(gregisterSupplement::digitalClass, keywordDirect, &makeSource<gdirectSource>);
    gregisterSource::installKind(gregisterSupplement::digitalClass, keywordThresholds,
                                 &makeSource<gresponseThresholdSource>);
    gregisterSource::installKind(gregisterSupplement::analogClass, keywordProcessor, &makeProgramSource);
    gregisterSource::installKind(gregisterSupplement::analogClass, keywordAnalog, &makeSource<gscaledNumberSource>);
    gregisterSource::installKind(gregisterSupplement::stringClass, keywordProcessor, &makeProgramSource);
    gregisterSource::installKind(gregisterSupplement::stringClass, keywordLiteral, &makeSource<gliteralSource>);
    gregisterSource::installKind(gregisterSupplement::stringClass, keywordFilter, &makeSource<gfilterSource>);
}

// Succeeds only if the program left exactly count values; otherwise out and marks stay as they
// were. The flags may differ in number from the values, so marks is padded with 0 or cut to fit:
// with count 3, three values and flags {1}, marks becomes {1, 0, 0}.
int gresponseProgramResult::getAnalogResults(std::vector<double>& out, std::vector<int8_t>& marks, int32_t count) {
    if (count <= 0 || values.size() != static_cast<size_t>(count)) return 0;
    out = values;
    marks = flags;
    marks.resize(values.size(), 0);
    return 1;
}

// --- BIT MASK

int gbitMaskSource::parseKeyword(int id, const gstr& value) {
    switch (id) {
    case keywordMask: {
        // A mask of 0 stands for not given yet. That is why a zero mask is refused below: it would
        // test no bits and could not be told from a missing one.
        if (mask != 0) return givenTwice;
        const char* rest = nullptr;
        uint32_t m = 0, compare = 0;
        // A result of 2 means that more text follows the mask, and that text must be one complete
        // compare value. Without it compare stays 0. The members are set only after both numbers
        // pass, so a refused line changes neither.
        const int read = gparseUInt32Prefix(value.c_str(), &rest, m);
        if (read == 0 || m == 0) return badValue;
        if (read == 2 && gparseUInt32(rest, compare) != 1) return badValue;
        mask = m;
        compareValue = compare;
        return accepted;
    }
    case keywordInvert: return readBooleanKeyword(value, invert, keywordYes, keywordNo);
    default: {
        // Only unknownKeyword moves on to the next base. An error from the field's own parser is
        // final and reaches the caller unchanged.
        const int result = gresponseField::parseKeyword(id, value);
        return result != unknownKeyword ? result : gstationObject::parseKeyword(id, value);
    }
    }
}

void gbitMaskSource::end() {
    gresponseField::end();
    // -1 means INVERT was not given, which counts as NO.
    if (invert == -1) invert = 0;
}

int gbitMaskSource::validate() { return mask != 0 && gresponseField::validate() ? 1 : 0; }

void gbitMaskSource::setValue(int32_t value) {
    // The XOR leaves a 1 wherever value and compareValue differ, and the mask drops the bits that
    // do not matter, so state 0 means all masked bits agree. With mask 0x0F and compare 0x05,
    // value 0x35 gives 0x30 & 0x0F = 0, state 0; value 0x34 gives 0x31 & 0x0F = 1, state 1.
    int32_t state = ((static_cast<uint32_t>(value) ^ compareValue) & mask) != 0 ? 1 : 0;
    if (invert == 1) state = !state;
    supplement->setState(state, gbistateSupplement::throughPolarityAndDelay, gregisterSupplement::tellSource);
}

void gbitMaskSource::setResponseInactive(bool inactive) { supplement->reg.setAutoMasked(inactive); }
void gbitMaskSource::invalidate() { supplement->reg.markInvalid(); }

// --- PROCESSOR

int gbistateProgramSource::parseKeyword(int id, const gstr& value) {
    if (id == keywordProgram) return parseProgram(program, value, *this);
    const int result = gresponseRef::parseKeyword(id, value);
    return result != unknownKeyword ? result : gstationObject::parseKeyword(id, value);
}

void gbistateProgramSource::decode(const char* field, int32_t length) {
    gresponseProgramResult result;
    if (!runProgram(program, supplement->reg, field, length, result)) {
        supplement->reg.markInvalid();
        return;
    }
    // The flag goes along with the number because integerResult is 0 both when nothing was set and
    // when the program's result is 0.
    supplement->setFromProgramResult(result.result.maskResult, result.hasIntegerResult, result.integerResult);
}

void gbistateProgramSource::setResponseInactive(bool inactive) { supplement->reg.setAutoMasked(inactive); }
void gbistateProgramSource::invalidate() { supplement->reg.markInvalid(); }

int gprogramSource::parseKeyword(int id, const gstr& value) {
    if (id == keywordProgram) return parseProgram(program, value, *this);
    const int result = gresponseRef::parseKeyword(id, value);
    return result != unknownKeyword ? result : gstationObject::parseKeyword(id, value);
}

void gprogramSource::decode(const char* field, int32_t length) {
    gregister& reg = owningRegister();
    gresponseProgramResult result;
    if (!runProgram(program, reg, field, length, result)) {
        reg.markInvalid();
        return;
    }
    // The casts are unchecked, so each class code must match the supplement's real type. The
    // analog supplement gets the whole result object since it needs the per-element lists; the
    // other two need only the inner result.
    switch (supplement.classCode()) {
    case gregisterSupplement::digitalClass:
        static_cast<gdigitalSupplement&>(supplement).setFromProgramResult(result.result);
        break;
    case gregisterSupplement::analogClass:
        static_cast<ganalogSupplement&>(supplement).takeProcessorResults(result);
        break;
    case gregisterSupplement::stringClass:
        static_cast<gstringSupplement&>(supplement).takeProcessorResult(result.result);
        break;
    default: reg.markInvalid(); break;
    }
}

void gprogramSource::setResponseInactive(bool inactive) { owningRegister().setAutoMasked(inactive); }
void gprogramSource::invalidate() { owningRegister().markInvalid(); }

// --- STRINGS

int gstringsSource::parseKeyword(int id, const gstr& value) {
    if (id == keywordTrigger) {
        const char* rest = nullptr;
        uint32_t n = 0;
        // Anything but 2 is refused: a trigger needs both a number and a pattern after it.
        if (gparseUInt32Prefix(value.c_str(), &rest, n) != 2) return badValue;
        if (triggers.count(n) != 0) return givenTwice;
        auto pattern = std::make_unique<gregex>(0);
        const char* after = nullptr;
        if (pattern->parseArgument(rest, &after, 0) != 1) return badValue;
        // A pattern enters the map only once it has parsed, so the non-empty test in validate
        // means that at least one usable trigger exists.
        triggers.emplace(n, std::move(pattern));
        return accepted;
    }
    const int result = gresponseRef::parseKeyword(id, value);
    return result != unknownKeyword ? result : gstationObject::parseKeyword(id, value);
}

void gstringsSource::decode(const char* field, int32_t length) {
    gpatternSearch search;
    // The map runs in ascending key order, so the lowest matching number wins whatever the order
    // of the TRIGGER lines. If triggers 5 and 2 both match, the register becomes 2. Patterns are
    // searched one at a time so that a hit identifies its number.
    for (const auto& [number, pattern] : triggers) {
        const gregex* list[1] = {pattern.get()};
        if (search.search(list, 1, field, length, 1, 0)) {
            static_cast<gdigitalSupplement&>(supplement).setValue(number, gregisterSupplement::tellSource);
            return;
        }
    }
    owningRegister().markInvalid();
}

void gstringsSource::setResponseInactive(bool inactive) { owningRegister().setAutoMasked(inactive); }
void gstringsSource::invalidate() { owningRegister().markInvalid(); }

// --- ANALOG

int gscaledNumberSource::parseKeyword(int id, const gstr& value) {
    switch (id) {
    case keywordFactor:
        if (factor != unset) return givenTwice;
        return parseFiniteReal(value, factor);
    case keywordValueOffset:
        if (valueOffset != unset) return givenTwice;
        return parseFiniteReal(value, valueOffset);
    default: {
        const int result = gresponseField::parseKeyword(id, value);
        return result != unknownKeyword ? result : gstationObject::parseKeyword(id, value);
    }
    }
}

void gscaledNumberSource::end() {
    gresponseField::end();
    // These defaults leave a reading unchanged. They must be in place before take runs, which
    // would otherwise calculate with the unset marker.
    if (factor == unset) factor = 1.0;
    if (valueOffset == unset) valueOffset = 0.0;
}

void gscaledNumberSource::decode(const char* field, int32_t length) {
    double x = 0.0;
    if (!decodeReal(type, field, length, x)) {
        invalidate();
        return;
    }
    take(x);
}

void gscaledNumberSource::setValue(int32_t value) {
    // The number arrives as 32 signed bits whatever the field type. For types other than these
    // three it is reread as unsigned, so -1 becomes 4294967295.0 instead of -1.0.
    const bool isSigned = type == typeSignedByte || type == typeSignedBigEndian || type == typeSignedLittleEndian;
    take(isSigned ? static_cast<double>(value) : static_cast<double>(static_cast<uint32_t>(value)));
}

void gscaledNumberSource::take(double x) {
    // The factor applies before the offset: a reading of 200 with factor 0.5 and offset -10 gives
    // 90. The single element agrees with elementCount.
    const std::vector<double> values{x * factor + valueOffset};
    const std::vector<int8_t> flags{ganalogSupplement::inRange};
    static_cast<ganalogSupplement&>(supplement).setValues(values, flags, gregisterSupplement::tellSource);
}

void gscaledNumberSource::setResponseInactive(bool inactive) { owningRegister().setAutoMasked(inactive); }
void gscaledNumberSource::invalidate() { owningRegister().markInvalid(); }

// --- LITERAL

int gliteralSource::parseKeyword(int id, const gstr& value) {
    const int result = gresponseRef::parseKeyword(id, value);
    return result != unknownKeyword ? result : gstationObject::parseKeyword(id, value);
}

void gliteralSource::decode(const char* field, int32_t length) {
    // The bytes are taken without any test, so an empty field is also passed on as a value and
    // does not make the register invalid.
    gstr text(field, length);
    static_cast<gstringSupplement&>(supplement).setValue(text, gregisterSupplement::tellSource);
}

void gliteralSource::setResponseInactive(bool inactive) { owningRegister().setAutoMasked(inactive); }
void gliteralSource::invalidate() { owningRegister().markInvalid(); }

// --- FILTER

int gfilterSource::parseKeyword(int id, const gstr& value) {
    if (id == keywordAllow || id == keywordAllow2) {
        // Both keywords add to one list and differ only in the argument given to gregex. Repeats
        // are accepted, unlike in the sources that report givenTwice.
        auto pattern = std::make_unique<gregex>(id == keywordAllow ? 1 : 0);
        const char* after = nullptr;
        if (pattern->parseArgument(value.c_str(), &after, 0) != 1) return badValue;
        patterns.push_back(std::move(pattern));
        return accepted;
    }
    const int result = gresponseRef::parseKeyword(id, value);
    return result != unknownKeyword ? result : gstationObject::parseKeyword(id, value);
}

void gfilterSource::decode(const char* field, int32_t length) {
    gpatternSearch search;
    // The latest pattern is tried first. Any hit stores the whole field, not the matched part, so
    // the order does not affect the resulting value.
    for (auto it = patterns.rbegin(); it != patterns.rend(); ++it) {
        const gregex* list[1] = {it->get()};
        if (search.search(list, 1, field, length, 1, 1)) {
            gstr text(field, length);
            static_cast<gstringSupplement&>(supplement).setValue(text, gregisterSupplement::tellSource);
            return;
        }
    }
    // A field that no pattern allows leaves the register as it was.
}

void gfilterSource::setResponseInactive(bool inactive) { owningRegister().setAutoMasked(inactive); }
void gfilterSource::invalidate() { owningRegister().markInvalid(); }
