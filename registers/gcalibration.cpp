/*
 * Converts raw readings along straight lines between calibration points or through a fitted
 * polynomial, and keeps the points in the registry. Points come from station lines, another
 * calibration or stored texts, into a list ordered by raw value. Adding a point computes nothing:
 * prepare has to run afterwards to make the segment lines and, if terms were asked for, the fit
 * that convert uses. The end of a station block and a successful load both run it. A refused fit
 * makes validate turn the block down, while convert falls back to the lines.
 */
#include "registers/gcalibration.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "platform/registry.h"
#include "registers/gregisterdata.h"
#include "station/gkeyword.h"

using platform::RegistryRoot;
using platform::RegistryStore;
using platform::RegistryType;

// --- points

void gregisterCalibrationPoint::setLineTo(const gregisterCalibrationPoint& other) {
    if (other.key == key) throw std::logic_error("line vertical in gregisterCalibrationPoint::setLineTo()");
    // From (2; 10) to (4; 16) the slope is 3 and the offset 10 - 3 * 2 = 4, so a raw 3 converts to
    // 13.
    slope = (other.y - y) / (other.key - key);
    offset = y - slope * key;
}

// --- the calibration

gcalibration::gcalibration(const gcalibration& other) : gstationObject() { assign(other); }

int32_t gcalibration::pointCount() const noexcept {
    int32_t n = 0;
    for (const gregisterCalibrationPoint* p = points.head(); p; p = p->next) ++n;
    return n;
}

int gcalibration::addPoint(double x, double y) {
    auto* point = new gregisterCalibrationPoint(x, y);
    // The list owns the point only once insertDouble has accepted it; a refused one is freed here.
    if (points.insertDouble(point)) return 1;
    delete point;
    return 0;
}

void gcalibration::assign(const gcalibration& other) {
    // Without this check clearPoints would empty the source as well.
    if (&other == this) return;
    clearPoints();
    // Linked in from the highest raw value down, so that every insertion is at the head.
    std::vector<const gregisterCalibrationPoint*> source;
    for (const gregisterCalibrationPoint* p = other.points.head(); p; p = p->next) source.push_back(p);
    for (size_t i = source.size(); i-- > 0;) {
        auto* copy = new gregisterCalibrationPoint(source[i]->key, source[i]->y);
        // Lines and coefficients are copied as computed, so the copy converts like the original
        // without another prepare.
        copy->slope = source[i]->slope;
        copy->offset = source[i]->offset;
        if (!points.insertDouble(copy)) delete copy;
    }
    coefficients = other.coefficients;
    lowestPower = other.lowestPower;
    exponential = other.exponential;
    fitRefused = other.fitRefused;
}

void gcalibration::copySettings(const gcalibration& other) {
    lowestPower = other.lowestPower;
    exponential = other.exponential;
    // Only the number of terms is taken over. The zeros are placeholders, so prepare must run
    // before convert gives useful values.
    coefficients.assign(other.coefficients.size(), 0.0);
    fitRefused = 0;
}

int gcalibration::equalPoints(const gcalibration& other) const {
    const gregisterCalibrationPoint* a = points.head();
    const gregisterCalibrationPoint* b = other.points.head();
    for (; a && b; a = a->next, b = b->next) {
        if (a->key != b->key || a->y != b->y) return 0;
    }
    // Both lists are in ascending order, so comparing pairwise is enough; a list that goes on
    // after the other has ended makes them unequal.
    return a == nullptr && b == nullptr ? 1 : 0;
}

int gcalibration::parseKeyword(int id, const gstr& value) {
    switch (id) {
    case keywordPoint: {
        double x = 0.0, y = 0.0;
        const char* rest = nullptr;
        if (gparseRealPrefix(value.c_str(), &rest, x) != 2) return badValue;
        if (gparseReal(rest, y) != 1) return badValue;
        // A point that is not a number has no place in the order and would turn readings
        // into no number either (infinity the number parser refuses already).
        if (std::isnan(x) || std::isnan(y)) return badValue;
        return addPoint(x, y) ? accepted : badValue;
    }
    case keywordSmoothing: {
        // The coefficients double as the mark that SMOOTHING was given: the limits below allow no
        // fewer than one term, so they are not empty afterwards.
        if (!coefficients.empty()) return givenTwice;
        int32_t low = 0, high = 0;
        int answer = -1;
        const char* rest = nullptr;
        const char* last = nullptr;
        if (gparseInt32Prefix(value.c_str(), &rest, low) != 2) return badValue;
        if (gparseInt32Prefix(rest, &last, high) != 2) return badValue;
        if (low != 0 && low != 1) return badValue;
        if (high < 1 || high > 10) return badValue;
        if (gparseKeywordId(last, answer) != 1) return badValue;
        if (answer != keywordYes && answer != keywordNo) return badValue;
        // Settings change only after all three parts have passed, so a refused line leaves them
        // alone.
        lowestPower = low;
        exponential = answer == keywordYes ? 1 : 0;
        // Powers low to high, both included: 1 and 3 give three terms, 0 and 10 give eleven, which
        // is maxTerms.
        coefficients.assign(static_cast<size_t>(high - low + 1), 0.0);
        return accepted;
    }
    default: return gstationObject::parseKeyword(id, value);
    }
}

void gcalibration::end() {
    gstationObject::end();
    // The result is not lost: prepare records a refusal in fitRefused, which validate reads.
    prepare();
}

int gcalibration::validate() {
    if (exponential == 1) {
        for (const gregisterCalibrationPoint* p = points.head(); p; p = p->next) {
            // The fit takes the logarithm of y, so y must be above 0. SMOOTHING may follow the
            // POINT lines, so this can be checked only on the finished block. The negated test
            // also catches a NaN.
            if (!(p->y > 0)) return 0;
        }
    }
    // A polynomial that cannot be fitted to the points would turn every reading into
    // nonsense; the block is refused rather than loaded with it.
    if (fitRefused) return 0;
    return gstationObject::validate();
}

int gcalibration::prepare() {
    fitRefused = 0;
    gregisterCalibrationPoint* first = points.head();
    if (!first) return 1;
    if (!first->next) {
        // One point gives no direction, so each reading converts to its y.
        first->slope = 0.0;
        first->offset = first->y;
    } else {
        gregisterCalibrationPoint* before = first;
        // Afterwards before is the last point but one. For (0; 0), (10; 20), (20; 60) the slopes
        // are 2 and 4; the last point takes slope 4 and offset -20, so a raw 25 gives 80.
        for (gregisterCalibrationPoint* p = first; p->next; p = p->next) {
            p->setLineTo(*p->next);
            before = p;
        }
        // The last point continues the last segment.
        before->next->slope = before->slope;
        before->next->offset = before->offset;
    }
    if (coefficients.empty()) return 1;
    // The segment lines exist by now, ready for convert if the fit is refused.
    if (!fit()) {
        fitRefused = 1;
        return 0;
    }
    return 1;
}

// Least squares by the normal equations: N = AᵀA is inverted by Gauss-Jordan elimination on
// columns; the coefficients are N⁻¹Aᵀb. A zero (or non-finite) pivot means the equations
// have no single solution, for example a point at 0 when the first power is 1.
int gcalibration::fit() {
    std::vector<double> xs, bs;
    for (const gregisterCalibrationPoint* p = points.head(); p; p = p->next) {
        xs.push_back(p->key);
        // An exponential curve is fitted as a polynomial to ln(y); convert undoes this with exp.
        bs.push_back(exponential == 1 ? std::log(p->y) : p->y);
    }
    const size_t n = xs.size();
    // There cannot be more independent terms than points: 3 points with 5 terms asked for give k =
    // 3. The swap at the end then leaves 3 coefficients, and a later fit starts from that number.
    const size_t k = std::min(n, coefficients.size());
    std::vector<std::vector<double>> a(n, std::vector<double>(k));
    for (size_t r = 0; r < n; ++r) {
        // Column j holds the power lowestPower + j: raw 3 with lowest power 1 gives the row 3, 9,
        // 27.
        for (size_t j = 0; j < k; ++j) a[r][j] = std::pow(xs[r], static_cast<double>(lowestPower) + static_cast<double>(j));
    }
    std::vector<std::vector<double>> nm(k, std::vector<double>(k, 0.0));
    for (size_t i = 0; i < k; ++i) {
        // The matrix is symmetric, so the upper half is computed and mirrored.
        for (size_t j = i; j < k; ++j) {
            double sum = 0.0;
            for (size_t r = 0; r < n; ++r) sum += a[r][i] * a[r][j];
            nm[i][j] = sum;
            nm[j][i] = sum;
        }
    }
    // Starts as the identity and goes through the same column steps as nm; when nm has become the
    // identity, e is the inverse.
    std::vector<std::vector<double>> e(k, std::vector<double>(k, 0.0));
    for (size_t i = 0; i < k; ++i) e[i][i] = 1.0;
    for (size_t c = 0; c < k; ++c) {
        double pivot = nm[c][c];
        if (pivot == 0.0 || !std::isfinite(pivot)) return 0;
        for (size_t r = 0; r < k; ++r) {
            nm[r][c] /= pivot;
            e[r][c] /= pivot;
        }
        for (size_t j = 0; j < k; ++j) {
            if (j == c) continue;
            // Read before the loop, because the row r == c overwrites nm[c][j]. The pivot is 1 by
            // now, so that entry becomes 0.
            double f = nm[c][j];
            for (size_t r = 0; r < k; ++r) {
                nm[r][j] -= f * nm[r][c];
                e[r][j] -= f * e[r][c];
            }
        }
    }
    std::vector<double> result(k, 0.0);
    for (size_t i = 0; i < k; ++i) {
        double sum = 0.0;
        for (size_t r = 0; r < n; ++r) {
            double p = 0.0;
            // p is the entry for coefficient i and point r of N⁻¹Aᵀ. For points (1; 2) and (2; 4)
            // with the single power 1, N is 5 and Aᵀb is 10, so the coefficient is 2.
            for (size_t j = 0; j < k; ++j) p += e[i][j] * a[r][j];
            sum += p * bs[r];
        }
        // Catches overflow, and the logarithm of a y that is not above 0, since end fits before
        // validate checks the points.
        if (!std::isfinite(sum)) return 0;
        result[i] = sum;
    }
    // Reached only when every coefficient is finite; a refusal keeps the old ones and their
    // number.
    coefficients.swap(result);
    return 1;
}

double gcalibration::convert(double raw) const {
    const gregisterCalibrationPoint* first = points.head();
    if (!first) return raw;
    if (!coefficients.empty() && !fitRefused) {
        double s = 0.0;
        for (size_t j = 0; j < coefficients.size(); ++j) {
            s += coefficients[j] * std::pow(raw, static_cast<double>(lowestPower) + static_cast<double>(j));
        }
        return exponential == 1 ? std::exp(s) : s;
    }
    const gregisterCalibrationPoint* p = points.findBelow(raw);
    // Below the first point, the first segment's line is extended downwards.
    if (!p) p = first;
    return p->slope * raw + p->offset;
}

int gcalibration::readFromUserData(const char* registerName) {
    // The old points go even if the load fails. The smoothing settings stay and must be set
    // beforehand, since the load checks y against exponential.
    clearPoints();
    if (!loadRegisterCalibration(*this, registerName)) return 0;
    return prepare();
}

// --- numbers in registry texts

// --- the registry form

namespace {

constexpr RegistryRoot root = RegistryRoot::localMachine;

std::string pointName(int32_t i) {
    char name[32];
    std::snprintf(name, sizeof name, "CalPoint%d", static_cast<int>(i));
    return name;
}

int32_t storedCount(const std::string& path) {
    auto v = RegistryStore::instance().getValue(root, path, "nCalPoints");
    // -1 means no usable count. A stored number above INT32_MAX turns negative too, and callers
    // treat it the same way.
    if (!v || v->type != RegistryType::dword || v->data.size() != 4) return -1;
    uint32_t stored = 0;
    std::memcpy(&stored, v->data.data(), 4);
    return static_cast<int32_t>(stored);
}

// "(x; y)" and the end of the text, nothing else.
int parsePoint(const std::string& text, double& x, double& y) {
    const char* p = text.data();
    const char* stop = p + text.size();
    if (p == stop || *p != '(') return 0;
    p = greadRegistryNumber(p + 1, stop, x);
    if (!p) return 0;
    // The length is checked before the characters are read. The separator must match exactly: "(1;
    // 2)" passes, "(1;2)" does not.
    if (stop - p < 2 || p[0] != ';' || p[1] != ' ') return 0;
    p = greadRegistryNumber(p + 2, stop, y);
    if (!p) return 0;
    return stop - p == 1 && *p == ')' ? 1 : 0;
}

// Deletes the point values from..old-1. The stored count may be anything (another program,
// a damaged store), so the key's values are walked instead of counting up to it.
void deletePointValues(const std::string& path, int32_t from, int32_t old) {
    // Also covers an old count of -1, where nothing is deleted.
    if (old <= from) return;
    RegistryStore& store = RegistryStore::instance();
    std::vector<std::string> doomed;
    // Names are collected first, because deleting during the walk would shift the indexes of the
    // remaining values.
    for (uint32_t i = 0;; ++i) {
        auto v = store.enumValue(root, path, i);
        if (!v) break;
        const std::string& name = v->name;
        if (name.size() <= 8 || name.compare(0, 8, "CalPoint") != 0) continue;
        if (name[8] == '0' && name.size() > 9) continue;  // written without leading zeros
        int64_t index = 0;
        bool digits = true;
        for (size_t c = 8; c < name.size() && digits; ++c) {
            // The limit is tested before multiplying, so a long row of digits ends the loop before
            // index can overflow its 64 bits.
            digits = gisDigit(static_cast<unsigned char>(name[c])) && index < INT32_MAX;
            index = index * 10 + (name[c] - '0');
        }
        if (digits && index >= from && index < old) doomed.push_back(name);
    }
    for (const std::string& name : doomed) store.deleteValue(root, path, name);
}

}  // namespace

int loadRegisterCalibration(gcalibration& calibration, const char* registerName) {
    gstr key = registerDataKey(registerName);
    std::string path(key.view());
    if (!RegistryStore::instance().keyExists(root, path)) return 0;
    int32_t n = storedCount(path);
    if (n < 0) return 0;
    // A stored count of 0 is a valid calibration without points: the loop is skipped and the
    // answer is 1.
    for (int32_t i = 0; i < n; ++i) {
        auto v = RegistryStore::instance().getValue(root, path, pointName(i));
        if (!v || v->type != RegistryType::string || v->data.empty() || v->data.size() > 100) return 0;
        std::string text(v->data.begin(), v->data.end());
        // The text is saved with its terminating zero, which is dropped here; a further zero
        // inside makes it malformed.
        if (text.back() == 0) text.pop_back();
        if (text.find('\0') != std::string::npos) return 0;
        double x = 0.0, y = 0.0;
        if (!parsePoint(text, x, y)) return 0;
        // As in the station file, a point must be a finite number (an overflowing text
        // reads as infinity).
        if (!std::isfinite(x) || !std::isfinite(y)) return 0;
        if (calibration.exponential == 1 && !(y > 0)) return 0;
        if (!calibration.addPoint(x, y)) return 0;
    }
    return 1;
}

void saveRegisterCalibration(const gcalibration& calibration, const char* registerName) {
    gstr key = registerDataKey(registerName);
    std::string path(key.view());
    RegistryStore& store = RegistryStore::instance();
    store.createKey(root, path);
    // Read before the new count replaces it, as it tells how far surplus points may reach.
    int32_t old = storedCount(path);
    int32_t written = 0;
    for (const gregisterCalibrationPoint* p = calibration.firstPoint(); p; p = p->next, ++written) {
        std::string text = "(";
        gappendRegistryNumber(text, p->key);
        text += "; ";
        gappendRegistryNumber(text, p->y);
        text += ')';
        store.setValue(root, path, pointName(written), RegistryType::string, text.c_str(), text.size() + 1);
    }
    uint32_t count = static_cast<uint32_t>(written);
    // Points are written before the count covers them, and surplus ones go after it has shrunk:
    // saving 3 over 5 deletes CalPoint3 and CalPoint4 last.
    store.setValue(root, path, "nCalPoints", RegistryType::dword, &count, sizeof count);
    deletePointValues(path, written, old);
}

void deleteRegisterCalibration(const char* registerName) {
    gstr key = registerDataKey(registerName);
    std::string path(key.view());
    RegistryStore& store = RegistryStore::instance();
    if (!store.keyExists(root, path)) return;
    // The count must be read before it is deleted, since it limits which points go. The key and
    // its other values stay.
    int32_t old = storedCount(path);
    store.deleteValue(root, path, "nCalPoints");
    deletePointValues(path, 0, old);
}
