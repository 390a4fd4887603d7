#include "registers/gregister.h"

#include <stdexcept>

#include "foundation/gworkqueue.h"
#include "registers/galarmtotals.h"
#include "registers/gbistatesupplement.h"
#include "registers/gregisterdata.h"
#include "registers/gregisterrequests.h"
#include "registers/gregistersource.h"
#include "registers/gregistersupplement.h"
#include "station/gkeyword.h"
#include "station/gobjectkind.h"

std::atomic<int> ganyRegisterMaskable{0};
std::atomic<int> ganyRegisterPersistent{0};
std::atomic<int> ganyResponseTimeSettable{0};

gobjectTable& localRegisterTable() { return gobjectKind::bistateRegister().table; }

gregister::gregister() = default;

gregister::~gregister() {
    // The supplement goes first: it takes its value source (and a pending delayed state)
    // with it while the register is still whole, and before that lets work under way on
    // another thread end with the supplement still in place.
    if (gregisterSupplement* s = getSupplement()) s->retire();
    delete supplement.exchange(nullptr);
}

gregisterSupplement* gregister::makeSupplement(int32_t classCode) {
    gregisterSupplement::factory make = gregisterSupplement::factoryOf(classCode);
    return make ? make(*this) : nullptr;
}

void gregister::setClass(gobjectKind* kind) {
    if (getClass() != nullptr) return;
    registerClass.store(kind, std::memory_order_release);
    int32_t code = gregisterSupplement::classOf(kind);
    if (code < 0) return;
    if (getSupplement() != nullptr) throw std::logic_error("supplement not NULL in gregister::setClass()");
    supplement.store(makeSupplement(code), std::memory_order_release);
}

gregisterSupplement* gregister::supplementOfClass(int32_t classCode, const char* accessor) {
    gobjectKind* kind = gregisterSupplement::kindOf(classCode);
    if (getClass() != nullptr) return getClass() == kind ? getSupplement() : nullptr;
    if (getSupplement() != nullptr) {
        throw std::logic_error(std::string("supplement not NULL in gregister::") + accessor + "()");
    }
    registerClass.store(kind, std::memory_order_release);
    supplement.store(makeSupplement(classCode), std::memory_order_release);
    return getSupplement();
}

gbistateSupplement* gregister::getBistateSupplement() {
    return static_cast<gbistateSupplement*>(supplementOfClass(gregisterSupplement::bistateClass, "getBistateSupplement"));
}

// --- station file

int gregister::parseLogText(gstr& field, const gstr& value) {
    if (!field.isNull()) return givenTwice;
    gstr text;
    const char* after = nullptr;
    if (text.readToken(value.c_str(), &after, 0) != 1) return badValue;
    if (text.isNull()) text.assign("", 0);
    field.take(text);
    return accepted;
}

int gregister::parseControl(gregisterProgramRef& ref, const gstr& value, int nameAllowed) {
    if (value.length() == 0) return ref.openInline(*this);
    if (!nameAllowed) return badValue;
    return ref.bindByName(value);
}

int gregister::parseKeyword(int id, const gstr& value) {
    switch (id) {
    case keywordLevel: {
        if (level != 0) return givenTwice;
        int word = -1;
        if (gparseKeywordId(value.c_str(), word) != 1) return badValue;
        switch (word) {
        case keywordNone: level = levelNone; break;
        case keywordStatus: level = levelStatus; break;
        case keywordAlarm: level = levelAlarm; break;
        case keywordLatchingAlarm:
            level = levelAlarm;
            m_latch = glatch::armed;
            break;
        default: return badValue;
        }
        return accepted;
    }
    case keywordLogMode: {
        int32_t mode = logMode;
        int result = readBooleanKeyword(value, mode, keywordFileOnly, keywordNormal);
        logMode = mode;
        return result;
    }
    case keywordLocal: {
        int32_t flag = local;
        int result = readBooleanKeyword(value, flag, keywordYes, keywordNo);
        local = flag;
        return result;
    }
    case keywordHidden: {
        int32_t flag = hidden;
        int result = readBooleanKeyword(value, flag, keywordYes, keywordNo);
        hidden = flag;
        return result;
    }
    case keywordMask: return readBooleanKeyword(value, maskAllowed, keywordYes, keywordNo);
    case keywordAutoMask: return readBooleanKeyword(value, autoMaskAllowed, keywordYes, keywordNo);
    case keywordAskMask: return readBooleanKeyword(value, maskDefault, keywordYes, keywordNo);
    case keywordSetTitle: return readBooleanKeyword(value, persistent, keywordYes, keywordNo);
    case keywordSetLogStrings: return readBooleanKeyword(value, persistentLogTexts, keywordYes, keywordNo);
    case keywordNewLogStrings: return readBooleanKeyword(value, newLogStrings, keywordYes, keywordNo);
    case keywordOnLogStr: return parseLogText(onLogText, value);
    case keywordOffLogStr: return parseLogText(offLogText, value);
    case keywordAckLogStr: return parseLogText(ackLogText, value);
    case keywordMaskLogStr: return parseLogText(maskLogText, value);
    case keywordUnmaskLogStr: return parseLogText(unmaskLogText, value);
    case keywordOnControl: return parseControl(onControl, value, 1);
    case keywordOffControl: return parseControl(offControl, value, 1);
    case keywordAckControl: return parseControl(ackControl, value, 1);
    case keywordMaskControl: return parseControl(maskControl, value, 0);
    case keywordUnmaskControl: return parseControl(unmaskControl, value, 0);
    case keywordValueControl: {
        if (value.length() == 0) return valueControl.openInline(*this);
        gregisterSupplement* s = getSupplement();
        int result = s ? s->parseKeyword(id, value) : unknownKeyword;
        return result == unknownKeyword ? badValue : result;
    }
    default: break;
    }
    if (gregisterSupplement* s = getSupplement()) {
        int result = s->parseKeyword(id, value);
        if (result != unknownKeyword) return result;
    }
    return gdatabaseObject::parseKeyword(id, value);
}

void gregister::end() {
    gdatabaseObject::end();
    if (persistent == -1) persistent = 0;
    if (maskDefault == -1) maskDefault = persistent;
    if (persistentLogTexts == -1) persistentLogTexts = 0;
    if (local == -1) local = 0;
    registryDataPresent = registerDataKeyExists(name.c_str());
    if (persistent == 0) {
        persistentLogTexts = 0;
        maskDefault = 0;
    } else if (registryDataPresent) {
        gstr text;
        if (readRegisterTitle(text, name.c_str())) userName.take(text);
        if (persistentLogTexts == 1) {
            gstr on, off;
            if (readOnLogString(on, name.c_str())) userOnLogText.take(on);
            if (readOffLogString(off, name.c_str())) userOffLogText.take(off);
        }
    }
    int32_t storedMask = registryDataPresent ? readRegisterMasked(name.c_str(), maskDefault) : maskDefault;
    if (maskAllowed != 0 && storedMask != 0) {
        int quiet = (maskDefault == 1 && userName.isNull()) ? 1 : 0;
        gworkQueue::instance().post(new grequestSetMaskedByUser(this, 1, quiet));
    }
    if (hidden == -1) hidden = 0;
    if (level == 0) level = levelNone;
    if (logMode == -1) logMode = 0;
    if (newLogStrings == -1) newLogStrings = 0;
    if (maskAllowed != 0) ganyRegisterMaskable.store(1);
    if (persistent == 1) ganyRegisterPersistent.store(1);
    if (level < levelAlarm) summaryFlag.store(0);
    if (gregisterSupplement* s = getSupplement()) s->end();
}

int gregister::validate() {
    // A register whose class has no supplement (a class not available in this program)
    // cannot be used.
    gregisterSupplement* s = getSupplement();
    if (!s || s->validate() != 1) return 0;
    return gdatabaseObject::validate();
}

// --- names, listeners

void gregister::formatWithName(const gstr& format, gstr& result) {
    gmutexLock hold(mutex, gtimeout::infinite);
    result.substitutePercent(format, shownName());
}

void gregister::addListener(gregisterListenerNode* node) {
    node->next = listeners;
    listeners = node;
}

void gregister::removeListener(gregisterListenerNode* node) {
    for (gregisterListenerNode** p = &listeners; *p; p = &(*p)->next) {
        if (*p == node) {
            *p = node->next;
            node->next = nullptr;
            return;
        }
    }
}

void gregister::refreshNames() {
    if (textIndicator) textIndicator->refreshText();
    for (gregisterListenerNode* node = listeners; node; node = node->next) node->listener->refresh();
}

void gregister::refreshAllListeners(gobjectTable& table) {
    jhashIterator it(&table);
    gregister* reg = nullptr;
    while (it.get(reg)) reg->refreshNames();
}

void gregister::addStatusNode(gregisterStatusNode* node) {
    node->nextStatusNode = statusNodes;
    statusNodes = node;
    node->statusRegister().summaryFlag.store(summaryFlag);
}

void gregister::clearStatusNodes() {
    while (gregisterStatusNode* node = statusNodes) {
        statusNodes = node->nextStatusNode;
        node->nextStatusNode = nullptr;
    }
}

void gregisterRemoteStation::statusChanged(gregister& reg, int raise) {
    if (reg.statusNodes) gworkQueue::instance().post(new gregisterStateRequest(reg, raise));
}

void gregister::postStatusNodes(std::vector<grequest*>& requests) {
    if (statusNodes) requests.push_back(new gregisterStateRequest(*this, 1));
}
