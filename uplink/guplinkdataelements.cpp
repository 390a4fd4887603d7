/*
 * Builds the pieces of text that make up an uplink query's answer. Each element takes its
 * definition line by line through parseKeyword, is completed by end where it has defaults or
 * stored forms to settle, and then appends its current text to the answer each time text is
 * called. Keywords an element does not know go to a base class, and which base is chosen decides
 * whether substitute texts are accepted. An element that has nothing to show appends nothing, so
 * the answer simply gets shorter.
 */
#include "uplink/guplinkdataelements.h"

#include "foundation/gnumformat.h"
#include "registers/gdigitalsupplement.h"
#include "registers/gregister.h"
#include "scl/sclprocessortask.h"
#include "station/gkeyword.h"
#include "station/gkeywordids.h"

namespace {

// A number from 0 to 63 given once into field (-1 until given).
int readBits(int32_t& field, const char* text) {
    // -1 can mark "not given" because negative input is refused below; a bad value leaves the
    // field open for another try.
    if (field != -1) return gstationObject::givenTwice;
    int32_t n = 0;
    if (gparseInt32(text, n) != 1 || n < 0 || n > guplinkBitField::allBits) return gstationObject::badValue;
    field = n;
    return gstationObject::accepted;
}

// The register of a REGISTER line of a digital element.
int readDigital(const gstr& value, gregister*& reg, gdigitalSupplement*& digital) {
    if (reg != nullptr) return gstationObject::givenTwice;
    gregister* found = gdataReadRegister(value);
    if (found == nullptr) return gstationObject::badValue;
    // The cast gives null both for a missing supplement and for one of another type. reg and
    // digital are set only after this test, so they are either both set or both null.
    auto* supplement = dynamic_cast<gdigitalSupplement*>(found->getDigitalSupplement());
    if (supplement == nullptr) return gstationObject::badValue;
    reg = found;
    digital = supplement;
    return gstationObject::accepted;
}

}  // namespace

std::unique_ptr<gdataField> guplinkCreateDataElement(int kind) {
    switch (kind) {
    case keywordBitField: return std::make_unique<guplinkBitField>();
    case keywordDigitalNumber: return std::make_unique<guplinkDigitalNumber>();
    case keywordDigitalStrings: return std::make_unique<guplinkDigitalStrings>();
    case keywordFixedString: return std::make_unique<guplinkFixedString>();
    case keywordProcessor: return std::make_unique<guplinkProcessor>();
    default: return gdataField::create(kind);
    }
}

// --- BIT FIELD

int guplinkBitField::parseKeyword(int id, const gstr& value) {
    switch (id) {
    case keywordRegister: {
        int32_t bit = -1;
        const char* rest = nullptr;
        // A result of 2 is required because the register name must follow the number: "5, COUNT"
        // puts COUNT at bit 5. Only the bit's slot is checked for a repeat, so one register may
        // serve several bits.
        if (gparseInt32Prefix(value.c_str(), &rest, bit) != 2 || bit < 0 || bit >= bitCount) return badValue;
        if (registers[bit] != nullptr) return givenTwice;
        gregister* found = gdataReadRegister(gstr(rest));
        if (found == nullptr) return badValue;
        registers[bit] = found;
        return accepted;
    }
    case keywordMask: return readBits(mask, value.c_str());
    case keywordSubstituteBits: {
        // errorBits alone tells whether the line was given, since both numbers are stored together
        // once both have parsed.
        if (errorBits != -1) return givenTwice;
        int32_t error = -1, masked = -1;
        const char* rest = nullptr;
        if (gparseInt32Prefix(value.c_str(), &rest, error) != 2 || error < 0 || error > allBits) return badValue;
        if (gparseInt32(rest, masked) != 1 || masked < 0 || masked > allBits) return badValue;
        errorBits = error;
        maskedBits = masked;
        return accepted;
    }
    // A plain element: no substitute texts of its own.
    default: return gstationObject::parseKeyword(id, value);
    }
}

// Must run exactly once before text: the defaults have to replace -1 before the XOR, and a second
// run would take the mask out again. With MASK 2 and error bits 32, 34 is stored, and the XOR in
// text turns it back into 32.
void guplinkBitField::end() {
    gdataField::end();
    if (mask == -1) mask = 0;
    if (errorBits == -1) errorBits = maskedBits = 0;
    // Stored XORed with the mask, so that they come out as given.
    errorBits ^= mask;
    maskedBits ^= mask;
}

void guplinkBitField::text(gstr& out) const {
    uint32_t bits = 0;
    for (int32_t i = 0; i < bitCount; ++i) {
        const gregister* reg = registers[i];
        // A bit without a register stays 0 here and so ends up as its MASK bit.
        if (reg == nullptr) continue;
        uint32_t bit = 0;
        // Masked is asked first and wins over invalid. Otherwise a latched alarm keeps the bit at
        // 1 even when the condition is no longer 1.
        if (reg->isMasked()) bit = (static_cast<uint32_t>(maskedBits) >> i) & 1u;
        else if (reg->invalid() != 0) bit = (static_cast<uint32_t>(errorBits) >> i) & 1u;
        else bit = reg->condition() == 1 || reg->latch() == glatch::latched ? 1u : 0u;
        bits |= bit << i;
    }
    bits = (bits ^ static_cast<uint32_t>(mask)) & allBits;
    // Bit 6 stands in for a clear bit 5: the character lies between 0x20 and 0x5F.
    if ((bits & 0x20u) == 0) bits |= 0x40u;
    out.appendChar(static_cast<char>(bits));
}

// --- DIGITAL NUMBER

int guplinkDigitalNumber::parseKeyword(int id, const gstr& value) {
    switch (id) {
    case keywordRegister: return readDigital(value, reg, digital);
    case keywordFormat: {
        if (base != 0) return givenTwice;
        int32_t b = 0, w = 0;
        const char* rest = nullptr;
        const int read = gparseInt32Prefix(value.c_str(), &rest, b);
        if (read == 0 || (b != 2 && b != 8 && b != 10 && b != 16)) return badValue;
        // The width may be left out, but once something follows the base it must be a positive
        // number.
        if (read == 2 && (gparseInt32(rest, w) != 1 || w <= 0)) return badValue;
        base = b;
        width = w;
        return accepted;
    }
    default: return gdataField::parseKeyword(id, value);
    }
}

void guplinkDigitalNumber::text(gstr& out) const {
    // When appendSubstitute returns true, the substitute takes the place of the number.
    if (reg == nullptr || digital == nullptr || appendSubstitute(*reg, out)) return;
    const gnumFormat format(base);
    const uint32_t value = digital->getValue();
    // Written bare first to learn its length: with FORMAT 16, 4 the value 255 gives FF, shorter
    // than 4, and is written again as 00FF, while 0x12345 keeps its five digits.
    gstr digits;
    format.appendToString(digits, value, 0);
    // At least the width, zeros in front; a longer number is written whole.
    if (digits.length() < width) format.appendToString(out, value, width);
    else out.append(digits);
}

// --- DIGITAL STRINGS

int guplinkDigitalStrings::parseKeyword(int id, const gstr& value) {
    if (id == keywordRegister) return readDigital(value, reg, digital);
    // Only an unknown keyword is passed on, so a bad or repeated string line is reported as such.
    const int result = strings.parseKeyword(id, value);
    return result != unknownKeyword ? result : gdataField::parseKeyword(id, value);
}

void guplinkDigitalStrings::end() {
    gdataField::end();
    strings.end();
}

void guplinkDigitalStrings::text(gstr& out) const {
    if (reg == nullptr || digital == nullptr || appendSubstitute(*reg, out)) return;
    out.append(strings.text(digital->getValue()));
}

// --- FIXED STRING

int guplinkFixedString::parseKeyword(int id, const gstr& value) {
    if (id == keywordString) return gdataReadText(fixed, value);
    // Skips gdataField on purpose of the element's rules: ERROR_STRING and its like are refused,
    // as a fixed text depends on no register.
    return gstationObject::parseKeyword(id, value);
}

// --- PROCESSOR

int guplinkProcessor::parseKeyword(int id, const gstr& value) {
    if (id == keywordProgram || id == keywordArgument) return block.parseKeyword(id, value);
    return gstationObject::parseKeyword(id, value);
}

void guplinkProcessor::text(gstr& out) const {
    // A program that cannot be referenced or is disabled adds nothing.
    gprogramReference reference;
    if (!block.makeReference(reference) || reference.program()->enabled.load() == 0) return;
    const gstr trigger("");
    gstr input("");
    sclProcessorTask task(reference, trigger, input);
    // Runs the program within this call, so composing the answer takes as long as the program
    // does.
    task.run();
    gstr result;
    // One unprintable character drops the whole result, keeping control characters out of the
    // answer.
    if (task.getStringResult(result) && result.isPrintable()) out.append(result);
}
