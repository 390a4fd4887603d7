/*
 * Implements the common part of a register: its class and supplement, its station file lines, its
 * settings, and the lists of those who watch it. Class-specific work goes to the supplement, which
 * is created together with the class and deleted by the register. While loading, parseKeyword()
 * collects the lines, end() fills in defaults and stored user data, and validate() decides whether
 * the register can be used. Afterwards, changes reach listeners directly and status nodes through
 * requests on the work queue.
 */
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

// end() raises the first two when a loaded register allows user masking or is persistent. Nothing
// in this code lowers them, so 1 does not prove that such a register still exists.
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
    // The pointer is already null when the supplement's destructor runs.
    delete m_supplement.exchange(nullptr);
}

const gregisterProgramRef& gregister::controlProgram(control which) const {
    switch (which) {
    case control::on: return m_onControl;
    case control::off: return m_offControl;
    case control::ack: return m_ackControl;
    case control::mask: return m_maskControl;
    case control::unmask: return m_unmaskControl;
    case control::value: break;
    }
    // Reached for control::value.
    return m_valueControl;
}

gregisterSupplement* gregister::makeSupplement(int32_t classCode) {
    gregisterSupplement::factory make = gregisterSupplement::factoryOf(classCode);
    // A class without a factory yields no supplement, and validate() later refuses the register.
    return make ? make(*this) : nullptr;
}

void gregister::setClass(gobjectKind* kind) {
    // The first class given stays; later calls change nothing.
    if (getClass() != nullptr) return;
    // The class is published before its supplement is made, so for a moment a reader can see the
    // class with a null supplement.
    m_class.store(kind, std::memory_order_release);
    int32_t code = gregisterSupplement::classOf(kind);
    if (code < 0) return;
    if (getSupplement() != nullptr) throw std::logic_error("supplement not NULL in gregister::setClass()");
    m_supplement.store(makeSupplement(code), std::memory_order_release);
}

// Asking a register without a class for a supplement gives it that class. If it already has
// another class the answer is null, so the callers' static_cast only ever sees the matching type.
gregisterSupplement* gregister::supplementOfClass(int32_t classCode, const char* accessor) {
    gobjectKind* kind = gregisterSupplement::kindOf(classCode);
    if (getClass() != nullptr) return getClass() == kind ? getSupplement() : nullptr;
    if (getSupplement() != nullptr) {
        throw std::logic_error(std::string("supplement not NULL in gregister::") + accessor + "()");
    }
    m_class.store(kind, std::memory_order_release);
    m_supplement.store(makeSupplement(classCode), std::memory_order_release);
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
    // An empty value still has to count as given, because a null field is what marks a line not
    // seen yet.
    if (text.isNull()) text.assign("", 0);
    field.take(text);
    return accepted;
}

// An empty value opens a program written inline in the station file; otherwise the value names
// one. The mask and unmask controls pass 0 for nameAllowed and so take the inline form only.
int gregister::parseControl(gregisterProgramRef& ref, const gstr& value, int nameAllowed) {
    if (value.length() == 0) return ref.openInline(*this);
    if (!nameAllowed) return badValue;
    return ref.bindByName(value);
}

template <class Field>
int gregister::parseSetting(const gstr& value, Field& field, int trueKeyword, int falseKeyword) {
    // The setting passes through an int32_t for readBooleanKeyword() and is written back whatever
    // the result, so the field ends up with what that call leaves in given.
    auto given = static_cast<int32_t>(static_cast<setting>(field));
    int result = readBooleanKeyword(value, given, trueKeyword, falseKeyword);
    field = static_cast<setting>(given);
    return result;
}

int gregister::parseKeyword(int id, const gstr& value) {
    switch (id) {
    case keywordLevel: {
        // 0 means that no level has been given; end() turns it into levelNone.
        if (m_level != 0) return givenTwice;
        int word = -1;
        if (gparseKeywordId(value.c_str(), word) != 1) return badValue;
        switch (word) {
        case keywordNone: m_level = levelNone; break;
        case keywordStatus: m_level = levelStatus; break;
        case keywordAlarm: m_level = levelAlarm; break;
        // A latching alarm is the ordinary alarm level with the latch armed, not a level of its
        // own.
        case keywordLatchingAlarm:
            m_level = levelAlarm;
            m_latch = glatch::armed;
            break;
        default: return badValue;
        }
        return accepted;
    }
    case keywordLogMode: return parseSetting(value, m_logMode, keywordFileOnly, keywordNormal);
    case keywordLocal: return parseSetting(value, m_local, keywordYes, keywordNo);
    case keywordHidden: return parseSetting(value, m_hidden, keywordYes, keywordNo);
    case keywordMask: return parseSetting(value, m_maskAllowed, keywordYes, keywordNo);
    case keywordAutoMask: return parseSetting(value, m_autoMaskAllowed, keywordYes, keywordNo);
    case keywordAskMask: return parseSetting(value, m_maskDefault, keywordYes, keywordNo);
    // This one switch governs more than the title: when it is no, end() also turns off the stored
    // log texts and the mask default.
    case keywordSetTitle: return parseSetting(value, m_persistent, keywordYes, keywordNo);
    case keywordSetLogStrings: return parseSetting(value, m_persistentLogTexts, keywordYes, keywordNo);
    case keywordNewLogStrings: return parseSetting(value, m_newLogStrings, keywordYes, keywordNo);
    case keywordOnLogStr: return parseLogText(m_onLogText, value);
    case keywordOffLogStr: return parseLogText(m_offLogText, value);
    case keywordAckLogStr: return parseLogText(m_ackLogText, value);
    case keywordMaskLogStr: return parseLogText(m_maskLogText, value);
    case keywordUnmaskLogStr: return parseLogText(m_unmaskLogText, value);
    case keywordOnControl: return parseControl(m_onControl, value, 1);
    case keywordOffControl: return parseControl(m_offControl, value, 1);
    case keywordAckControl: return parseControl(m_ackControl, value, 1);
    case keywordMaskControl: return parseControl(m_maskControl, value, 0);
    case keywordUnmaskControl: return parseControl(m_unmaskControl, value, 0);
    case keywordValueControl: {
        if (value.length() == 0) return m_valueControl.openInline(*this);
        gregisterSupplement* s = getSupplement();
        int result = s ? s->parseKeyword(id, value) : unknownKeyword;
        // The keyword itself is known here, so a supplement that does not take it means a bad
        // value, not an unknown keyword.
        return result == unknownKeyword ? badValue : result;
    }
    default: break;
    }
    // The register's own keywords come first, then the supplement's, and the database object sees
    // only what both leave.
    if (gregisterSupplement* s = getSupplement()) {
        int result = s->parseKeyword(id, value);
        if (result != unknownKeyword) return result;
    }
    return gdatabaseObject::parseKeyword(id, value);
}

// The order matters: missing settings are resolved first, then stored user data is read according
// to them, and the supplement's end() comes last, when the register's settings are final.
void gregister::end() {
    gdatabaseObject::end();
    if (m_persistent == setting::notGiven) m_persistent = setting::no;
    // An absent mask default follows persistence, so that has to be settled on the line above
    // first. An explicit yes does not survive without persistence: the block below sets it back to
    // no.
    if (m_maskDefault == setting::notGiven) m_maskDefault = m_persistent;
    if (m_persistentLogTexts == setting::notGiven) m_persistentLogTexts = setting::no;
    if (m_local == setting::notGiven) m_local = setting::no;
    m_registryDataPresent = registerDataKeyExists(name.c_str()) != 0;
    if (m_persistent == setting::no) {
        m_persistentLogTexts = setting::no;
        m_maskDefault = setting::no;
    } else if (m_registryDataPresent) {
        gstr text;
        if (readRegisterTitle(text, name.c_str())) m_userName.take(text);
        if (keepsLogTexts()) {
            gstr on, off;
            if (readOnLogString(on, name.c_str())) m_userOnLogText.take(on);
            if (readOffLogString(off, name.c_str())) m_userOffLogText.take(off);
        }
    }
    const auto maskDefault = static_cast<int32_t>(m_maskDefault);
    // The stored mask is consulted whenever data exists for this name; without any, the mask
    // default decides.
    int32_t storedMask = m_registryDataPresent ? readRegisterMasked(name.c_str(), maskDefault) : maskDefault;
    if (allowsUserMask() && storedMask != 0) {
        int quiet = (masksByDefault() && m_userName.isNull()) ? 1 : 0;
        // Masking is left to a work item instead of being done within end(). The quiet flag is 1
        // only for a register that masks by default and has no stored user title.
        gworkQueue::instance().post(new grequestSetMaskedByUser(this, 1, quiet));
    }
    if (m_hidden == setting::notGiven) m_hidden = setting::no;
    if (m_level == 0) m_level = levelNone;
    if (m_logMode == setting::notGiven) m_logMode = setting::no;
    if (m_newLogStrings == setting::notGiven) m_newLogStrings = setting::no;
    if (allowsUserMask()) ganyRegisterMaskable.store(1);
    if (isPersistent()) ganyRegisterPersistent.store(1);
    // Below the alarm level a register does not take part in the summary.
    if (m_level < levelAlarm) m_summary.store(false);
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
    // Held over both the choice of the shown name and its substitution into the format.
    gmutexLock hold(m_mutex, gtimeout::infinite);
    result.substitutePercent(format, shownName());
}

// A node has a single next link, so it can be in only one listener list at a time. The register
// does not own it.
void gregister::addListener(gregisterListenerNode* node) {
    node->next = m_listeners;
    m_listeners = node;
}

void gregister::removeListener(gregisterListenerNode* node) {
    // Walking the links rather than the nodes makes removal at the head the same as elsewhere. A
    // node that is not in the list leaves everything unchanged.
    for (gregisterListenerNode** p = &m_listeners; *p; p = &(*p)->next) {
        if (*p == node) {
            *p = node->next;
            node->next = nullptr;
            return;
        }
    }
}

void gregister::showNewValue(int blinking) {
    for (gregisterListenerNode* node = m_listeners; node; node = node->next) {
        // A listener must not remove its own node during these calls: removal clears next, and the
        // loop would end before the remaining listeners.
        node->listener->stateChanged(1);
        if (!node->noBlink) node->listener->setBlinking(blinking);
    }
}

void gregister::refreshNames() {
    if (m_textIndicator) m_textIndicator->refreshText();
    for (gregisterListenerNode* node = m_listeners; node; node = node->next) node->listener->refresh();
}

void gregister::refreshAllListeners(gobjectTable& table) {
    jhashIterator it(&table);
    gregister* reg = nullptr;
    while (it.get(reg)) reg->refreshNames();
}

void gregister::addStatusNode(gregisterStatusNode* node) {
    node->nextStatusNode = m_statusNodes;
    m_statusNodes = node;
    // The new node's register gets the current summary at once instead of waiting for the next
    // change.
    node->statusRegister().m_summary.store(m_summary);
}

void gregister::removeStatusNode(gregisterStatusNode* node) {
    gregisterStatusNode** link = &m_statusNodes;
    while (*link && *link != node) link = &(*link)->nextStatusNode;
    if (*link) *link = node->nextStatusNode;
    // Cleared even when the node was not found, so a node linked to another register must not be
    // passed here: that list would be cut off behind it.
    node->nextStatusNode = nullptr;
}

void gregister::clearStatusNodes() {
    while (gregisterStatusNode* node = m_statusNodes) {
        // The head moves on before the node's link is cleared. Nodes are only unlinked, not
        // deleted.
        m_statusNodes = node->nextStatusNode;
        node->nextStatusNode = nullptr;
    }
}

void gregisterRemoteStation::statusChanged(gregister& reg, int raise) {
    // Without status nodes nobody would receive the state, so no request is made.
    if (reg.hasStatusNodes()) gworkQueue::instance().post(new gregisterStateRequest(reg, raise));
}

void gregister::postStatusNodes(std::vector<grequest*>& requests) {
    // Added to the caller's list rather than posted here, so the caller decides when it is sent.
    if (m_statusNodes) requests.push_back(new gregisterStateRequest(*this, 1));
}
