/*
 * Turns the current reading of one device object into a register's value. The installed factories
 * create a source for a register, and each source takes its block's lines through parseKeyword(),
 * fills in what was not given in end() and is checked by validate(). Its binding then supplies a
 * value record, which deliver() scales or tests before setting it in the register's supplement.
 * The analog source first has to settle which of two forms its block describes, and in the reply
 * form it passes these calls on to replyForm.
 */
#include "devices/family2/g2registersources.h"

#include <vector>

#include "devices/family2/g2driverobject.h"
#include "devices/family2/gdigitalthresholdsource.h"
#include "devices/family2/gstringdevicesource.h"
#include "devices/gresponsesource.h"
#include "registers/ganalogsupplement.h"
#include "registers/gregister.h"
#include "station/gkeywordids.h"

namespace {

bool usable(const gdriverValueRecord& r) { return !r.invalid && !r.masked && !r.error; }

gregisterSource* makeAnalog(gregisterSupplement& owner) { return new ganalogDeviceSource(owner); }
gbistateSourceBase* makeBitMask(gbistateSupplement* owner) { return new g2dBitMaskSource(owner); }
gregisterSource* makeThresholds(gregisterSupplement& owner) { return new gdigitalThresholdSource(owner); }

}  // namespace

void g2installRegisterSources() {
    gregisterSource::installKind(gregisterSupplement::analogClass, keywordAnalog, &makeAnalog);
    gbistateSourceBase::installKind(keywordG2dBitMask, &makeBitMask);
    ginstallStringDeviceSource();
    gregisterSource::installKind(gregisterSupplement::digitalClass, keywordG2dThresholds, &makeThresholds);
}

// --- ANALOG

ganalogDeviceSource::ganalogDeviceSource(gregisterSupplement& owner)
    : gregisterSource(owner), analog(static_cast<ganalogSupplement&>(owner)), binding(*this) {}

ganalogDeviceSource::~ganalogDeviceSource() = default;

// Tries the line on a fresh reply source, which is kept only if it knows the keyword; otherwise it
// is dropped and a later line can still choose either form. A known keyword with a refused value
// settles the form too. The kept texts are replayed FACTOR first, whatever their order in the
// block, and a text refused there is reported at the present line.
int ganalogDeviceSource::toReplyForm(int id, const gstr& value) {
    auto reply = std::make_unique<gscaledNumberSource>(supplement);
    // FACTOR and OFFSET read before this line belong to the reply form: OFFSET there is the
    // field's place in the reply, not a scale offset.
    auto replay = [&reply](int givenId, const gstr& given) {
        return given.isNull() ? static_cast<int>(accepted) : reply->parseKeyword(givenId, given);
    };
    const int factorResult = replay(keywordFactor, m_factorText);
    if (factorResult != accepted) return factorResult;
    const int offsetResult = replay(keywordOffset, m_offsetText);
    if (offsetResult != accepted) return offsetResult;
    const int result = reply->parseKeyword(id, value);
    // A line neither form knows leaves the choice open.
    if (result == unknownKeyword) return result;
    replyForm = std::move(reply);
    m_form = form::reply;
    return result;
}

int ganalogDeviceSource::parseKeyword(int id, const gstr& value) {
    // END is not shown to replyForm's parser; end() and validate() pass the closing steps on to it
    // instead.
    if (id == keywordEnd) return gregisterSource::parseKeyword(id, value);
    if (m_form == form::reply) {
        const int result = replyForm->parseKeyword(id, value);
        // A nested block opened by the reply source is handed up to this source, and the pointer
        // is cleared below so that only one of the two holds it.
        if (replyForm->child != nullptr) {
            child = replyForm->child;
            replyForm->child = nullptr;
        }
        return result;
    }
    switch (id) {
    case keywordFactor:
    case keywordOffset: {
        double& target = id == keywordFactor ? factor : offset;
        if (target != unset) return givenTwice;
        double read = 0.0;
        // The negated comparison refuses NaN as well as positive infinity, which would otherwise
        // be taken for a line not given.
        if (gparseReal(value.c_str(), read) != 1 || !(read < unset)) return badValue;
        target = read;
        // Both forms know FACTOR and OFFSET: the lines that only one form knows decide,
        // wherever they stand; until then the texts are kept for the reply form.
        if (m_form == form::undecided) (id == keywordFactor ? m_factorText : m_offsetText).assignFrom(value);
        return accepted;
    }
    case keywordDevice:
    case keywordDriver: {
        const int result = binding.parseKeyword(id, value);
        // A refused line leaves the form undecided. Once it is device, lines that belong only to a
        // reply go to the base class.
        if (result == accepted) m_form = form::device;
        return result;
    }
    default:
        if (m_form == form::undecided) return toReplyForm(id, value);
        return gregisterSource::parseKeyword(id, value);
    }
}

void ganalogDeviceSource::end() {
    if (replyForm) {
        replyForm->end();
        return;
    }
    // The defaults let readings through unchanged, as x * 1 + 0; the infinite marker must not
    // reach the scaling in deliver().
    if (factor == unset) factor = 1.0;
    if (offset == unset) offset = 0.0;
    binding.end();
}

int ganalogDeviceSource::validate() {
    if (replyForm) return replyForm->validate();
    return binding.validate();
}

gregister& ganalogDeviceSource::refRegister() { return analog.reg; }

int ganalogDeviceSource::acceptsType(int32_t valueType) {
    return valueType == g2driverObject::kindDigital || valueType == g2driverObject::kindAnalog ? 1 : 0;
}

void ganalogDeviceSource::setElementCount(int32_t count) {
    // A digital object gives one number.
    m_boundCount = count > 0 ? count : 1;
    analog.setElementCount(m_boundCount);
}

void ganalogDeviceSource::deliver() {
    const gdriverValueRecord& r = binding.record();
    const bool analogObject =
        binding.block.object != nullptr && binding.block.object->valueKind == g2driverObject::kindAnalog;
    std::vector<double> values;
    std::vector<int8_t> flags;
    if (!analogObject) {
        // The unsigned 32-bit number fits a double exactly, so 4294967295 stays whole.
        values.assign(1, usable(r) ? static_cast<double>(r.number) : 0.0);
        flags.assign(1, ganalogSupplement::inRange);
    } else if (usable(r)) {
        values = r.values;
        flags = r.rangeFlags;
        // Gives every value a flag, since the loop below indexes both arrays by the same i.
        flags.resize(values.size(), ganalogSupplement::inRange);
    } else {
        // Without a usable reading the zeros keep the register's present element count, with at
        // least one element.
        const int32_t n = analog.getElementCount();
        values.assign(n > 0 ? static_cast<size_t>(n) : 1, 0.0);
        flags.assign(values.size(), ganalogSupplement::inRange);
    }
    // With FACTOR -2 and OFFSET 1, a reading of 3 becomes -5. Zeros standing in for an unusable
    // reading are scaled too, and so come out as OFFSET.
    for (size_t i = 0; i < values.size(); ++i) {
        values[i] = values[i] * factor + offset;
        // A negative factor turns the scale round: above the range becomes below.
        if (factor < 0) flags[i] = static_cast<int8_t>(-flags[i]);
    }
    analog.setValues(values, flags, gregisterSupplement::tellSource);
}


// --- G2D BIT MASK

int g2dBitMaskSource::parseKeyword(int id, const gstr& value) {
    switch (id) {
    case keywordInvert: return readBooleanKeyword(value, invert, keywordYes, keywordNo);
    case keywordMask: return bits.parseKeyword(id, value);
    case keywordEnd: return gbistateSourceBase::parseKeyword(id, value);
    default: {
        // The base class sees a line only when the binding does not know it; a line the binding
        // refuses keeps that result.
        const int result = binding.parseKeyword(id, value);
        return result != unknownKeyword ? result : gbistateSourceBase::parseKeyword(id, value);
    }
    }
}

void g2dBitMaskSource::end() {
    // The -1 stands for no INVERT line, which counts as NO.
    if (invert == -1) invert = 0;
    binding.end();
}

gregister& g2dBitMaskSource::refRegister() { return supplement->reg; }

int g2dBitMaskSource::acceptsType(int32_t valueType) { return valueType == g2driverObject::kindDigital ? 1 : 0; }

void g2dBitMaskSource::deliver() {
    const gdriverValueRecord& r = binding.record();
    const uint32_t number = usable(r) ? r.number : 0;
    // ON when at least one masked bit differs from the compare value. With MASK 6, 2 the number 2
    // gives (2 XOR 2) AND 6 = 0, OFF, while 4 gives 6, ON. An unusable record is tested as number
    // 0, so the compare value and INVERT still decide its state.
    bool on = ((number ^ bits.compare) & bits.mask) != 0;
    if (invert == 1) on = !on;
    supplement->setState(on ? 1 : 0, gbistateSupplement::throughPolarityAndDelay, gregisterSupplement::tellSource);
}

