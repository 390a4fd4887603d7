// The register's alarm state and what one change of it sets in motion: log lines,
// listeners and blinking, summaries, programs, the alarm totals, the messages to remote
// computers and the data links.
#include <algorithm>
#include <cstring>
#include <exception>
#include <vector>

#include "foundation/fsocketerror.h"
#include "foundation/gstream.h"
#include "foundation/plog.h"
#include "registers/galarmtotals.h"
#include "registers/gdatalinkoutput.h"
#include "registers/gregister.h"
#include "registers/gregistersupplement.h"
#include "registers/gregisterdata.h"
#include "resources/stringids.h"

// newAlarm raises this to 1 and never lowers it, so several new alarms in a row leave the same
// single mark.
std::atomic<int> galarmSoundFlag{0};
std::atomic<int> gactivateOnAlarm{0};

// --- steps shared by the operations

void gregister::tellListeners(int blinking, pendingStep pending) {
    // The next pointer is read after the listener's calls return, so a listener must not free its
    // own node from inside stateChanged, setBlinking or setAlarmPending.
    for (gregisterListenerNode* node = m_listeners; node; node = node->next) {
        node->listener->stateChanged(1);
        // Each indicator's own no-blink choice counts for it alone.
        if (!node->noBlink) node->listener->setBlinking(blinking);
        // Only registers of level ALARM have alarms to acknowledge, so for the others the pending
        // mark is never touched, whatever step was asked for.
        if (m_level != levelAlarm) continue;
        // The steps differ when the register is not active: with blinking 0, pendingFollow clears
        // the mark, while pendingOnWhenActive leaves the mark as it was. pendingOff clears it in
        // either case.
        switch (pending) {
        case pendingNone: break;
        case pendingFollow: node->listener->setAlarmPending(blinking); break;
        case pendingOff: node->listener->setAlarmPending(0); break;
        case pendingOnWhenActive:
            if (isActive()) node->listener->setAlarmPending(1);
            break;
        }
    }
}

void gregister::newAlarm() {
    galarmSoundFlag.store(1);
    if (gactivateOnAlarm.load()) postActivateOnAlarm();
}

void gregister::recomputeSummaries(gsummaryReason reason) {
    // A nested call made while this register's summaries are being told is dropped, not queued for
    // later.
    tellSummaries([&](gregisterSummaryInterface& summary) { summary.evaluate(*this, reason); });
}

void gregister::countTotals(int presentBefore, int activeBefore) {
    // Mirrors of remote registers stay out of this station's totals, as do registers that
    // leaveOutOfTotals was called for.
    if (!m_countsInTotals || !isLocal()) return;
    // The new state is already committed here, so isPresent and isActive give the values after the
    // change. The values before it must come from the caller.
    countLocalAlarmChange(presentBefore, activeBefore, isPresent(), isActive());
}

void gregister::writeLogLine(const gstr& text, int kind) {
    // The text formatters answer null when nothing is to be logged. A text of length 0 is dropped
    // too, so a definition can silence a line that would otherwise get a default text.
    if (text.isNull() || text.length() == 0) return;
    plog::write(text, kind, logWindow(), plog::reach::distributed);
}

void gregister::writeStateLog() {
    gstr text;
    int kind = 0;
    // State -1 asks for the text of the present condition. When the text comes back null, kind
    // keeps its 0, and writeLogLine drops the line without using it.
    formatStateLogText(text, kind, -1);
    writeLogLine(text, kind);
}

// The bytes of one data-link message. One per thread, kept between changes, so that a
// change allocates nothing.
class gdataLinkMessage : public gstream {
public:
    void writeRaw(const void* bytes, int32_t n) override {
        const auto* p = static_cast<const uint8_t*>(bytes);
        data.insert(data.end(), p, p + n);
    }
    // The message is only ever written to, so an attempt to read from it is reported as a protocol
    // error.
    void readRaw(void*, int32_t) override { throw fsocketError(fsocketError::protocolError); }
    std::vector<uint8_t> data;
};

namespace {

// The links of the register that have an output, grouped by version in the order the versions
// first appear.
std::shared_ptr<const gdataLinkSet> makeLinkSet(const std::vector<gregister::subscribedLink>& links, bool& anyWithout) {
    // Links of versions 5, 7, 5 give two groups: version 5 with the first and third output,
    // version 7 with the second. Within a group the outputs keep the order of subscription.
    auto set = std::make_shared<gdataLinkSet>();
    anyWithout = false;
    for (const gregister::subscribedLink& link : links) {
        if (!link.output) {
            anyWithout = true;
            continue;
        }
        auto group = std::find_if(set->groups.begin(), set->groups.end(),
                                  [&](const gdataLinkSet::group& g) { return g.version == link.version; });
        // insert may move the vector's storage, so the iterator it returns replaces the old one
        // before the group is used.
        if (group == set->groups.end()) group = set->groups.insert(set->groups.end(), {link.version, {}});
        // The set shares ownership of each output, so a batch that still holds the set keeps the
        // outputs alive after their subscriptions are gone. Each output must itself be owned by a
        // shared_ptr for this call to work.
        group->outputs.push_back(link.output->shared_from_this());
    }
    return set;
}

void formatDataLinkMessage(gregister& reg, gdataLinkMessage& message, uint32_t version) {
    // clear keeps the vector's capacity, which is what lets the per-thread message be reused
    // without allocating. The version is set before writing because the message is formed for a
    // peer of the stream's version.
    message.data.clear();
    message.setPeerVersion(version);
    reg.writeDataLinkMessage(message);
    message.flush();
}

}  // namespace

void gregister::notifyChanged() {
    // Held until the last link is served, so subscriptions cannot come or go during the walk, and
    // notifyGathered relies on it for m_linkSet and the link list.
    gmutexLock hold(m_subscribers.mutex, gtimeout::infinite);
    if (m_subscribedLinks.empty()) return;
    // The message is made once per protocol version and goes whole to each link.
    thread_local gdataLinkMessage message;
    if (gdataLinkOutput::gathersOnThisThread()) {
        notifyGathered(message);
        return;
    }
    // Wider than the 32-bit versions, so that -1 differs from every version, including the
    // highest, and the first link served always gets a fresh message.
    int64_t messageVersion = -1;  // none made yet
    for (const subscribedLink& link : m_subscribedLinks) {
        gregisterClientConnection* connection = link.connection;
        // Seen without the connection's mutex; the write looks again under it.
        if (connection->connectionState() != gregisterClientConnection::dataLink) continue;
        // Only the last message made is kept. Links of versions 5, 5, 7, 5 therefore format three
        // times, and the second link reuses the first one's bytes.
        if (link.version != messageVersion) {
            formatDataLinkMessage(*this, message, link.version);
            messageVersion = link.version;
        }
        if (link.output) {
            link.output->writeNow(message.data.data(), message.data.size());
        } else {
            const gdataLinkOutput::stretch whole{0, message.data.size()};
            gwriteDataLinkBytes(*connection, message.data.data(), &whole, 1);
        }
    }
}

void gregister::notifyGathered(gdataLinkMessage& message) {
    // On the executor the message goes once into the batch's log with a note of the links
    // that follow the register; the data-link writer gives it to each of them. The work here
    // does not grow with the number of links.
    if (!m_linkSet) m_linkSet = makeLinkSet(m_subscribedLinks, m_anyLinkWithoutOutput);
    // Links without an output are not in the set, so they are written to directly here, ahead of
    // the batch. The flag spares the walk over all links when every one of them has an output.
    if (m_anyLinkWithoutOutput) {
        for (const subscribedLink& link : m_subscribedLinks) {
            if (link.output || link.connection->connectionState() != gregisterClientConnection::dataLink) continue;
            formatDataLinkMessage(*this, message, link.version);
            const gdataLinkOutput::stretch whole{0, message.data.size()};
            gwriteDataLinkBytes(*link.connection, message.data.data(), &whole, 1);
        }
    }
    // An offset into the log, not a pointer. It means something only once group 0 has been logged,
    // which is why that group skips the comparison.
    size_t logged = 0;  // where the batch's log holds the last group's message
    size_t loggedCount = 0;
    for (size_t group = 0; group < m_linkSet->groups.size(); ++group) {
        formatDataLinkMessage(*this, message, m_linkSet->groups[group].version);
        const uint8_t* bytes = message.data.data();
        const size_t count = message.data.size();
        // Versions that read the same bytes share one copy in the log.
        if (group == 0 || loggedCount != count || std::memcmp(gdataLinkOutput::loggedBytes(logged), bytes, count) != 0) {
            // The comparison is with the last copy logged. If three groups format to bytes A, A,
            // B, the log receives A and B, and the first two groups share one offset. Bytes A, B,
            // A are logged three times.
            logged = gdataLinkOutput::logMessage(bytes, count);
            loggedCount = count;
        }
        gdataLinkOutput::gatherFor(m_linkSet, group, logged, count);
    }
    // Called once per change, after all its groups are noted, not once per group.
    gdataLinkOutput::changeGathered();
}

void gregister::addSubscription(gregisterSubscription& subscription) {
    gmutexLock hold(m_subscribers.mutex, gtimeout::infinite);
    // The queue and m_subscribedLinks describe the same subscriptions and must change together
    // under this mutex. subscriptionCount and notifyChanged look only at the list.
    subscription.queue(m_subscribers);
    // A link's version is known before it subscribes, and stays.
    m_subscribedLinks.push_back(
        {subscription.connection, subscription.output, subscription.connection->connectionStream().peerVersion()});
    // The set no longer matches the links. Dropping it makes the next gathered change build a new
    // one, so a run of subscriptions costs one rebuild and not one each.
    m_linkSet.reset();
}

size_t gregister::subscriptionCount() {
    gmutexLock hold(m_subscribers.mutex, gtimeout::infinite);
    return m_subscribedLinks.size();
}

void gregister::removeSubscription(gregisterSubscription& subscription) {
    gmutexLock hold(m_subscribers.mutex, gtimeout::infinite);
    // A subscription that is not queued at this register is left alone. Without this test, the
    // search below could take out the entry of another subscription of the same connection.
    if (subscription.owner != &m_subscribers) return;
    subscription.unqueue();
    // One of the connection's entries goes; any other of its subscriptions here keeps one.
    auto it = std::find_if(m_subscribedLinks.begin(), m_subscribedLinks.end(),
                           [&](const subscribedLink& l) { return l.connection == subscription.connection; });
    if (it != m_subscribedLinks.end()) m_subscribedLinks.erase(it);
    // Batches not yet written keep the set they were given.
    m_linkSet.reset();
}

// --- the alarm state machine

galarmState gregister::alarmState() const {
    return {.invalid = m_invalid != 0,
            .condition = m_condition != 0,
            .conditionSide = m_conditionSide,
            .latch = m_latch,
            .acknowledged = m_acknowledged != 0,
            .maskedByUser = m_maskedByUser != 0,
            .autoMasked = m_autoMasked != 0,
            .internallyMasked = m_internallyMasked != 0};
}

void gregister::commitAlarmState(const galarmState& state) {
    // The flags are stored as exactly 0 or 1; formatStateLogText compares m_condition with 1. The
    // side of the condition is kept apart in m_conditionSide.
    m_invalid = state.invalid ? 1 : 0;
    m_condition = state.condition ? 1 : 0;
    m_conditionSide = state.conditionSide;
    m_latch = state.latch;
    m_acknowledged = state.acknowledged ? 1 : 0;
    m_maskedByUser = state.maskedByUser ? 1 : 0;
    m_autoMasked = state.autoMasked ? 1 : 0;
    m_internallyMasked = state.internallyMasked ? 1 : 0;
}

void gregister::assumeAlarmState(const galarmState& state) { commitAlarmState(state); }

galarmSettings gregister::alarmSettings() const {
    return {.alarmLevel = m_level == levelAlarm, .summary = m_summary, .userMaskAllowed = allowsUserMask()};
}

int gregister::apply(const galarmEvent& event) {
    // galarmTransit decides from the old state, the settings and the event what the next state is
    // and which effects follow. Nothing is stored or told until it has answered.
    const galarmState before = alarmState();
    const galarmTransition t = galarmTransit(before, alarmSettings(), event);
    // Taken before the commit overwrites the fields, because countTotals and applyReceivedChange
    // need the old values beside the new ones.
    const bool presentBefore = isPresent(), activeBefore = isActive();
    // The whole new state is in place before any step runs: a step that changes the
    // register again (a source told it is unmasked) starts from it and is not undone.
    if (!(t.next == before)) commitAlarmState(t.next);
    // The effects run in the order the transition lists them. One of them may call apply again,
    // and that inner move finishes completely before the next effect of this one.
    for (galarmEffect effect : t) carryOut(effect, event, presentBefore, activeBefore);
    return t.shown;
}

void gregister::carryOut(galarmEffect effect, const galarmEvent& event, bool presentBefore, bool activeBefore) {
    using e = galarmEffect;
    // Null for a register that has no class yet, so each case that uses the supplement tests it
    // first.
    gregisterSupplement* s = getSupplement();
    switch (effect) {
    case e::sendInvalid: sendToClients(messageInvalid, 0); break;
    case e::sendAlarmState: sendToClients(messageAlarmState, 0); break;
    case e::sendUserMask: sendToClients(messageMaskedByUser, 0); break;
    case e::sendProgramMasks: sendToClients(messageAutoMask, 0); break;
    case e::notifyLinks: notifyChanged(); break;
    case e::listenersBlinkOff: tellListeners(0, pendingNone); break;
    // isActive is asked after the commit, so the indicators follow the new state, not
    // activeBefore.
    case e::listenersFollow: tellListeners(isActive() ? 1 : 0, pendingFollow); break;
    case e::listenersQuiet: tellListeners(0, pendingOff); break;
    case e::listenersWhenActive: tellListeners(isActive() ? 1 : 0, pendingOnWhenActive); break;
    case e::summariesStateChanged: recomputeSummaries(gsummaryReason::stateChanged); break;
    case e::summariesConditionSet: recomputeSummaries(gsummaryReason::conditionSet); break;
    case e::summariesAcknowledged:
        tellSummaries([&](gregisterSummaryInterface& summary) { summary.memberAcknowledged(*this); });
        break;
    case e::summariesMemberMasked:
        tellSummaries([](gregisterSummaryInterface& summary) { summary.removeUnmaskedRegister(); });
        break;
    case e::summariesMemberUnmasked:
        tellSummaries([](gregisterSummaryInterface& summary) { summary.addUnmaskedRegister(); });
        break;
    case e::totals: countTotals(presentBefore, activeBefore); break;
    case e::supplementStateChanged:
        if (s) s->onStateChanged();
        break;
    case e::stateLog: writeStateLog(); break;
    case e::acknowledgeLog: {
        gstr text;
        formatAckLogText(text);
        writeLogLine(text, plog::kindAcknowledged);
        break;
    }
    case e::userMaskLog: {
        // event.flag tells whether the user mask is being set or lifted, and it selects the
        // masking or the unmasking text.
        gstr text;
        formatMaskLogText(text, event.flag ? 1 : 0);
        writeLogLine(text, m_level == levelAlarm ? plog::kindMasked : plog::kindPlain);
        break;
    }
    // The register's own default goes along with the mask as a number: -1 when ASK_MASK was not
    // given, 0 for NO, 1 for YES.
    case e::storeUserMask: writeRegisterMasked(event.flag ? 1 : 0, static_cast<int32_t>(m_maskDefault), name.c_str()); break;
    case e::newAlarm: newAlarm(); break;
    case e::startOnControl: m_onControl.start(*this); break;
    case e::startOffControl: m_offControl.start(*this); break;
    case e::startAckControl: m_ackControl.start(*this); break;
    case e::startMaskControl: m_maskControl.start(*this); break;
    case e::startUnmaskControl: m_unmaskControl.start(*this); break;
    case e::sourceMasked:
        if (s) s->setSourceMasked(true);
        break;
    case e::sourceUnmasked:
        if (s) s->setSourceMasked(false);
        break;
    case e::valueLog:
        if (s) {
            gstr text;
            int kind = 0;
            s->getValueLogText(text, kind);
            writeLogLine(text, kind);
            // The supplement is told even when the text was null and writeLogLine wrote nothing.
            s->valueLogTextWritten(text);
        }
        break;
    case e::runValueControl:
        if (s) s->runValueControl();
        break;
    // A whole further move from the state just committed, with its own before values and its own
    // effects.
    case e::unmaskedReplay: apply(galarmEvent::unmaskedReplay()); break;
    // The last argument tells applyReceivedChange whether the change came as an alarm state (1) or
    // otherwise (0).
    case e::receivedChange: applyReceivedChange(presentBefore, activeBefore, 0); break;
    case e::receivedAlarmState: applyReceivedChange(presentBefore, activeBefore, 1); break;
    }
}

// --- the operations

void gregister::setValidity(bool invalid, tell how) { apply(galarmEvent::validity(invalid, how == tell::quietly)); }

int gregister::setAlarmState(int32_t newCondition, report how) { return apply(galarmEvent::report(newCondition, how)); }

void gregister::acknowledge() { apply(galarmEvent::acknowledgement()); }

void gregister::setMaskedByUser(bool masked, tell how) { apply(galarmEvent::userMask(masked, how == tell::quietly)); }

void gregister::setMask(bool automatic, bool internal) {
    gregisterSupplement* s = getSupplement();
    // Both program masks travel in one event, so a caller that means to change one must pass the
    // other's present value, as setAutoMasked and setInternalMasked do. Without a supplement no
    // refresh of the source is asked for.
    apply(galarmEvent::programMasks(automatic, internal, s && s->sourceNeedsRefresh()));
}

void gregister::setAutoMasked(bool masked) {
    // Only an explicit NO blocks automatic masking; a setting that was not given allows it. The
    // block holds for lifting the mask as well as for setting it.
    if (m_autoMaskAllowed != setting::no) setMask(masked, m_internallyMasked != 0);
}

void gregister::setInternalMasked(bool masked) { setMask(m_autoMasked != 0, masked); }

void gregister::setHidden(bool flag) {
    const setting hidden = flag ? setting::yes : setting::no;
    // A setting not given counts as different from NO, so the first setHidden(false) on such a
    // register still stores NO and tells everyone. Later repeats end here.
    if (m_hidden == hidden) return;
    // Stored before anyone is told, since listeners that ask isHidden while refreshing must find
    // the new value.
    m_hidden = hidden;
    sendToClients(messageHidden, gpeerSince::hiddenCode);
    tellListeners(isActive() ? 1 : 0, pendingFollow);
    // The text indicators hang on a chain of their own, which tellListeners does not walk.
    if (m_textIndicator) m_textIndicator->refreshText();
}

// --- log texts

namespace {

// The default log text of a state change: the short texts when the register asks for them,
// else the alarm or the status texts.
uint32_t defaultStateTextId(int32_t level, bool shortTexts, int state) {
    // The short texts exist for level ALARM only; level STATUS has one pair of texts. Any other
    // level gives 0, which means no default text.
    if (level == gregister::levelAlarm) {
        if (shortTexts) return state ? stringLogStringOn : stringLogStringClear;
        return state ? stringAlarm : stringAlarmClear;
    }
    if (level == gregister::levelStatus) return state ? stringStatusOn : stringStatusOff;
    return 0;
}

void substituteDefault(gstr& text, uint32_t id, const gstr& shown) {
    gstr format;
    format.loadString(id);
    // When the text cannot be loaded, the caller's text stays as it was, so its null result leads
    // to no log line.
    if (format.isNull()) return;
    gstr result;
    result.substitute(format, shown);
    if (result.isNull()) result.assign("", 0);
    text.take(result);
}

}  // namespace

void gregister::defaultStateLogText(int state, gstr& text) {
    gstr result;
    // shownName needs this mutex. formatStateLogText already holds it when it calls here, so the
    // mutex must let the same thread lock it again.
    gmutexLock hold(m_mutex, gtimeout::infinite);
    const gstr& given = state ? m_onLogText : m_offLogText;
    // A text from the definition wins at every level, so a register of level NONE can still log a
    // state change if it was given one.
    if (!given.isNull()) {
        result.substitutePercent(given, shownName());
        if (result.isNull()) result.assign("", 0);
    } else if (uint32_t id = defaultStateTextId(m_level, m_newLogStrings == setting::yes, state)) {
        substituteDefault(result, id, shownName());
    }
    text.take(result);
}

void gregister::formatStateLogText(gstr& text, int& kind, int state) {
    gstr result;
    // A mirror, a masked register or one with an invalid value logs no state change: text becomes
    // null and kind is left untouched, so the caller must initialise it.
    if (isLocal() && !isMasked() && m_invalid == 0) {
        if (state == -1) state = m_condition == 1 ? 1 : 0;
        const gstr& user = state ? m_userOnLogText : m_userOffLogText;
        gmutexLock hold(m_mutex, gtimeout::infinite);
        if (!user.isNull()) {
            // The operator's text is used word for word, without the name substitution that the
            // defined and default texts go through.
            result.assignFrom(user);
        } else {
            defaultStateLogText(state, result);
        }
        // At level STATUS the line is plain in both states. At level ALARM, state 1 gives the
        // alarm kind and state 0 the clear kind.
        kind = logKindFor(state);
    }
    text.take(result);
}

void gregister::formatAckLogText(gstr& text) {
    gstr result;
    // The same conditions as for a state line: an acknowledgement is logged only for a local,
    // unmasked register with a valid value.
    if (isLocal() && !isMasked() && m_invalid == 0) {
        gmutexLock hold(m_mutex, gtimeout::infinite);
        if (!m_ackLogText.isNull()) {
            result.substitutePercent(m_ackLogText, shownName());
            if (result.isNull()) result.assign("", 0);
        } else {
            const bool shortTexts = m_newLogStrings == setting::yes;
            substituteDefault(result, shortTexts ? stringLogStringAcknowledged : stringAlarmAcknowledged, shownName());
        }
    }
    text.take(result);
}

void gregister::formatMaskLogText(gstr& text, int masked) {
    gstr result;
    // Neither the masks nor validity are tested here, unlike in the two formatters above. The
    // register is normally masked when its masking is logged, so such a test would suppress the
    // line.
    if (isLocal()) {
        gmutexLock hold(m_mutex, gtimeout::infinite);
        const gstr& given = masked ? m_maskLogText : m_unmaskLogText;
        if (!given.isNull()) {
            result.substitutePercent(given, shownName());
            if (result.isNull()) result.assign("", 0);
        } else {
            substituteDefault(result, masked ? stringMasked : stringUnmasked, shownName());
        }
    }
    text.take(result);
}
