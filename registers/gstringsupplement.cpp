/*
 * Holds a string register's text and decides what a new text causes. Parameters, summaries and
 * program results all end in setValue(), which stores the text, matches it against the triggers,
 * writes the value log, reports the alarm condition and informs clients. Text received for the
 * bare value is posted to the work queue, while readFullState() only stores it. After construction
 * the value changes only with both mutex and valueLock held, in that order, so a reader needs just
 * one of them.
 */
#include "registers/gstringsupplement.h"

#include <algorithm>

#include "foundation/gstream.h"
#include "foundation/gworkqueue.h"
#include "foundation/plog.h"
#include "registers/gnamedstring.h"
#include "registers/gregister.h"
#include "registers/gregistersource.h"
#include "registers/gregistersourcekinds.h"
#include "registers/gregistersummary.h"
#include "registers/gvalueloginfo.h"
#include "station/gkeyword.h"

namespace {

// The pattern must cover the whole text, from its first byte to its last.
int matchesWhole(const gregex& pattern, const gstr& text) {
    const gregex* list[1] = {&pattern};
    gpatternSearch search;
    return search.search(list, 1, text.data(), text.length(), 1, 1);
}

}  // namespace

// --- the value log rule

// The VALUES line is read by the digital value log's reader, whose modes these are.
static_assert(int(gstringValueLog::modeNone) == int(gvalueLogInfo::modeNone) &&
              int(gstringValueLog::modeAll) == int(gvalueLogInfo::modeAll) &&
              int(gstringValueLog::modeOnState) == int(gvalueLogInfo::modeOnState) &&
              int(gstringValueLog::modeOffState) == int(gvalueLogInfo::modeOffState) &&
              int(gstringValueLog::modeInclude) == int(gvalueLogInfo::modeInclude) &&
              int(gstringValueLog::modeExclude) == int(gvalueLogInfo::modeExclude));

int gstringValueLog::parseKeyword(int id, const gstr& value) {
    switch (id) {
    case keywordValues: {
        // A second VALUES line is refused. mode is set only once the whole line has been read, so
        // a bad line leaves it unset.
        if (mode != modeUnset) return givenTwice;
        int32_t chosen = modeUnset;
        const char* after = nullptr;
        int result = gparseValueLogMode(value, chosen, after);
        if (result == 0 || chosen == modeUnset) return badValue;
        if (chosen == modeInclude || chosen == modeExclude) {
            // The reader's result must fit the mode: 2 where a pattern follows (include and
            // exclude), 1 where nothing may follow.
            if (result != 2) return badValue;
            const char* cursor = nullptr;
            if (pattern.parseArgument(after, &cursor, 0) != 1) {
                pattern.clear();
                return badValue;
            }
        } else if (result != 1) {
            return badValue;
        }
        mode = chosen;
        return accepted;
    }
    case keywordPrefix: return gstationObject::readTextItem(prefix, value);
    case keywordSuffix: return gstationObject::readTextItem(suffix, value);
    default: return gstationObject::parseKeyword(id, value);
    }
}

void gstringValueLog::end() {
    if (mode == modeUnset) mode = modeNone;
    // Relies on modeNone being below every logging mode. Null texts become empty here so that
    // format() has something to work with.
    if (mode > modeNone) {
        if (prefix.isNull()) prefix.assign("", 0);
        if (suffix.isNull()) suffix.assign("", 0);
    }
}

// A prefix or suffix without logging is refused; this works because end() leaves both null in that
// mode.
int gstringValueLog::validate() { return mode == modeNone && (!prefix.isNull() || !suffix.isNull()) ? 0 : 1; }

void gstringValueLog::format(gregister& reg, const gstr& value, int condition, gstr& line) const {
    // Stays null when the text is not to be logged, and callers test for that. An empty value that
    // is logged still gives a line, made of prefix and suffix.
    gstr result;
    bool wanted = false;
    switch (mode) {
    case modeAll: wanted = true; break;
    case modeOnState: wanted = condition != 0; break;
    case modeOffState: wanted = condition == 0; break;
    case modeInclude: wanted = matchesWhole(pattern, value) != 0; break;
    case modeExclude: wanted = matchesWhole(pattern, value) == 0; break;
    default: break;
    }
    if (wanted) {
        gstr before, after;
        reg.formatWithName(prefix, before);
        reg.formatWithName(suffix, after);
        result.assign("", 0);
        result.append(before);
        result.append(value);
        // With prefix "Tank: ", value "full" and an empty suffix the line is "Tank: full".
        result.append(after);
    }
    line.take(result);
}

// --- the supplement

gstringSupplement::gstringSupplement(gregister& owner) : gregisterSupplement(owner) { value.assign("", 0); }

// The source was made with a reference to this supplement, so it goes first, while the value,
// triggers and locks still exist.
gstringSupplement::~gstringSupplement() { source.reset(); }

int gstringSupplement::parseTrigger(const gstr& text, int bracesOrdinary) {
    auto pattern = std::make_unique<gregex>();
    const char* cursor = nullptr;
    if (pattern->parseArgument(text.c_str(), &cursor, bracesOrdinary) != 1) return gstationObject::badValue;
    // Added only after it parsed, so a refused line leaves the list as it was.
    triggers.push_back(std::move(pattern));
    return gstationObject::accepted;
}

int gstringSupplement::parseKeyword(int id, const gstr& text) {
    switch (id) {
    case keywordSource: {
        if (source) return gstationObject::givenTwice;
        gregisterSource* made = nullptr;
        int result = gregisterSource::create(*this, text, made);
        if (result != gstationObject::accepted) return result;
        source.reset(made);
        // The child pointer does not own the source; source does.
        reg.child = made;
        return gstationObject::accepted;
    }
    case keywordTrigger: return parseTrigger(text, 1);
    case keywordTrigger2: return parseTrigger(text, 0);
    case keywordValueLogInfo:
        // Works even for an empty block, because its end() turns modeUnset into modeNone.
        if (valueLog.mode != gstringValueLog::modeUnset) return gstationObject::givenTwice;
        if (text.length() != 0) return gstationObject::badValue;
        reg.child = &valueLog;
        return gstationObject::accepted;
    default: return gstationObject::unknownKeyword;
    }
}

void gstringSupplement::end() {
    if (valueLog.mode == gstringValueLog::modeUnset) valueLog.mode = gstringValueLog::modeNone;
}

// A register with an alarm level needs at least one trigger, since nothing else here could bring
// its alarm on.
int gstringSupplement::validate() { return !triggers.empty() || reg.level() == gregister::levelNone ? 1 : 0; }

void gstringSupplement::writeSettings(gstream& stream) { stream.writeByte(stringClass); }

void gstringSupplement::getValueLogText(gstr& text, int& kind) {
    gmutexLock hold(mutex, gtimeout::infinite);
    // A masked or invalid register is logged as not in alarm, whatever its stored condition.
    int condition = !reg.isMasked() && reg.invalid() == 0 && reg.condition() != 0 ? 1 : 0;
    valueLog.format(reg, value, condition, text);
    kind = reg.logKindFor(condition);
}

void gstringSupplement::runValueControl() { reg.startValueControl(); }

bool gstringSupplement::sourceNeedsRefresh() { return source && source->needsRefresh(); }

void gstringSupplement::setSourceMasked(bool masked) {
    if (source) source->setMasked(masked);
}

void gstringSupplement::writeValue(gstream& stream) {
    gstr copy;
    {
        std::lock_guard<std::mutex> hold(valueLock);
        copy.assignFrom(value);
    }
    // Written from the copy after valueLock is released, so a slow stream does not hold up a new
    // value.
    copy.writeTo(stream);
}

void gstringSupplement::receiveValue(gstream& stream) {
    gstr text;
    text.readFrom(stream);
    gworkQueue::instance().post(new grequestSetString(this, text));
}

void gstringSupplement::writeFullState(gstream& stream) { writeValue(stream); }

// No trigger, log or report follows; this restores the text and leaves the alarm state alone.
void gstringSupplement::readFullState(gstream& stream) {
    gstr text;
    text.readFrom(stream);
    if (text.isNull()) text.assign("", 0);
    gmutexLock hold(mutex, gtimeout::infinite);
    std::lock_guard<std::mutex> holdValue(valueLock);
    value.take(text);
}

int gstringSupplement::matchesTrigger(const gstr& text) const {
    // One match is enough, so the order of the triggers does not affect the result.
    for (size_t i = triggers.size(); i-- > 0;) {
        if (matchesWhole(*triggers[i], text)) return 1;
    }
    return 0;
}

void gstringSupplement::setValue(gstr& text, int notifySource) {
    gstr incoming;
    // The caller gives up its text here; whoever needs it later must pass a copy.
    incoming.take(text);
    // The value is never null; a missing text is the empty one.
    if (incoming.isNull()) incoming.assign("", 0);

    // Must be read before the register is marked valid. It lets an unchanged text through after an
    // invalid period.
    int wasInvalid = reg.invalid() != 0 ? 1 : 0;
    reg.markValidBeforeReport();
    gmutexLock hold(mutex, gtimeout::infinite);
    // "OK" arriving twice in a row is logged and reported once; if the register was invalid in
    // between, the second one counts as new.
    if (!wasInvalid && incoming.length() == value.length() && incoming.compare(value) == 0) return;
    {
        std::lock_guard<std::mutex> holdValue(valueLock);
        value.take(incoming);
    }

    if (notifySource && source) source->valueApplied();
    reg.notifyChanged();

    // One match result serves both the log and the alarm condition, so the two cannot disagree
    // about this text.
    int matched = matchesTrigger(value);

    if (!reg.isMasked()) {
        gstr line;
        valueLog.format(reg, value, matched, line);
        if (!line.isNull()) {
            int kind = reg.logKindFor(matched);
            plog::write(line, kind, reg.logWindow(), plog::reach::distributed);
        }
    }

    // Also reached while masked: masking holds back the value log and value control here, not the
    // condition report.
    reg.reportSourceCondition(matched, wasInvalid);
    broadcastValue();

    if (reg.hasListeners()) reg.showNewValue(reg.isActive() ? 1 : 0);

    if (!reg.isMasked() && reg.hasValueControl()) reg.startValueControl();
}

void gstringSupplement::takeProcessorResult(const gprocessorResult& result) {
    // The mask result comes first: with it set, any text is ignored. A program that left only a
    // numeric RESULT makes the register invalid, as a string needs RESULT$.
    if (result.maskResult != 0) {
        reg.setAutoMasked(true);
    } else if (result.hasText) {
        gstr text;
        // Copied because setValue() empties its argument and the result is const.
        text.assignFrom(result.text);
        setValue(text, 1);
    } else {
        reg.markInvalid();
    }
}

void gstringSupplement::takeParameterValue(gnamedString& parameter) {
    gstr text;
    parameter.get(text);
    setValue(text, 1);
}

void gstringSupplement::takeSummaryText(const std::vector<gregister*>& members) {
    gsummaryMembers tally = gtallySummaryMembers(members);
    std::vector<gstr> names;
    for (gregister* member : tally.inAlarm) {
        gstr name;
        // Held only while this member's name is copied, so no two members are locked together by
        // this loop.
        gmutexLock hold(member->dataMutex(), gtimeout::infinite);
        name.assignFrom(member->displayName());
        names.push_back(std::move(name));
    }
    // No usable member means invalid; usable members without an alarm give a valid empty text.
    if (tally.usable == 0) {
        reg.markInvalid();
        return;
    }
    // The tally lists members last first. Sorting makes the text depend only on the names, so {B,
    // A} and {A, B} both give "A\rB" and an unchanged set is dropped by setValue() as no change.
    std::stable_sort(names.begin(), names.end(), [](const gstr& a, const gstr& b) { return a.compare(b) < 0; });
    gstr joined;
    joined.assign("", 0);
    for (size_t i = 0; i < names.size(); ++i) {
        if (i) joined.appendChar('\r');
        joined.append(names[i]);
    }
    setValue(joined, 1);
}

void gstringSupplement::getValue(gstr& out) {
    gstr copy;
    {
        gmutexLock hold(mutex, gtimeout::infinite);
        // Copied under the lock and handed over after it is released.
        copy.assignFrom(value);
    }
    out.take(copy);
}

void gstringSupplement::install() {
    // Both steps are needed: the factory makes the supplement, and the source kinds let its SOURCE
    // line be understood.
    gregisterSupplement::installFactory(stringClass,
                                        [](gregister& owner) -> gregisterSupplement* {
                                            return new gstringSupplement(owner);
                                        });
    ginstallStringSourceKinds();
}
