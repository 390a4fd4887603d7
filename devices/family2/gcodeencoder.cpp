/*
 * Implements the encoder kinds that a code table can hold, each a thin wrapper around one format
 * member. The factory returns an unconfigured encoder; its keywords go to the format member first,
 * and END lets that member complete its defaults before encode() is used. Each encode() fetches
 * the value in the type it needs and returns 0 before touching the output if that fails, so out is
 * only ever appended to on success.
 */
#include "devices/family2/gcodeencoder.h"

#include <cmath>

#include "devices/family2/gnumberfield.h"
#include "devices/family2/gvalueencoding.h"
#include "devices/family2/gvaluestrings.h"
#include "registers/gonofftext.h"
#include "station/gkeywordids.h"

namespace {

constexpr double largestUnsigned = 4294967295.0;

// A number that fits an unsigned 32-bit integer, rounded to the nearest one.
int roundedUnsigned(const gvalue& value, uint32_t& out) {
    double x = 0.0;
    // Written as !(x >= 0.0) so that NaN is refused along with negatives. The range is tested
    // before rounding: -0.4 is refused rather than becoming 0, while 2.5 becomes floor(3.0) = 3.
    if (!value.getReal(x) || !(x >= 0.0) || x > largestUnsigned) return 0;
    const double rounded = std::floor(x + 0.5);
    out = rounded > largestUnsigned ? 0xFFFFFFFFu : static_cast<uint32_t>(rounded);
    return 1;
}

class gstringEncoder : public gcodeEncoder {
public:
    int parseKeyword(int id, const gstr& value) override {
        return formatOrBase(format.parseKeyword(id, value), id, value);
    }
    void end() override { format.end(); }
    int encode(const gvalue& value, gstr& out) const override {
        gstr text;
        if (!value.getString(text)) return 0;
        // A null text counts as an empty one, so it is still fitted to the field.
        if (text.isNull()) text.assign("", 0);
        // Fitted in a string of its own, so that the width applies to this value and not to what
        // out already holds.
        gstr fitted;
        format.format(text, fitted);
        out.append(fitted);
        return 1;
    }
    gfixedTextField format;
};

class gdigitalStringsEncoder : public gcodeEncoder {
public:
    int parseKeyword(int id, const gstr& value) override {
        return formatOrBase(strings.parseKeyword(id, value), id, value);
    }
    void end() override { strings.end(); }
    int validate() override { return strings.validate(); }
    int encode(const gvalue& value, gstr& out) const override {
        uint32_t n = 0;
        // Rounding comes before the lookup, so 2.5 finds the text listed for 3.
        if (!roundedUnsigned(value, n)) return 0;
        out.append(strings.text(n));
        return 1;
    }
    gvalueStrings strings;
};

class gdigitalNumberEncoder : public gcodeEncoder {
public:
    int parseKeyword(int id, const gstr& value) override {
        return formatOrBase(encoding.parseKeyword(id, value, 0), id, value);
    }
    void end() override { encoding.end(); }
    int validate() override { return encoding.validate(); }
    int encode(const gvalue& value, gstr& out) const override {
        uint32_t n = 0;
        if (!roundedUnsigned(value, n)) return 0;
        encoding.encode(out, n);
        return 1;
    }
    gvalueEncoding encoding;
};

class ganalogNumberEncoder : public gcodeEncoder {
public:
    int parseKeyword(int id, const gstr& value) override {
        return formatOrBase(encoding.parseKeyword(id, value), id, value);
    }
    void end() override { encoding.end(); }
    int validate() override { return encoding.validate(); }
    int encode(const gvalue& value, gstr& out) const override {
        double x = 0.0;
        if (!value.getReal(x)) return 0;
        // The real goes on unrounded, since the encoding decides the decimals: 12.5 with two
        // decimals becomes "12.50".
        encoding.encode(out, x);
        return 1;
    }
    grealEncoding encoding;
};

class gbistateEncoder : public gcodeEncoder {
public:
    int parseKeyword(int id, const gstr& value) override {
        return formatOrBase(texts.parseKeyword(id, value), id, value);
    }
    void end() override { texts.end(); }
    // One of the two texts is enough; a state whose text was not given encodes successfully as
    // nothing.
    int validate() override { return texts.isSet(); }
    int encode(const gvalue& value, gstr& out) const override {
        int state = 0;
        if (!value.getBoolean(state)) return 0;
        out.append(texts.text(state));
        return 1;
    }
    gonOffText texts;
};

}  // namespace

std::unique_ptr<gcodeEncoder> gcodeEncoder::create(int kindKeywordId) {
    switch (kindKeywordId) {
    case keywordString: return std::make_unique<gstringEncoder>();
    case keywordDigitalStrings: return std::make_unique<gdigitalStringsEncoder>();
    case keywordDigitalNumber: return std::make_unique<gdigitalNumberEncoder>();
    case keywordAnalogNumber: return std::make_unique<ganalogNumberEncoder>();
    case keywordBistate: return std::make_unique<gbistateEncoder>();
    default: return nullptr;
    }
}
