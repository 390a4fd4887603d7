// The analog supplement's station-file settings and its value path: the setters, the limit
// test and the notification that one change of value sets off.
#include "registers/ganalogsupplement.h"

#include <cmath>
#include <cstring>

#include "foundation/gnumformat.h"
#include "foundation/plog.h"
#include "registers/gregister.h"
#include "registers/gregisterdata.h"
#include "registers/gregistersourcekinds.h"
#include "registers/gregistersummary.h"
#include "station/gkeyword.h"

std::atomic<int> ganyRegisterCalibratable{0};
std::atomic<int> ganyRegisterLimitsSettable{0};

namespace {

// Doubles compared as their eight bytes: -0.0 differs from 0.0 and a NaN equals the same NaN,
// so that any change a device reports reaches the log and the peers.
bool sameBytes(const std::vector<double>& a, const std::vector<double>& b) {
    // memcmp is not called for empty vectors, whose data() may be null.
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

bool sameBytes(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// A converted value within the measuring range that is not a number says nothing about
// the limits: the reading cannot be used (beyond the range only the flag counts).
bool unusable(double value, int8_t flag) { return flag == 0 && std::isnan(value); }

// Pairs values and flags up to the shorter length. One unusable element is enough for the callers
// to mark the whole register invalid.
bool anyUnusable(const std::vector<double>& values, const std::vector<int8_t>& flags) {
    for (size_t i = 0; i < values.size() && i < flags.size(); ++i) {
        if (unusable(values[i], flags[i])) return true;
    }
    return false;
}

bool isAnalogSourceKind(int id) {
    switch (id) {
    case keywordAnalog:
    case keywordG2Parameter:
    case keywordLevel:
    case keywordNetwork2:
    case keywordParameter:
    case keywordProcessor:
    case keywordSummary: return true;
    default: return false;
    }
}

}  // namespace

void ganalogSupplement::install() {
    gregisterSupplement::installFactory(analogClass, [](gregister& owner) -> gregisterSupplement* {
        return new ganalogSupplement(owner);
    });
    ginstallAnalogSourceKinds();
}

ganalogSupplement::ganalogSupplement(gregister& owner) : gregisterSupplement(owner) {}

ganalogSupplement::~ganalogSupplement() {
    // These three objects go away with the supplement, so the register must not keep pointing at
    // one of them. The test comes before the reset, which would leave no source pointer to compare
    // with.
    if (reg.child == source.get() || reg.child == &stationCalibration || reg.child == &valueLog) reg.child = nullptr;
    source.reset();
}

// --- station file

int ganalogSupplement::parseKeyword(int id, const gstr& value) {
    switch (id) {
    case keywordElements: {
        if (m_elementsGiven) return gstationObject::givenTwice;
        int32_t n = 0;
        if (gparseInt32(value.c_str(), n) != 1 || n < 1 || n > maxElements) return gstationObject::badValue;
        elementCount = n;
        m_elementsGiven = 1;
        return gstationObject::accepted;
    }
    case keywordMinimum: {
        // -DBL_MAX marks a minimum not yet given. The same number is therefore refused as a value
        // below, as it would let a second line through.
        if (minimum != -DBL_MAX) return gstationObject::givenTwice;
        double x = 0.0;
        if (gparseReal(value.c_str(), x) != 1 || x == -DBL_MAX || std::isnan(x)) return gstationObject::badValue;
        minimum = x;
        return gstationObject::accepted;
    }
    case keywordMaximum: {
        if (maximum != DBL_MAX) return gstationObject::givenTwice;
        double x = 0.0;
        if (gparseReal(value.c_str(), x) != 1 || x == DBL_MAX || std::isnan(x)) return gstationObject::badValue;
        maximum = x;
        return gstationObject::accepted;
    }
    case keywordMinChange:
    case keywordMinChangeDb:
        // Both keywords fill the same setting, so a nonzero value from one makes the other count
        // as given twice.
        if (minimumChange != 0.0) return gstationObject::givenTwice;
        return gparseMinimumChange(value, id == keywordMinChangeDb, minimumChange) ? gstationObject::accepted
                                                                                   : gstationObject::badValue;
    case keywordCalibrate: return readBooleanKeyword(value, calibrateAllowed, keywordYes, keywordNo);
    case keywordSetLimits: return readBooleanKeyword(value, limitsAllowed, keywordYes, keywordNo);
    case keywordSetUnits: return readBooleanKeyword(value, unitsAllowed, keywordYes, keywordNo);
    case keywordSetDecimals: return readBooleanKeyword(value, decimalsAllowed, keywordYes, keywordNo);
    case keywordCalibration:
        if (stationCalibration.hasPoints()) return gstationObject::givenTwice;
        if (value.length() != 0) return gstationObject::badValue;
        reg.child = &stationCalibration;
        return gstationObject::accepted;
    case keywordValueLogInfo:
        if (m_valueLogOpened) return gstationObject::givenTwice;
        if (value.length() != 0) return gstationObject::badValue;
        // Set on opening, so a second block is refused even when the first one was empty.
        m_valueLogOpened = 1;
        reg.child = &valueLog;
        return gstationObject::accepted;
    case keywordSource: {
        if (source) return gstationObject::givenTwice;
        int kind = -1;
        const char* after = nullptr;
        if (gparseKeywordIdPrefix(value.c_str(), &after, kind) == 0 || !isAnalogSourceKind(kind)) {
            return gstationObject::badValue;
        }
        gregisterSource::factory make = gregisterSource::kindFactory(analogClass, kind);
        gregisterSource* made = make ? make(*this) : nullptr;
        if (!made) return gstationObject::badValue;
        source.reset(made);
        reg.child = made;
        return gstationObject::accepted;
    }
    default: return gstationObject::unknownKeyword;
    }
}

// Sets all elements to 0.0 with flag 0, dropping earlier values, and leaves elementCount to the
// caller. The three arrays change under one lock, so a copy taken by another thread has values and
// flags of equal length.
void ganalogSupplement::resizeArrays(int32_t n) {
    std::lock_guard<std::mutex> hold(m_valuesLock);
    size_t count = n > 0 ? static_cast<size_t>(n) : 0;
    m_raw.assign(count, 0.0);
    m_values.assign(count, 0.0);
    m_flags.assign(count, 0);
}

void ganalogSupplement::end() {
    gregisterSupplement::end();
    int32_t fixed = source ? source->elementCount() : 0;
    if (fixed != 0) {
        // A source that fixes the count and an ELEMENTS line exclude each other.
        elementCount = m_elementsGiven ? 0 : fixed;
    } else if (!m_elementsGiven) {
        elementCount = 1;
    }
    // 0 marks a count that cannot be used, and validate() then refuses the register. Such a
    // register gets no arrays here.
    if (elementCount > maxElements) elementCount = 0;
    if (elementCount > 0) resizeArrays(elementCount);

    // -1 means the keyword was not given, which is taken as not allowed.
    if (calibrateAllowed == -1) calibrateAllowed = 0;
    if (limitsAllowed == -1) limitsAllowed = 0;
    if (unitsAllowed == -1) unitsAllowed = 0;
    if (decimalsAllowed == -1) decimalsAllowed = 0;

    const char* name = reg.name.c_str();
    {
        gmutexLock hold(mutex, gtimeout::infinite);
        calibration.copySettings(stationCalibration);
        // Points saved by an operator apply only where calibration is allowed and reading them
        // succeeds; otherwise the station file's calibration is used.
        if (!(calibrateAllowed == 1 && calibration.readFromUserData(name))) calibration.assign(stationCalibration);
    }

    double stored = 0.0;
    // A stored limit is passed over when the station file does not allow setting limits.
    highLimit = limitsAllowed == 1 && readRegisterLimit(1, stored, name) ? stored : maximum;
    lowLimit = limitsAllowed == 1 && readRegisterLimit(0, stored, name) ? stored : minimum;

    // Units and decimals are stored under the register's name. A register that is not persistent
    // does not keep them, so changing them is switched off.
    if (!reg.isPersistent()) {
        unitsAllowed = 0;
        decimalsAllowed = 0;
    } else {
        gmutexLock hold(reg.dataMutex(), gtimeout::infinite);
        if (unitsAllowed == 1) {
            gstr text;
            if (readRegisterUnits(text, name)) storeUnits(text);
        }
        int32_t n = decimals;
        if (decimalsAllowed == 1 && readRegisterDecimals(n, name)) storeDecimals(n);
    }

    if (calibrateAllowed == 1) ganyRegisterCalibratable.store(1);
    if (limitsAllowed == 1) ganyRegisterLimitsSettable.store(1);
    if (valueLog.values == gvalueText::unset) valueLog.values = gvalueText::none;
}

int ganalogSupplement::validate() {
    if (elementCount == 0) return 0;
    // The station file's own limits decide: an operator who removed both limits must not
    // make the station unloadable.
    return minimum > -DBL_MAX || maximum < DBL_MAX || reg.level() == gregister::levelNone ? 1 : 0;
}

// --- limits

int ganalogSupplement::limitState() const {
    // Finds the lowest and the highest element and tests them against the limits. With limits 10
    // and 90, the values 5 and 95 give -1, as the low side is tested first; 95 alone gives 1.
    double lowMost = DBL_MAX, highMost = -DBL_MAX;
    for (size_t i = 0; i < m_values.size() && i < m_flags.size(); ++i) {
        switch (m_flags[i]) {
        // A reading below the range counts as -DBL_MAX, whatever its value. That is below any set
        // limit but not below -DBL_MAX itself, so without a low limit it raises no alarm. Flag 1
        // works the same way upwards.
        case -1: lowMost = -DBL_MAX; break;
        case 0:
            lowMost = std::min(lowMost, m_values[i]);
            highMost = std::max(highMost, m_values[i]);
            break;
        case 1: highMost = DBL_MAX; break;
        default: break;
        }
    }
    if (lowMost < lowLimit.load()) return -1;
    if (highMost > highLimit.load()) return 1;
    return 0;
}

// --- values

void ganalogSupplement::convertAll(const std::vector<double>& raw, std::vector<double>& out) {
    gmutexLock hold(mutex, gtimeout::infinite);
    out.resize(raw.size());
    for (size_t i = 0; i < raw.size(); ++i) out[i] = calibration.convert(raw[i]);
}

// Stores a full set of raw values and reports it. One unusable element invalidates the register
// and leaves the arrays as they were. An unchanged set ends quietly, except after an invalid
// state: then even the same values must be reported, since the register has become valid again.
void ganalogSupplement::setValues(const std::vector<double>& raw, const std::vector<int8_t>& flags, int notifySource) {
    std::vector<double> converted;
    convertAll(raw, converted);
    std::vector<int8_t> newFlags(raw.size(), 0);
    for (size_t i = 0; i < newFlags.size() && i < flags.size(); ++i) newFlags[i] = flags[i];
    if (anyUnusable(converted, newFlags)) {
        reg.markInvalid();
        return;
    }
    // Has to be read before markValidBeforeReport, which changes the answer.
    int wasInvalid = reg.invalid() != 0;
    reg.markValidBeforeReport();
    if (!wasInvalid && sameBytes(converted, m_values) && newFlags == m_flags) return;
    int8_t oldFlag = m_flags.empty() ? 0 : m_flags[0];
    {
        std::lock_guard<std::mutex> hold(m_valuesLock);
        m_raw = raw;
        m_values.swap(converted);
        m_flags.swap(newFlags);
    }
    valueChanged(wasInvalid, oldFlag, notifySource);
}

// Gives all elements the same value, with the steps of setValues but a single conversion.
void ganalogSupplement::setAllValues(double raw, int8_t flag, int notifySource) {
    double converted = 0.0;
    {
        gmutexLock hold(mutex, gtimeout::infinite);
        converted = calibration.convert(raw);
    }
    if (unusable(converted, flag)) {
        reg.markInvalid();
        return;
    }
    int wasInvalid = reg.invalid() != 0;
    reg.markValidBeforeReport();
    int32_t count = elementCount > 0 ? elementCount.load() : static_cast<int32_t>(m_values.size());
    size_t n = static_cast<size_t>(count);
    if (!wasInvalid && m_values.size() == n && m_flags.size() == n) {
        bool same = true;
        for (size_t i = 0; i < n && same; ++i) same = sameBytes(m_values[i], converted) && m_flags[i] == flag;
        if (same) return;
    }
    int8_t oldFlag = m_flags.empty() ? 0 : m_flags[0];
    {
        std::lock_guard<std::mutex> hold(m_valuesLock);
        m_raw.assign(n, raw);
        m_values.assign(n, converted);
        m_flags.assign(n, flag);
    }
    valueChanged(wasInvalid, oldFlag, notifySource);
}

void ganalogSupplement::setElement(int32_t index, double raw, int8_t flag, int notifySource) {
    // The caller keeps the index below the element count; one beyond the arrays is dropped
    // rather than written past their end.
    if (index < 0 || static_cast<size_t>(index) >= m_values.size() || static_cast<size_t>(index) >= m_flags.size()) {
        return;
    }
    double converted = 0.0;
    {
        gmutexLock hold(mutex, gtimeout::infinite);
        converted = calibration.convert(raw);
    }
    if (unusable(converted, flag)) {
        reg.markInvalid();
        return;
    }
    int wasInvalid = reg.invalid() != 0;
    reg.markValidBeforeReport();
    size_t i = static_cast<size_t>(index);
    if (!wasInvalid && m_values[i] == converted && m_flags[i] == flag) return;
    // valueChanged uses the old flag only when there is a single element, so element 0 is enough
    // whatever the index. The index test above makes sure that it exists.
    int8_t oldFlag = m_flags[0];
    {
        std::lock_guard<std::mutex> hold(m_valuesLock);
        if (i < m_raw.size()) m_raw[i] = raw;
        m_values[i] = converted;
        m_flags[i] = flag;
    }
    valueChanged(wasInvalid, oldFlag, notifySource);
}

// Drops the oldest element and appends the new one: 1, 2, 3 and a reading of 4 become 2, 3, 4. An
// invalid register has no usable history, so all its elements take the new value.
void ganalogSupplement::shiftValue(double raw, int8_t flag, int notifySource) {
    if (reg.invalid() != 0) {
        setAllValues(raw, flag, notifySource);
        return;
    }
    double converted = 0.0;
    {
        gmutexLock hold(mutex, gtimeout::infinite);
        converted = calibration.convert(raw);
    }
    if (unusable(converted, flag)) {
        reg.markInvalid();
        return;
    }
    // A shift changes nothing only when the elements all equal the new one already. Empty arrays
    // leave here too, which keeps the erase below from running on them.
    bool same = true;
    for (size_t i = 0; i < m_values.size() && same; ++i) {
        same = sameBytes(m_values[i], converted) && i < m_flags.size() && m_flags[i] == flag;
    }
    if (same) return;
    int8_t oldFlag = m_flags.empty() ? 0 : m_flags[0];
    {
        std::lock_guard<std::mutex> hold(m_valuesLock);
        if (!m_raw.empty()) m_raw.erase(m_raw.begin());
        m_values.erase(m_values.begin());
        if (!m_flags.empty()) m_flags.erase(m_flags.begin());
        m_raw.push_back(raw);
        m_values.push_back(converted);
        m_flags.push_back(flag);
    }
    valueChanged(0, oldFlag, notifySource);
}

void ganalogSupplement::recalibrate() {
    if (reg.invalid() != 0) return;
    gmutexLock hold(mutex, gtimeout::infinite);
    // Starts from the raw values, not the converted ones, so successive calibrations do not pile
    // up.
    std::vector<double> converted(m_raw.size());
    for (size_t i = 0; i < m_raw.size(); ++i) converted[i] = calibration.convert(m_raw[i]);
    if (anyUnusable(converted, m_flags)) {
        reg.markInvalid();
        return;
    }
    if (sameBytes(converted, m_values)) return;
    {
        std::lock_guard<std::mutex> holdValues(m_valuesLock);
        m_values.swap(converted);
    }
    valueChanged(0, m_flags.empty() ? 0 : m_flags[0], 1);
}

// Setting the count also discards the present values, as resizeArrays zeroes them. Returns 0 and
// changes nothing when n is out of range.
int ganalogSupplement::setElementCount(int32_t n) {
    if (n < 1 || n > maxElements) return 0;
    elementCount = n;
    resizeArrays(n);
    return 1;
}

// Runs what a stored change sets off, in a fixed order: the source and the register hear first,
// then the value is logged, the limit condition reported, peers and listeners updated, and the
// value control started last. The arrays must hold the new value already, while wasInvalid and
// oldFlag describe the time before.
void ganalogSupplement::valueChanged(int wasInvalid, int8_t oldFlag, int notifySource) {
    if (notifySource && source) source->valueApplied();
    reg.notifyChanged();
    int state = limitState();
    // Logging and value control apply to a single element; larger arrays go straight on to the
    // condition and the peers.
    bool single = m_values.size() == 1 && m_flags.size() == 1;

    if (single && !reg.isMasked()) {
        double value = m_values[0];
        int8_t flag = m_flags[0];
        // A changed flag sets the threshold to 0. Otherwise the change is measured from the last
        // logged value, not the previous one, so small steps add up: with a minimum change of 5
        // and 20 logged, the values 22, 24 and 26 are each compared with 20 until one is logged.
        double threshold = flag == oldFlag ? valueLog.minimumChange : 0.0;
        if (gchangeIsEnough(value, lastLoggedValue, threshold)) {
            gstr text = valueLog.format(*this, value, flag, state != 0 ? 1 : 0);
            if (text.isNull()) {
                // A null text means that nothing was logged, so the next value has no earlier one
                // to be measured against.
                lastLoggedValue = noValue;
            } else {
                lastLoggedValue = value;
                int kind = reg.logKindFor(state != 0);
                plog::write(text, kind, reg.logWindow(), plog::reach::distributed);
            }
        }
    }

    reg.reportSourceCondition(state, wasInvalid);
    broadcastValue();
    if (reg.hasListeners()) refreshListeners();

    if (single && !reg.isMasked()) {
        double value = m_values[0];
        // The same rule with the supplement's own minimum change and the last value that started a
        // control; the two remembered values move independently.
        double threshold = m_flags[0] == oldFlag ? minimumChange : 0.0;
        if (gchangeIsEnough(value, lastControlValue, threshold) && reg.hasValueControl()) {
            startValueControl(value);
        }
    }
}

void ganalogSupplement::startValueControl(double value) {
    lastControlValue = value;
    reg.startValueControl();
}

void ganalogSupplement::refreshListeners() {
    reg.showNewValue(reg.hasAlarmLevel() && reg.isActive() ? 1 : 0);
}

// --- the supplement interface

void ganalogSupplement::getValueLogText(gstr& text, int& kind) {
    gstr result;
    double value = 0.0;
    int8_t flag = 0;
    bool single = false;
    {
        // The server thread asks too, while the executor replaces the arrays.
        std::lock_guard<std::mutex> hold(m_valuesLock);
        single = m_values.size() == 1 && m_flags.size() == 1;
        if (single) {
            value = m_values[0];
            flag = m_flags[0];
        }
    }
    // The text is formatted from the copies after the lock is released. With several elements no
    // text is given and kind is left as it was.
    if (single) {
        // Only a valid, unmasked register counts as being in alarm, so a masked one gets the log
        // kind for condition 0.
        int condition = !reg.isMasked() && reg.invalid() == 0 && reg.condition() == 1 ? 1 : 0;
        result = valueLog.format(*this, value, flag, condition);
        kind = reg.logKindFor(condition);
    }
    text.take(result);
}

void ganalogSupplement::valueLogTextWritten(const gstr& text) {
    if (m_values.size() != 1) return;
    lastLoggedValue = text.isNull() ? noValue : m_values[0];
}

// Starts the control without the minimum change test, and the value is remembered so that later
// changes are measured from it.
void ganalogSupplement::runValueControl() {
    if (m_values.size() != 1 || !reg.hasValueControl()) return;
    startValueControl(m_values[0]);
}

void ganalogSupplement::setSourceMasked(bool masked) {
    if (source) source->setMasked(masked);
    // Forgotten on masking and unmasking alike, so the first value afterwards is not measured
    // against one from before.
    lastControlValue = noValue;
    lastLoggedValue = noValue;
}

void ganalogSupplement::onStateChanged() {
    lastControlValue = noValue;
    lastLoggedValue = noValue;
}

// --- the derived sources

void ganalogSupplement::takeProcessorResults(ganalogProcessorResults& processor) {
    // The mask result comes first: when it is set, the values are not even fetched.
    if (processor.maskResult() != 0) {
        reg.setAutoMasked(true);
        return;
    }
    int32_t count = elementCount;
    std::vector<double> values;
    std::vector<int8_t> flags;
    // A result with the wrong number of elements is treated like no result and makes the register
    // invalid.
    if (count > 0 && processor.getAnalogResults(values, flags, count) && values.size() == static_cast<size_t>(count)) {
        setValues(values, flags, 1);
    } else {
        reg.markInvalid();
    }
}

void ganalogSupplement::takeSummaryFraction(const std::vector<gregister*>& members) {
    gsummaryMembers tally = gtallySummaryMembers(members);
    // Without a usable member there is no fraction to give. Otherwise the members in alarm are
    // divided by all members, usable or not: 1 in alarm out of 4 gives 0.25 even if only 3 are
    // usable.
    if (tally.usable > 0) {
        setAllValues(static_cast<double>(tally.inAlarm.size()) / static_cast<double>(members.size()), 0, 1);
    } else {
        reg.markInvalid();
    }
}

void ganalogSupplement::takeParameterValue(const gstr& text) {
    static const gnumFormat wholeNumber(10, '.', "");
    double value = 0.0;
    // Text that does not parse makes the register invalid instead of leaving the old number
    // standing.
    if (wholeNumber.parse(text.c_str(), nullptr, value, 1) == gnumFormat::ok) {
        setAllValues(value, 0, 1);
    } else {
        reg.markInvalid();
    }
}

// --- reading

void ganalogSupplement::getValues(std::vector<double>& out, std::vector<int8_t>& flags) const {
    // Values and flags are copied under one lock, so that they belong to the same change.
    std::lock_guard<std::mutex> hold(m_valuesLock);
    out = m_values;
    flags = m_flags;
}

void ganalogSupplement::getRawValues(std::vector<double>& out) const {
    std::lock_guard<std::mutex> hold(m_valuesLock);
    out = m_raw;
}

void ganalogSupplement::copyCalibration(gcalibration& out) {
    gmutexLock hold(mutex, gtimeout::infinite);
    out.assign(calibration);
}
