/*
 * Parses an analog register's value log rule and applies it to single values. Fields start at
 * marks no accepted line can store, so a second line is noticed and validate can tell what was
 * given; end then swaps the marks for defaults, which format needs for its arithmetic. format
 * tests the condition on the unscaled value first, then builds prefix, range mark, number and
 * tail. The minimum change is only parsed and kept here; gchangeIsEnough compares by it, and
 * format does not consult it.
 */
#include "registers/gvaluetext.h"

#include <cfloat>
#include <cmath>
#include <limits>

#include "foundation/gnumformat.h"
#include "registers/gregister.h"
#include "registers/gregistersupplement.h"
#include "station/gkeyword.h"

namespace {

constexpr double infinity = std::numeric_limits<double>::infinity();
// No double needs more places than this; a larger count would only pad with zeros.
constexpr int32_t maxPlaces = 340;

// One token that must be the whole value (quoted when it holds blanks or commas).
int readWholeToken(const gstr& value, gstr& field) {
    // A field that is not null counts as given. That is why a null token is turned into an empty
    // text below: otherwise a second line would be accepted after an empty one.
    if (!field.isNull()) return gstationObject::givenTwice;
    if (value.length() == 0) return gstationObject::badValue;
    gstr token;
    const char* after = nullptr;
    if (token.readToken(value.c_str(), &after, 0) != 1) return gstationObject::badValue;
    if (token.isNull()) token.assign("", 0);
    field.take(token);
    return gstationObject::accepted;
}

// A value equal to unsetValue is refused, since it would look as if the line had never been given.
// NaN is refused because every comparison with a bound would then fail.
int readFiniteReal(const gstr& value, double& field, double unsetValue) {
    if (field != unsetValue) return gstationObject::givenTwice;
    double x = 0.0;
    if (gparseReal(value.c_str(), x) != 1 || x == unsetValue || std::isnan(x)) return gstationObject::badValue;
    field = x;
    return gstationObject::accepted;
}

// Does not notice a second line; the callers check that first, each with its own mark.
int readCount(const gstr& value, int32_t& field) {
    int32_t n = 0;
    if (gparseInt32(value.c_str(), n) != 1 || n < 0) return gstationObject::badValue;
    field = n;
    return gstationObject::accepted;
}

const gnumFormat& decimalFormat() {
    static const gnumFormat format(10, '.');
    return format;
}

}  // namespace

int gparseMinimumChange(const gstr& value, int decibels, double& change) {
    double x = 0.0;
    // Written as !(x > 0) so that NaN is refused too. For 3 dB the stored change is -(10^0.3),
    // about -1.995; change is left alone on failure.
    if (gparseReal(value.c_str(), x) != 1 || !(x > 0) || !std::isfinite(x)) return 0;
    change = decibels ? -std::pow(10.0, x / 10.0) : x;
    return 1;
}

bool gchangeIsEnough(double value, double last, double threshold) {
    if (last == infinity) return true;
    if (threshold >= 0) return std::fabs(value - last) >= threshold;
    double ratio = -threshold;
    // Zero has to be caught before the division. After it, a quotient below 1 is inverted so that
    // rises and falls count alike: with a ratio of 1.995, going from 10 to 5 gives 0.5, then 2,
    // and passes, while 10 to 19 gives 1.9 and does not.
    if (value == 0 || last == 0) return true;
    double q = value / last;
    if (q < 0) return true;
    if (q < 1) q = 1 / q;
    return q >= ratio;
}

// --- the exponent form

int gexponentForm::parseKeyword(int id, const gstr& value) {
    switch (id) {
    case keywordPlusSign: return readBooleanKeyword(value, plusSign, keywordYes, keywordNo);
    case keywordWidth: {
        // A flag is needed because WIDTH 0 is accepted and equals the initial value; end makes it
        // 1.
        if (widthGiven) return givenTwice;
        int result = readCount(value, width);
        if (result == accepted) widthGiven = 1;
        return result;
    }
    default: return gstationObject::parseKeyword(id, value);
    }
}

void gexponentForm::end() {
    if (width == 0) width = 1;
    if (plusSign == -1) plusSign = 1;
}

// --- the rule

gvalueText::gvalueText() noexcept : minimum(-DBL_MAX), maximum(DBL_MAX), factor(infinity), offset(infinity) {}

int gvalueText::parseKeyword(int id, const gstr& value) {
    switch (id) {
    case keywordValues: {
        if (values != unset) return givenTwice;
        int word = -1;
        if (gparseKeywordId(value.c_str(), word) != 1) return badValue;
        switch (word) {
        case keywordNone: values = none; break;
        case keywordAll: values = all; break;
        case keywordOnState: values = onState; break;
        case keywordOffState: values = offState; break;
        case keywordInside: values = inside; break;
        case keywordOutside: values = outside; break;
        case keywordStrictlyOutside: values = strictlyOutside; break;
        case keywordStrictlyInside: values = strictlyInside; break;
        default: return badValue;
        }
        return accepted;
    }
    case keywordMinimum: return readFiniteReal(value, minimum, -DBL_MAX);
    case keywordMaximum: return readFiniteReal(value, maximum, DBL_MAX);
    case keywordMinChange:
    case keywordMinChangeDb:
        // Both keywords share one field, so giving one after the other is refused. 0 works as the
        // mark because neither form can store it.
        if (minimumChange != 0.0) return givenTwice;
        return gparseMinimumChange(value, id == keywordMinChangeDb, minimumChange) ? accepted : badValue;
    case keywordFactor: return readFiniteReal(value, factor, infinity);
    case keywordOffset: return readFiniteReal(value, offset, infinity);
    case keywordPrecision:
        if (precision != -1) return givenTwice;
        return readCount(value, precision);
    case keywordPlusSign: return readBooleanKeyword(value, plusSign, keywordYes, keywordNo);
    case keywordPrefix: return readWholeToken(value, prefix);
    case keywordSuffix: return readWholeToken(value, suffix);
    case keywordSuffix2: return readWholeToken(value, suffix2);
    case keywordExponent: {
        if (exponent) return givenTwice;
        auto form = std::make_unique<gexponentForm>();
        int result = readWholeToken(value, form->marker);
        if (result != accepted) return result;
        if (form->marker.length() == 0) return badValue;
        exponent = std::move(form);
        // Sends the lines up to the block's END to the form, while exponent keeps ownership. A
        // refused marker never gets this far, so no half-read form is left behind.
        child = exponent.get();
        return accepted;
    }
    default: return gstationObject::parseKeyword(id, value);
    }
}

void gvalueText::end() {
    gstationObject::end();
    if (values == unset) values = none;
    // The marks must survive under none, because validate refuses a block that logs nothing but
    // has other settings.
    if (values == none) return;
    if (prefix.isNull()) prefix.assign("", 0);
    if (suffix.isNull()) suffix.assign("", 0);
    if (suffix2.isNull()) suffix2.assign("", 0);
    if (precision == -1) precision = 0;
    if (plusSign == -1) plusSign = 0;
    if (factor == infinity) factor = 1.0;
    if (offset == infinity) offset = 0.0;
}

int gvalueText::validate() {
    if (gstationObject::validate() != 1) return 0;
    bool bounds = minimum != -DBL_MAX || maximum != DBL_MAX;
    bool boundedCondition = values == inside || values == outside || values == strictlyOutside || values == strictlyInside;
    // The four range conditions need at least one bound and the others allow none. A bound left
    // out stays at the largest double of its sign, so it is an open end for ordinary values.
    if (bounds != boundedCondition) return 0;
    if (values != none) return 1;
    return minimumChange == 0.0 && prefix.isNull() && suffix.isNull() && suffix2.isNull() && precision == -1 &&
           plusSign == -1 && !exponent && factor == infinity && offset == infinity;
}

gstr gvalueText::format(gregisterSupplement& supplement, double v, int m, int state) const {
    gstr result;
    bool pass = false;
    // inside and outside both include the bounds, the strict forms neither: with 0 to 10, the
    // value 10 passes the first two only. The bounds apply to v before factor and offset.
    switch (values) {
    case all: pass = true; break;
    case onState: pass = state == 1; break;
    case offState: pass = state == 0; break;
    case inside: pass = minimum <= v && v <= maximum; break;
    case outside: pass = v <= minimum || v >= maximum; break;
    case strictlyInside: pass = minimum < v && v < maximum; break;
    case strictlyOutside: pass = v < minimum || v > maximum; break;
    default: break;
    }
    if (!pass) return result;

    gregister& reg = supplement.reg;
    gstr tail;
    int32_t decimals = precision;
    {
        // Name, units and decimals belong to the register, so they are copied into local strings
        // under its data mutex; the number is formatted after release.
        gmutexLock hold(reg.dataMutex(), gtimeout::infinite);
        const gstr& shown = reg.shownName();
        result.substitutePercent(prefix, shown);
        tail.substitutePercent(suffix2, shown);
        if (reg.isPersistent()) {
            int32_t own = supplement.getDecimals();
            if (own != -1) decimals = own;
            const gstr* units = supplement.getUnits();
            // suffix is used only in front of units, so without units its text vanishes and
            // suffix2 follows the number directly. The units are appended as they are, with no
            // percent substitution.
            if (units && units->length() > 0) {
                gstr head;
                head.substitutePercent(suffix, shown);
                head.append(*units);
                head.append(tail);
                tail.take(head);
            }
        }
    }
    if (decimals < 0) decimals = 0;
    if (decimals > maxPlaces) decimals = maxPlaces;
    if (m > 0) result.appendChar('>');
    if (m < 0) result.appendChar('<');

    double x = v * factor + offset;
    int signMode = plusSign == 1 ? 1 : 0;
    if (!exponent) {
        decimalFormat().appendToString(result, x, decimals, signMode);
    } else {
        // Zero and infinite values keep exponent 0, as their logarithm gives no usable power.
        // Otherwise 0.0025 has a logarithm of about -2.6, so e is -3 and the mantissa 2.5. For
        // 5e-310, e is -310 and the division becomes 5e-10 / 1e-10.
        double e = 0.0;
        if (x != 0 && std::isfinite(x)) {
            e = std::floor(std::log10(std::fabs(x)));
            // Below about 1e-300 the power of ten itself would no longer be a normal double.
            x = e < -300 ? (x * 1e300) / std::pow(10.0, e + 300) : x / std::pow(10.0, e);
        }
        decimalFormat().appendToString(result, x, decimals, signMode);
        result.append(exponent->marker);
        int32_t width = exponent->width > maxPlaces ? maxPlaces : exponent->width;
        decimalFormat().appendToString(result, e, 0, exponent->plusSign == 1 ? -1 : 0, width);
    }
    result.append(tail);
    // A null result means not logged, so a value that passed must return at least an empty text.
    if (result.isNull()) result.assign("", 0);
    return result;
}
