/*
 * Keeps the number-valued part of a register, from its station file lines to the effects of a new
 * value. Parsing fills the alarm values, names, programs, log settings and source, and validate
 * then checks the whole. Program results, member counts, texts and peer messages all go on to
 * setValue, which stores the number and then logs, reports the condition, broadcasts and starts a
 * program, in that order. A result or text that is no whole number from 0 to 4294967295 leads to
 * an invalid register instead. readFullState bypasses this path and stores a peer's state with
 * none of those effects.
 */
#include "registers/gdigitalsupplement.h"

#include <cmath>
#include <string>

#include "foundation/fsocketerror.h"
#include "foundation/gnumformat.h"
#include "foundation/gstream.h"
#include "foundation/gworkqueue.h"
#include "foundation/plog.h"
#include "registers/gnamedstring.h"
#include "registers/gregister.h"
#include "registers/gregistersource.h"
#include "registers/gregistersourcekinds.h"
#include "registers/gregistersummary.h"
#include "station/gkeyword.h"

gdigitalSupplement::gdigitalSupplement(gregister& owner) : gregisterSupplement(owner) {}

gdigitalSupplement::~gdigitalSupplement() { source.reset(); }

// --- station file

int gdigitalSupplement::parseAlarmValues(const gstr& text) {
    // Numbers collect here first, so a bad one later in the line leaves alarmValues untouched: "1,
    // x" reads 1, fails at x and adds nothing.
    std::vector<uint32_t> numbers;
    const char* p = text.c_str();
    for (;;) {
        uint32_t n = 0;
        int r = gparseUInt32Prefix(p, &p, n);
        if (r == 0) return gstationObject::badValue;
        numbers.push_back(n);
        if (r == 1) break;
    }
    // Appends, so several lines add up: "1, 2" and then "5" give 1, 2, 5.
    alarmValues.insert(alarmValues.end(), numbers.begin(), numbers.end());
    return gstationObject::accepted;
}

// A number alone opens a program block written inline in the station file; a number followed by a
// name binds an existing name instead, and "3," fails because the name is missing.
int gdigitalSupplement::parseValueControl(const gstr& text) {
    uint32_t number = 0;
    const char* after = nullptr;
    int r = gparseUInt32Prefix(text.c_str(), &after, number);
    if (r == 0) return gstationObject::badValue;
    gstr name;
    if (r == 2) {
        if (name.readToken(after, nullptr, 0) != 1 || name.length() == 0) return gstationObject::badValue;
    }
    if (valuePrograms.count(number)) return gstationObject::givenTwice;
    auto ref = std::make_unique<gregisterProgramRef>();
    int result = r == 2 ? ref->bindByName(gstr(after)) : ref->openInline(reg);
    if (result != gstationObject::accepted) return result;
    valuePrograms.emplace(number, std::move(ref));
    return gstationObject::accepted;
}

int gdigitalSupplement::parseValueName(const gstr& text) {
    uint32_t number = 0;
    const char* after = nullptr;
    if (gparseUInt32Prefix(text.c_str(), &after, number) != 2) return gstationObject::badValue;
    gstr name;
    if (name.readToken(after, nullptr, 0) != 1) return gstationObject::badValue;
    // A null name means "not named" to the test below and is refused by readSettings, so a null
    // text is kept as an empty one.
    if (name.isNull()) name.assign("", 0);
    if (!valueNames.nameOf(number).isNull()) return gstationObject::givenTwice;
    valueNames.add(number, std::move(name));
    return gstationObject::accepted;
}

int gdigitalSupplement::parseKeyword(int id, const gstr& text) {
    switch (id) {
    case keywordAlarmValues: return parseAlarmValues(text);
    case keywordSource: {
        if (source) return gstationObject::givenTwice;
        gregisterSource* made = nullptr;
        int result = gregisterSource::create(*this, text, made);
        if (result != gstationObject::accepted) return result;
        source.reset(made);
        reg.child = made;
        return gstationObject::accepted;
    }
    case keywordValueControl: return parseValueControl(text);
    case keywordValueName: return parseValueName(text);
    case keywordValueLogInfo:
        // valueLog is a member and exists from the start, so a flag, not a null test, tells a
        // second block.
        if (valueLogGiven) return gstationObject::givenTwice;
        if (text.length() != 0) return gstationObject::badValue;
        valueLogGiven = 1;
        reg.child = &valueLog;
        return gstationObject::accepted;
    case keywordValueLogStr: return valueLog.parseValueText(text);
    default: return gstationObject::unknownKeyword;
    }
}

void gdigitalSupplement::end() {
    // VALUE_LOG_STR lines fill valueLog even without a VALUE_LOG_INFO block; unless that block was
    // completed, they are dropped here.
    if (!valueLog.ended) valueLog.reset();
}

int gdigitalSupplement::validate() {
    return !alarmValues.empty() || reg.level() == gregister::levelNone ? 1 : 0;
}

// --- peers

void gdigitalSupplement::writeSettings(gstream& stream) {
    stream.writeByte(digitalClass);
    if (stream.peerVersion() < gpeerSince::digitalValueNames) return;
    // Each name follows a byte 1, and a byte 0 closes the list. Own names are preferred to the
    // source's settings, the same choice nameOf makes.
    if (valueNames.count() > 0) {
        for (const auto& [number, name] : valueNames.entries()) {
            stream.writeByte(1);
            stream.writeUInt32(number);
            name.writeTo(stream);
        }
        stream.writeByte(0);
    } else if (source) {
        source->writeSettings(stream);
    } else {
        stream.writeByte(0);
    }
}

void gdigitalSupplement::readSettings(gstream& stream) {
    // Mirrors the version test in writeSettings: an older peer sends no names, and reading on
    // would take bytes that belong to something else.
    if (stream.peerVersion() < gpeerSince::digitalValueNames) return;
    for (;;) {
        uint8_t more = 0;
        stream.readByte(more);
        if (more == 0) return;
        uint32_t number = 0;
        stream.readUInt32(number);
        gstr name;
        name.readFrom(stream);
        if (name.isNull() || !valueNames.nameOf(number).isNull()) throw fsocketError(fsocketError::protocolError);
        valueNames.add(number, std::move(name));
    }
}

void gdigitalSupplement::writeValue(gstream& stream) { stream.writeUInt32(value.load()); }

void gdigitalSupplement::receiveValue(gstream& stream) {
    uint32_t number = 0;
    stream.readUInt32(number);
    // Posted, not applied here, so that setValue runs on the executor. The request holds a plain
    // pointer, so the supplement must outlive it.
    gworkQueue::instance().post(new grequestSetDigital(this, number));
}

void gdigitalSupplement::writeFullState(gstream& stream) {
    stream.writeUInt32(value.load());
    if (stream.peerVersion() >= gpeerSince::lastAlarmValue) stream.writeUInt32(lastAlarmValue.load());
}

void gdigitalSupplement::readFullState(gstream& stream) {
    uint32_t number = 0;
    stream.readUInt32(number);
    value.store(number);
    if (stream.peerVersion() >= gpeerSince::lastAlarmValue) {
        uint32_t last = 0;
        stream.readUInt32(last);
        lastAlarmValue.store(last);
    } else {
        // An older peer does not send its last alarm value, so the current value stands in: a
        // value of 4 gives 4 here even if the peer's last alarm was 2.
        lastAlarmValue.store(number);
    }
}

// --- the value

int gdigitalSupplement::isAlarmValue(uint32_t candidate) const {
    for (uint32_t a : alarmValues) {
        if (a == candidate) return 1;
    }
    return 0;
}

const gstr& gdigitalSupplement::nameOf(uint32_t number) {
    // Once the register has a name of its own, the source is not asked, even for a number without
    // one.
    if (valueNames.count() > 0) return valueNames.nameOf(number);
    return source ? source->nameOf(number) : gstr::nullString;
}

int gdigitalSupplement::findValueByName(const gstr& text, uint32_t& out) {
    if (valueNames.count() > 0) return valueNames.valueOf(text, out);
    return source ? source->valueOf(text, out) : 0;
}

void gdigitalSupplement::getValueLogText(gstr& text, int& kind) {
    uint32_t current = value.load();
    int active = reg.condition() != 0 && reg.invalid() == 0 && !reg.isMasked() ? 1 : 0;
    valueLog.log(*this, current, active, text);
    kind = reg.logKindFor(active);
}

void gdigitalSupplement::startProgramFor(uint32_t number) {
    auto it = valuePrograms.find(number);
    if (it != valuePrograms.end()) {
        it->second->start(reg);
    } else {
        reg.startValueControl();
    }
}

void gdigitalSupplement::runValueControl() { startProgramFor(value.load()); }

bool gdigitalSupplement::sourceNeedsRefresh() { return source && source->needsRefresh(); }

void gdigitalSupplement::setSourceMasked(bool masked) {
    if (source) source->setMasked(masked);
}

void gdigitalSupplement::setValue(uint32_t newValue, int notifySource) {
    // Sampled before the register is marked valid, since an invalid register must take even an
    // unchanged number: 4, invalid, 4 runs everything below again, while 4, 4 stops at the next
    // test.
    int wasInvalid = reg.invalid() != 0 ? 1 : 0;
    reg.markValidBeforeReport();
    if (!wasInvalid && newValue == value.load()) return;

    value.store(newValue);
    if (notifySource && source) source->valueApplied();
    reg.notifyChanged();

    int alarm = isAlarmValue(newValue);
    // Outlasts the alarm itself: with 3 as an alarm value, 3 and then 4 leaves 3 here.
    if (alarm) lastAlarmValue.store(newValue);

    if (!reg.isMasked()) {
        gstr text;
        valueLog.log(*this, newValue, alarm, text);
        if (!text.isNull() && text.length() > 0) {
            int kind = reg.logKindFor(alarm);
            plog::write(text, kind, reg.logWindow(), plog::reach::distributed);
        }
    }

    reg.reportSourceCondition(alarm, wasInvalid);
    broadcastValue();

    reg.showNewValue(reg.isActive() ? 1 : 0);

    // Comes last, so that the program starts with value, condition and log already up to date. A
    // masked register still stores and broadcasts the number, but starts no program.
    if (!reg.isMasked()) startProgramFor(newValue);
}

void gdigitalSupplement::setFromProgramResult(const gprocessorResult& result) {
    // A mask request outranks the number: with maskResult set, even a result of 2.5 masks the
    // register and does not invalidate it.
    if (result.maskResult != 0) {
        reg.setAutoMasked(true);
    } else if (result.hasResult && std::isfinite(result.result) && result.result >= 0.0 &&
               result.result <= 4294967295.0 && std::floor(result.result) == result.result) {
        // The tests above keep this cast defined: NaN, -1, 2.5 and 4294967296 do not get here.
        setValue(static_cast<uint32_t>(result.result), 1);
    } else {
        reg.markInvalid();
    }
}

void gdigitalSupplement::setFromMembers(const std::vector<gregister*>& members) {
    gsummaryMembers tally = gtallySummaryMembers(members);
    if (tally.usable > 0) {
        setValue(static_cast<uint32_t>(tally.inAlarm.size()), 1);
    } else {
        reg.markInvalid();
    }
}

void gdigitalSupplement::setFromText(const gstr& text) {
    // Base 0 lets a prefix choose the base: "$1F" is 31, "%101" is 5, "&17" is 15 and "12" is 12.
    static const gnumFormat byPrefix(0, '.', "");
    double number = 0.0;
    const char* end = nullptr;
    // A NUL inside the text would end the reading early and pass a number that is not the text.
    if (std::char_traits<char>::length(text.c_str()) == static_cast<size_t>(text.length()) &&
        byPrefix.parse(text.c_str(), &end, number, 0) == gnumFormat::ok && std::isfinite(number) && number >= 0.0 &&
        number <= 4294967295.0 && std::floor(number) == number) {
        setValue(static_cast<uint32_t>(number), 1);
    } else {
        reg.markInvalid();
    }
}

void gdigitalSupplement::takeParameterValue(gnamedString& parameter) {
    gstr text;
    parameter.get(text);
    setFromText(text);
}

void gdigitalSupplement::install() {
    gregisterSupplement::installFactory(digitalClass,
                                        [](gregister& owner) -> gregisterSupplement* {
                                            return new gdigitalSupplement(owner);
                                        });
    ginstallDigitalSourceKinds();
}
