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

std::atomic<int> galarmSoundFlag{0};
std::atomic<int> gactivateOnAlarm{0};

// --- steps shared by the operations

void gregister::tellListeners(int blinking, pendingStep pending) {
    for (gregisterListenerNode* node = listeners; node; node = node->next) {
        node->listener->stateChanged(1);
        // Each indicator's own no-blink choice counts for it alone.
        if (!node->noBlink) node->listener->setBlinking(blinking);
        if (level != levelAlarm) continue;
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
    tellSummaries([&](gregisterSummaryInterface& summary) { summary.evaluate(*this, reason); });
}

void gregister::countTotals(int presentBefore, int activeBefore) {
    if (countsInTotals != 1 || !isLocal()) return;
    countLocalAlarmChange(presentBefore, activeBefore, isPresent(), isActive());
}

void gregister::writeLogLine(const gstr& text, int kind) {
    if (text.isNull() || text.length() == 0) return;
    plog::write(text, kind, logWindow(), plog::reach::distributed);
}

void gregister::writeStateLog() {
    gstr text;
    int kind = 0;
    formatStateLogText(text, kind, -1);
    writeLogLine(text, kind);
}

namespace {

// The bytes of one data-link message. One per thread, kept between changes, so that a
// change allocates nothing.
class gdataLinkMessage : public gstream {
public:
    void writeRaw(const void* bytes, int32_t n) override {
        const auto* p = static_cast<const uint8_t*>(bytes);
        data.insert(data.end(), p, p + n);
    }
    void readRaw(void*, int32_t) override { throw fsocketError(fsocketError::protocolError); }
    std::vector<uint8_t> data;
};

}  // namespace

void gregister::notifyChanged() {
    gmutexLock hold(subscribers.mutex, gtimeout::infinite);
    if (subscribedLinks.empty()) return;
    // The message is made once per protocol version and goes whole to each link; on the
    // executor it goes once into the batch's log, which the links share.
    thread_local gdataLinkMessage message;
    int64_t messageVersion = -1;  // none made yet
    int64_t loggedVersion = -1;   // none in the batch's log yet
    size_t logged = 0;            // where the batch's log holds it
    size_t loggedCount = 0;
    const int gathering = gdataLinkOutput::gathersOnThisThread();
    for (const subscribedLink& link : subscribedLinks) {
        gregisterClientConnection* connection = link.connection;
        // Seen without the connection's mutex; the write looks again under it.
        if (connection->connectionState() != gregisterClientConnection::dataLink) continue;
        const uint32_t version = link.version;
        const bool gathered = gathering && link.output;
        if (version != messageVersion) {
            message.data.clear();
            message.setPeerVersion(version);
            writeDataLinkMessage(message);
            message.flush();
            messageVersion = version;
        }
        const uint8_t* bytes = message.data.data();
        const size_t count = message.data.size();
        if (gathered) {
            // Versions that read the same bytes share one copy in the log.
            if (loggedVersion != version &&
                (loggedVersion < 0 || loggedCount != count ||
                 std::memcmp(gdataLinkOutput::loggedBytes(logged), bytes, count) != 0)) {
                logged = gdataLinkOutput::logMessage(bytes, count);
                loggedCount = count;
            }
            loggedVersion = version;
            link.output->gather(logged, count);
        } else if (link.output) {
            link.output->writeNow(bytes, count);
        } else {
            const gdataLinkOutput::stretch whole{0, count};
            gwriteDataLinkBytes(*connection, bytes, &whole, 1);
        }
    }
    if (gathering) gdataLinkOutput::changeGathered();
}

void gregister::addSubscription(gregisterSubscription& subscription) {
    gmutexLock hold(subscribers.mutex, gtimeout::infinite);
    subscription.queue(subscribers);
    // A link's version is known before it subscribes, and stays.
    subscribedLinks.push_back(
        {subscription.connection, subscription.output, subscription.connection->connectionStream().peerVersion()});
}

void gregister::removeSubscription(gregisterSubscription& subscription) {
    gmutexLock hold(subscribers.mutex, gtimeout::infinite);
    if (subscription.owner != &subscribers) return;
    subscription.unqueue();
    // One of the connection's entries goes; any other of its subscriptions here keeps one.
    auto it = std::find_if(subscribedLinks.begin(), subscribedLinks.end(),
                           [&](const subscribedLink& l) { return l.connection == subscription.connection; });
    if (it != subscribedLinks.end()) subscribedLinks.erase(it);
}

// --- the operations

void gregister::setInvalid(int32_t flag, int quiet) {
    if (invalid == flag) return;
    int presentBefore = isPresent(), activeBefore = isActive();
    invalid = flag;
    if (!quiet) {
        sendToClients(messageInvalid, 0);
        notifyChanged();
    }
    tellListeners(0, pendingNone);
    recomputeSummaries(gsummaryReason::stateChanged);
    if (level > levelStatus) countTotals(presentBefore, activeBefore);
    if (gregisterSupplement* s = getSupplement()) s->onStateChanged();
}

int gregister::setAlarmState(int32_t newCondition, report how) {
    const bool force = how == report::forced;
    const bool reevaluate = how == report::reevaluation;
    const int32_t side = newCondition < 0 ? -1 : (newCondition > 0 ? 1 : 0);
    newCondition = side != 0 ? 1 : 0;
    // A report on the other side of the limits is a change although the condition stays true.
    const bool otherSide = side != 0 && side == -conditionSide;
    const bool same = newCondition == condition && !otherSide;
    if (!force && (summaryFlag == 0 || newCondition == 0) && same) return 0;
    bool visible = !(latch == glatch::latched && !force && (!reevaluate || newCondition == 1) &&
                     (acknowledged == 0 || (summaryFlag == 0 && same)));
    int presentBefore = isPresent(), activeBefore = isActive();
    condition = newCondition;
    conditionSide = side;
    if (newCondition) {
        if (latch == glatch::armed) latch = glatch::latched;
        acknowledged = 0;
    } else if (!(latch == glatch::latched && !force)) {
        acknowledged = 0;
    }
    recomputeSummaries(newCondition ? gsummaryReason::conditionSet : gsummaryReason::stateChanged);
    if (isMasked()) return 1;
    writeStateLog();
    if (!visible) return 0;
    tellListeners(isActive() ? 1 : 0, pendingFollow);
    if (newCondition) {
        if (level == levelAlarm) newAlarm();
        onControl.start(*this);
    } else {
        offControl.start(*this);
    }
    if (level == levelAlarm) countTotals(presentBefore, activeBefore);
    return 1;
}

void gregister::acknowledge() {
    if (!isActive()) return;
    int presentBefore = isPresent(), activeBefore = 1;
    acknowledged = 1;
    gstr text;
    formatAckLogText(text);
    writeLogLine(text, plog::kindAcknowledged);
    if (latch == glatch::latched) {
        latch = glatch::armed;
        if (condition == 0) {
            acknowledged = 0;
            recomputeSummaries(gsummaryReason::stateChanged);
        }
    }
    if (condition == 1) tellSummaries([&](gregisterSummaryInterface& summary) { summary.memberAcknowledged(*this); });
    countTotals(presentBefore, activeBefore);
    sendToClients(messageAlarmState, 0);
    tellListeners(0, pendingOff);
    ackControl.start(*this);
}

void gregister::setMaskedByUser(int32_t masked, int quiet) {
    masked = masked ? 1 : 0;
    if (maskAllowed == 0 || maskedByUser == masked) return;
    int presentBefore = isPresent(), activeBefore = isActive();
    maskedByUser = masked;
    if (!quiet) {
        gstr text;
        formatMaskLogText(text, masked);
        writeLogLine(text, level == levelAlarm ? plog::kindMasked : plog::kindPlain);
    }
    writeRegisterMasked(masked, maskDefault, name.c_str());
    sendToClients(messageMaskedByUser, 0);
    notifyChanged();
    bool otherMasks = autoMasked != 0 || internallyMasked != 0;
    if (masked) {
        maskControl.start(*this);
        if (!otherMasks) onMasked();
    } else {
        unmaskControl.start(*this);
        if (!otherMasks) onUnmasked();
    }
    if (level == levelAlarm) countTotals(presentBefore, activeBefore);
}

void gregister::setMask(int32_t automatic, int32_t internal) {
    automatic = automatic ? 1 : 0;
    internal = internal ? 1 : 0;
    if (automatic == autoMasked && internal == internallyMasked) return;
    int presentBefore = isPresent(), activeBefore = isActive();
    bool before = autoMasked != 0 || internallyMasked != 0;
    bool wasAutomatic = autoMasked != 0;
    autoMasked = automatic;
    internallyMasked = internal;
    bool after = automatic != 0 || internal != 0;
    if (before == after) return;
    if (!after) {
        // The value shown while a source was masked is never trusted.
        if (wasAutomatic) {
            invalid = 1;
        } else if (gregisterSupplement* s = getSupplement(); s && s->sourceNeedsRefresh()) {
            invalid = 1;
        }
    }
    sendToClients(messageAutoMask, 0);
    notifyChanged();
    if (maskedByUser) return;
    if (after) {
        onMasked();
    } else {
        onUnmasked();
    }
    if (level == levelAlarm) countTotals(presentBefore, activeBefore);
}

void gregister::setAutoMasked(int32_t flag) {
    if (autoMaskAllowed != 0) setMask(flag, internallyMasked);
}

void gregister::setInternalMasked(int32_t flag) { setMask(autoMasked, flag); }

void gregister::onMasked() {
    acknowledged = 0;
    if (latch == glatch::armed && condition == 1) latch = glatch::latched;
    if (gregisterSupplement* s = getSupplement()) s->setSourceMasked(1);
    tellSummaries([](gregisterSummaryInterface& summary) { summary.removeUnmaskedRegister(); });
    tellListeners(0, pendingOff);
}

void gregister::onUnmasked() {
    gregisterSupplement* s = getSupplement();
    if (s) s->setSourceMasked(0);
    if (invalid == 0) {
        if (s) {
            gstr text;
            int kind = 0;
            s->getValueLogText(text, kind);
            writeLogLine(text, kind);
            s->valueLogTextWritten(text);
        }
        writeStateLog();
        if (condition == 0) {
            offControl.start(*this);
        } else {
            if (level == levelAlarm) newAlarm();
            onControl.start(*this);
        }
        if (s) s->runValueControl();
    }
    tellSummaries([](gregisterSummaryInterface& summary) { summary.addUnmaskedRegister(); });
    tellListeners(isActive() ? 1 : 0, pendingOnWhenActive);
}

void gregister::setHidden(int32_t flag) {
    flag = flag ? 1 : 0;
    if (hidden == flag) return;
    hidden = flag;
    sendToClients(messageHidden, hiddenVersion);
    tellListeners(isActive() ? 1 : 0, pendingFollow);
    if (textIndicator) textIndicator->refreshText();
}

// --- log texts

namespace {

// The default log text of a state change: the short texts when the register asks for them,
// else the alarm or the status texts.
uint32_t defaultStateTextId(int32_t level, int32_t newLogStrings, int state) {
    if (level == gregister::levelAlarm) {
        if (newLogStrings == 1) return state ? stringLogStringOn : stringLogStringClear;
        return state ? stringAlarm : stringAlarmClear;
    }
    if (level == gregister::levelStatus) return state ? stringStatusOn : stringStatusOff;
    return 0;
}

void substituteDefault(gstr& text, uint32_t id, const gstr& shown) {
    gstr format;
    format.loadString(id);
    if (format.isNull()) return;
    gstr result;
    result.substitute(format, shown);
    if (result.isNull()) result.assign("", 0);
    text.take(result);
}

}  // namespace

void gregister::defaultStateLogText(int state, gstr& text) {
    gstr result;
    gmutexLock hold(mutex, gtimeout::infinite);
    const gstr& station = state ? onLogText : offLogText;
    if (!station.isNull()) {
        result.substitutePercent(station, shownName());
        if (result.isNull()) result.assign("", 0);
    } else if (uint32_t id = defaultStateTextId(level, newLogStrings, state)) {
        substituteDefault(result, id, shownName());
    }
    text.take(result);
}

void gregister::formatStateLogText(gstr& text, int& kind, int state) {
    gstr result;
    if (isLocal() && !isMasked() && invalid == 0) {
        if (state == -1) state = condition == 1 ? 1 : 0;
        const gstr& user = state ? userOnLogText : userOffLogText;
        gmutexLock hold(mutex, gtimeout::infinite);
        if (!user.isNull()) {
            result.assignFrom(user);
        } else {
            defaultStateLogText(state, result);
        }
        kind = logKindFor(state);
    }
    text.take(result);
}

void gregister::formatAckLogText(gstr& text) {
    gstr result;
    if (isLocal() && !isMasked() && invalid == 0) {
        gmutexLock hold(mutex, gtimeout::infinite);
        if (!ackLogText.isNull()) {
            result.substitutePercent(ackLogText, shownName());
            if (result.isNull()) result.assign("", 0);
        } else {
            substituteDefault(result, newLogStrings == 1 ? stringLogStringAcknowledged : stringAlarmAcknowledged, shownName());
        }
    }
    text.take(result);
}

void gregister::formatMaskLogText(gstr& text, int masked) {
    gstr result;
    if (isLocal()) {
        gmutexLock hold(mutex, gtimeout::infinite);
        const gstr& station = masked ? maskLogText : unmaskLogText;
        if (!station.isNull()) {
            result.substitutePercent(station, shownName());
            if (result.isNull()) result.assign("", 0);
        } else {
            substituteDefault(result, masked ? stringMasked : stringUnmasked, shownName());
        }
    }
    text.take(result);
}
