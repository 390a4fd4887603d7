// gregister: the station's unit of state. A named station object of one of four classes
// (BISTATE_REG, DIGITAL_REG, ANALOG_REG, STRING_REG) holding what the classes share: the
// alarm level and log settings, the alarm state with its three masks, the log texts, the
// control programs and the parties that follow it. The class part (value, source,
// polarity...) is its supplement. Local registers change state only on the work queue's
// executor; a mirror of a remote station's register is changed by its connection's
// receive thread. Other threads read the state fields without a lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/gmutex.h"
#include "foundation/gownedatomic.h"
#include "foundation/gqueue.h"
#include "foundation/gstr.h"
#include "foundation/plog.h"
#include "registers/galarmstate.h"
#include "registers/gregisterhooks.h"
#include "registers/gregisterprogram.h"
#include "station/gdatabaseobject.h"

class gbistateSupplement;
struct gdataLinkSet;
class gobjectKind;
class gobjectTable;
class gregisterSupplement;
class gstream;

// A field of up to 32 bits that other threads read without a lock; they may see a change
// half done, never a torn value.
template <class T>
class gshared {
    static_assert(sizeof(T) <= sizeof(int32_t));

public:
    constexpr gshared(T value = T{}) noexcept : m_value(value) {}
    gshared(const gshared&) = delete;
    operator T() const noexcept { return m_value.load(std::memory_order_relaxed); }
    gshared& operator=(T value) noexcept {
        m_value.store(value, std::memory_order_relaxed);
        return *this;
    }

private:
    std::atomic<T> m_value;
};
using gsharedInt = gshared<int32_t>;

class gregister : public gdatabaseObject {
public:
    enum : int32_t { levelNone = 1, levelStatus = 2, levelAlarm = 3 };
    // The codes of the messages about a register that a station sends its remote computers
    // (the supplements add codes of their own), and the peer version that first knows one.
    enum message : int {
        messageValue = 6,
        messageAlarmState = 7,
        messageInvalid = 8,
        messageMaskedByUser = 9,
        messageAutoMask = 10,
        messageFlags = 11,
        messageTitle = 35,
        messageHidden = 82,
    };
    // A YES/NO setting of the station file, and whether the file gave it at all (a setting
    // not given means what the register's end makes of it, or what each reader takes).
    enum class setting : int32_t { notGiven = -1, no = 0, yes = 1 };
    // The register's control programs.
    enum class control { on, off, ack, mask, unmask, value };

    gregister();
    ~gregister() override;

    // The loader tells the kind of the header; a register takes it as its class.
    void setKind(gobjectKind* kind) override { setClass(kind); }
    gobjectKind* getKind() const override { return getClass(); }

    // Fixes the class and makes its supplement; nothing when the class is already set.
    virtual void setClass(gobjectKind* kind);
    virtual gobjectKind* getClass() const { return m_class.load(std::memory_order_acquire); }

    int parseKeyword(int id, const gstr& value) override;
    void end() override;
    int validate() override;

    // The supplement when the class is the accessor's; a register without a class takes
    // the accessor's class. Null for another class (and for a class not available yet).
    gbistateSupplement* getBistateSupplement();
    gregisterSupplement* getDigitalSupplement() { return supplementOfClass(1, "getDigitalSupplement"); }
    gregisterSupplement* getAnalogSupplement() { return supplementOfClass(2, "getAnalogSupplement"); }
    gregisterSupplement* getStringSupplement() { return supplementOfClass(3, "getStringSupplement"); }
    gregisterSupplement* getSupplement() const { return m_supplement.load(std::memory_order_acquire); }

    // --- names
    // The title when present, else the name.
    const gstr& displayName() const { return title.isNull() ? name : title; }
    // The user name when set, else the display name; the caller holds the mutex.
    const gstr& shownName() const { return m_userName.isNull() ? displayName() : m_userName; }
    // The operator's own name and log texts (null when none); the caller holds the mutex.
    const gstr& userName() const { return m_userName; }
    const gstr& userOnLogText() const { return m_userOnLogText; }
    const gstr& userOffLogText() const { return m_userOffLogText; }
    // Takes a user name as given, with nothing stored or told: a fixture's starting point;
    // the caller holds the mutex.
    void assumeUserName(const gstr& text) { m_userName.assignFrom(text); }
    // The template with "%" replaced by the shown name and "%%" by "%".
    void formatWithName(const gstr& format, gstr& result);

    // --- the alarm state
    bool isLocal() const { return m_station.load(std::memory_order_acquire) == nullptr; }
    // The register mirrors a register of the remote station from now on.
    void becomeMirrorOf(gregisterRemoteStation* remote) { m_station.store(remote); }
    // levelNone, levelStatus or levelAlarm (0 until the definition ends).
    int32_t level() const { return m_level; }
    bool hasAlarmLevel() const { return m_level == levelAlarm; }
    // LOCAL YES: the register is kept from the remote computers.
    bool isKeptLocal() const { return m_local == setting::yes; }
    // Takes LOCAL as given, with nothing set in motion: a fixture's setting.
    void assumeKeptLocal(bool kept) { m_local = kept ? setting::yes : setting::no; }
    // HIDDEN YES (or a peer's hidden flag): the indicators show nothing of it.
    bool isHidden() const { return m_hidden == setting::yes; }
    // SET_TITLE YES: the operator's data of the register is kept in the registry.
    bool isPersistent() const { return m_persistent == setting::yes; }
    // SET_LOG_STRINGS YES: the operator's log texts are kept in the registry.
    bool keepsLogTexts() const { return m_persistentLogTexts == setting::yes; }
    // ASK_MASK YES: the register starts masked unless the registry says otherwise.
    bool masksByDefault() const { return m_maskDefault == setting::yes; }
    // MASK: an operator may mask and unmask the register unless it is NO (YES or not given).
    // The one rule that the screens' context menu, the Mask Data dialog, the alarm logic and
    // the stored mask read at the definition's end all follow.
    static constexpr bool userMaskAllowedBy(setting mask) { return mask != setting::no; }
    bool allowsUserMask() const { return userMaskAllowedBy(m_maskAllowed); }
    // While the definition ends: whether the registry holds any data of this register.
    bool hasRegistryData() const { return m_registryDataPresent; }
    bool isSummary() const { return m_summary; }
    int32_t invalid() const { return m_invalid; }
    int32_t condition() const { return m_condition; }
    glatch latch() const { return m_latch; }
    int32_t acknowledged() const { return m_acknowledged; }
    int32_t maskedByUser() const { return m_maskedByUser; }
    bool autoMasked() const { return m_autoMasked != 0; }
    int32_t internallyMasked() const { return m_internallyMasked; }
    bool isMasked() const { return m_maskedByUser != 0 || m_autoMasked != 0 || m_internallyMasked != 0; }
    // The alarm state's own rules (galarmState::isPresent, galarmSettings::isActive).
    bool isPresent() const { return alarmState().isPresent(); }
    bool isActive() const { return alarmSettings().isActive(alarmState()); }
    // The state as one value, read field by field (another thread may see a change half done).
    galarmState alarmState() const;
    // Takes a state as given, with nothing set in motion: a fixture's starting point.
    void assumeAlarmState(const galarmState& state);

    // Whether a change is told to the clients and the data links, or kept quiet (a change
    // whose own message follows, a mask restored at loading).
    enum class tell { everyone, quietly };
    void setValidity(bool invalid, tell how);
    // The value is lost: everyone hears of it.
    void markInvalid() { setValidity(true, tell::everyone); }
    // A new value is about to be reported; the message of the report carries the validity.
    void markValidBeforeReport() { setValidity(false, tell::quietly); }
    using report = galarmReport;
    // Where the register's log lines are shown: LOG_MODE FILE_ONLY keeps them out of the
    // log windows.
    plog::window logWindow() const { return m_logMode == setting::yes ? plog::window::hidden : plog::window::shown; }
    // The log kind of a line about the register's condition: plain below level ALARM, else
    // alarm or clear.
    int logKindFor(bool active) const {
        return m_level < levelAlarm ? plog::kindPlain : active ? plog::kindAlarm : plog::kindClear;
    }
    // A source's report: forced when the value was invalid before it.
    static report sourceReport(bool wasInvalid) { return wasInvalid ? report::forced : report::asItComes; }
    // A source's report of the condition with a new value: when the report shows nothing,
    // the summaries still hear of the new value.
    void reportSourceCondition(int32_t newCondition, bool wasInvalid) {
        if (setAlarmState(newCondition, sourceReport(wasInvalid)) == 0) recomputeSummaries(gsummaryReason::valueChanged);
    }
    // newCondition: 0 clear, else in alarm on the side of its sign. 1 when the change was
    // visible (logged and told), 0 when nothing was to be shown.
    int setAlarmState(int32_t newCondition, report how = report::asItComes);
    void acknowledge();
    void setMaskedByUser(bool masked, tell how);
    void setMask(bool automatic, bool internal);
    void setAutoMasked(bool masked);
    void setInternalMasked(bool masked);
    void setHidden(bool flag);
    // The register summarises other registers (a summary's register, a grand summary's):
    // a repeated ON condition raises its alarm again.
    void markAsSummary() { m_summary.store(true); }
    // The register's alarms are not counted in the station's alarm totals.
    void leaveOutOfTotals() { m_countsInTotals = false; }
    bool countsInTotals() const { return m_countsInTotals; }

    // --- propagation
    void recomputeSummaries(gsummaryReason reason);
    // Tells every summary the register belongs to (last first) of a change, unless the
    // summaries are already being told: a summary that changes its own member while it
    // computes must not be entered again from inside itself.
    template <class Tell>
    void tellSummaries(Tell tell) {
        if (m_summariesBusy) return;
        m_summariesBusy = true;
        for (size_t i = m_summaries.size(); i-- > 0;) tell(*m_summaries[i]);
        m_summariesBusy = false;
    }
    // The summaries the register belongs to, in the order they joined.
    const std::vector<gregisterSummaryInterface*>& summaries() const { return m_summaries; }
    // The data-link update to every subscriber.
    void notifyChanged();
    // The same on the executor: into the batch of the data links (under the subscribers' mutex).
    void notifyGathered(class gdataLinkMessage& message);
    // A data link follows the register from now on, or no longer: the subscription is queued
    // in (taken out of) the register's subscribers, under their mutex.
    void addSubscription(gregisterSubscription& subscription);
    void removeSubscription(gregisterSubscription& subscription);
    // The data links that follow the register now.
    size_t subscriptionCount();
    void addListener(gregisterListenerNode* node);
    void removeListener(gregisterListenerNode* node);
    bool hasListeners() const { return m_listeners != nullptr; }
    // Every listener shows the register's new value, blinking as told unless it never blinks.
    void showNewValue(int blinking);
    // Visits every listener node, the newest first.
    template <class Visit>
    void forEachListener(Visit visit) const {
        for (gregisterListenerNode* node = m_listeners; node; node = node->next) visit(*node);
    }
    // The head of the chain of text indicators (labels) that show the register's name; the
    // indicators keep the chain themselves.
    gregisterTextIndicator* firstTextIndicator() const { return m_textIndicator; }
    void setFirstTextIndicator(gregisterTextIndicator* indicator) { m_textIndicator = indicator; }
    void addSummary(gregisterSummaryInterface* summary) { m_summaries.push_back(summary); }
    void addStatusNode(gregisterStatusNode* node);
    // Unlinks one status node; the others stay.
    void removeStatusNode(gregisterStatusNode* node);
    void clearStatusNodes();
    bool hasStatusNodes() const { return m_statusNodes != nullptr; }
    // Visits every status node, the newest first.
    template <class Visit>
    void forEachStatusNode(Visit visit) const {
        for (gregisterStatusNode* node = m_statusNodes; node; node = node->nextStatusNode) visit(node);
    }
    // Appends a state request for the status nodes (raise 1) to the list, when there are any.
    void postStatusNodes(std::vector<class grequest*>& requests);
    // Every register of the table: its text indicator and every listener refresh.
    static void refreshAllListeners(gobjectTable& table);

    // --- control programs
    const gregisterProgramRef& controlProgram(control which) const;
    bool hasValueControl() const { return m_valueControl.isBound(); }
    void startValueControl() { m_valueControl.start(*this); }

    // --- log texts (absent when nothing is to be logged)
    void formatStateLogText(gstr& text, int& kind, int state);
    void formatAckLogText(gstr& text);
    void formatMaskLogText(gstr& text, int masked);
    void defaultStateLogText(int state, gstr& text);

    // --- messages to remote computers
    void writeMessage(gstream& stream, int code);
    void sendToClients(int code, uint32_t minimumVersion);
    void writeValueMessage(gstream& stream);
    void writeFlagsMessage(gstream& stream);
    void writeDataLinkUpdate(gregisterClientConnection& connection);
    // The data-link update as one message, for a peer of the stream's version.
    void writeDataLinkMessage(gstream& stream);
    void writeToStream(gstream& stream);
    static void sendAllStates(gregisterClientConnection& connection, int withLogRecords, int onlyAlarms);
    // The mirroring side.
    void readFromStream(gstream& stream, int format);
    void readAlarmState(gstream& stream);
    void readValueMessage(gstream& stream);
    void readFlagsMessage(gstream& stream);
    void receiveMessage(gstream& stream, int code);

    // --- operator data
    // The mutex over the operator's data (user name, log texts, a mirror's title, the
    // supplement's operator data).
    gmutex& dataMutex() const { return m_mutex; }
    void lock() { m_mutex.lock(gtimeout::infinite); }
    void setUserName(const gstr& text);
    void setOnLogString(const gstr& text);
    void setOffLogString(const gstr& text);
    void unlock();
    void storeUserName(const gstr& text);
    void revertUserName();
    void storeOnLogText(const gstr& text);
    void storeOffLogText(const gstr& text);
    void revertOnLogText();
    void revertOffLogText();
    // The supplement's operator data (polarity, units, decimals) changed during an edit;
    // the caller holds the mutex.
    void noteUserDataChanged() { m_userDataChanged = true; }

    // The connections, outputs and protocol versions of the subscriptions, oldest first.
    struct subscribedLink {
        gregisterClientConnection* connection;
        gdataLinkOutput* output;
        uint32_t version;
    };

private:
    mutable gmutex m_mutex;
    gstr m_userName;
    std::atomic<gregisterRemoteStation*> m_station{nullptr};  // null: the local station
    std::atomic<gobjectKind*> m_class{nullptr};
    gsharedInt m_level{0};
    gshared<setting> m_logMode{setting::notGiven};  // yes: FILE_ONLY
    gshared<setting> m_local{setting::notGiven};
    gownedAtomic<bool, gregister, std::memory_order_relaxed> m_summary{false};  // markAsSummary
    gshared<bool> m_countsInTotals{true};
    gregisterListenerNode* m_listeners = nullptr;
    gregisterTextIndicator* m_textIndicator = nullptr;
    std::vector<gregisterSummaryInterface*> m_summaries;
    bool m_summariesBusy = false;
    gregisterStatusNode* m_statusNodes = nullptr;
    gqueue m_subscribers;
    // The subscriptions' links side by side (a change walks them without visiting each
    // subscription); under m_subscribers.mutex.
    std::vector<subscribedLink> m_subscribedLinks;
    // The links with an output, by version, as a change on the executor hands them to the
    // data-link writer; made again by the first change after a subscription comes or goes
    // (null until then), under m_subscribers.mutex. Whether some link has no output.
    std::shared_ptr<const gdataLinkSet> m_linkSet;
    bool m_anyLinkWithoutOutput = false;
    gstr m_onLogText;
    gstr m_offLogText;
    gstr m_ackLogText;
    gstr m_maskLogText;
    gstr m_unmaskLogText;
    gstr m_userOnLogText;
    gstr m_userOffLogText;
    setting m_newLogStrings = setting::notGiven;
    gregisterProgramRef m_onControl;
    gregisterProgramRef m_offControl;
    gregisterProgramRef m_ackControl;
    gregisterProgramRef m_maskControl;
    gregisterProgramRef m_unmaskControl;
    gregisterProgramRef m_valueControl;
    setting m_persistent = setting::notGiven;
    setting m_maskDefault = setting::notGiven;
    setting m_persistentLogTexts = setting::notGiven;
    setting m_autoMaskAllowed = setting::notGiven;
    setting m_maskAllowed = setting::notGiven;
    gshared<setting> m_hidden{setting::notGiven};
    bool m_userNameChanged = false;
    bool m_onLogTextChanged = false;
    bool m_offLogTextChanged = false;
    bool m_userDataChanged = false;  // noteUserDataChanged
    std::atomic<gregisterSupplement*> m_supplement{nullptr};
    bool m_registryDataPresent = true;  // hasRegistryData

    // The alarm state (galarmState, field by field, for the readers in other threads).
    gsharedInt m_invalid{1};
    gsharedInt m_condition{0};
    gsharedInt m_conditionSide{0};
    gshared<glatch> m_latch{glatch::none};
    gsharedInt m_acknowledged{0};
    gsharedInt m_maskedByUser{0};
    gsharedInt m_autoMasked{0};
    gsharedInt m_internallyMasked{0};

    // How the listeners' screens are told of unacknowledged alarms after a change.
    enum pendingStep { pendingNone, pendingFollow, pendingOff, pendingOnWhenActive };

    galarmSettings alarmSettings() const;
    // Moves the alarm state by the event and carries out what the move sets in motion;
    // setAlarmState's answer.
    int apply(const galarmEvent& event);
    void carryOut(galarmEffect effect, const galarmEvent& event, bool presentBefore, bool activeBefore);
    void commitAlarmState(const galarmState& state);
    gregisterSupplement* supplementOfClass(int32_t classCode, const char* accessor);
    gregisterSupplement* makeSupplement(int32_t classCode);
    void tellListeners(int blinking, pendingStep pending);
    void refreshNames();
    void newAlarm();
    void countTotals(int presentBefore, int activeBefore);
    void writeStateLog();
    void writeLogLine(const gstr& text, int kind);
    void writeAlarmStateRecord(gstream& stream);
    void applyReceivedChange(int presentBefore, int activeBefore, int afterAlarmState);
    int parseLogText(gstr& field, const gstr& value);
    int parseControl(gregisterProgramRef& ref, const gstr& value, int nameAllowed);
    // A YES/NO keyword into its setting (results as readBooleanKeyword's).
    template <class Field>
    static int parseSetting(const gstr& value, Field& field, int trueKeyword, int falseKeyword);
};

// The registers of this station, of all four classes, by name.
gobjectTable& localRegisterTable();

