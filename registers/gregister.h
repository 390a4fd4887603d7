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

// A 32-bit field that other threads read without a lock; they may see a change half
// done, never a torn value.
template <class T>
class gshared {
    static_assert(sizeof(T) == sizeof(int32_t));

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

    gregister();
    ~gregister() override;

    // The loader tells the kind of the header; a register takes it as its class.
    void setKind(gobjectKind* kind) override { setClass(kind); }
    gobjectKind* getKind() const override { return getClass(); }

    // Fixes the class and makes its supplement; nothing when the class is already set.
    virtual void setClass(gobjectKind* kind);
    virtual gobjectKind* getClass() const { return registerClass.load(std::memory_order_acquire); }

    int parseKeyword(int id, const gstr& value) override;
    void end() override;
    int validate() override;

    // The supplement when the class is the accessor's; a register without a class takes
    // the accessor's class. Null for another class (and for a class not available yet).
    gbistateSupplement* getBistateSupplement();
    gregisterSupplement* getDigitalSupplement() { return supplementOfClass(1, "getDigitalSupplement"); }
    gregisterSupplement* getAnalogSupplement() { return supplementOfClass(2, "getAnalogSupplement"); }
    gregisterSupplement* getStringSupplement() { return supplementOfClass(3, "getStringSupplement"); }
    gregisterSupplement* getSupplement() const { return supplement.load(std::memory_order_acquire); }

    // --- names
    // The title when present, else the name.
    const gstr& displayName() const { return title.isNull() ? name : title; }
    // The user name when set, else the display name; the caller holds the mutex.
    const gstr& shownName() const { return userName.isNull() ? displayName() : userName; }
    // The template with "%" replaced by the shown name and "%%" by "%".
    void formatWithName(const gstr& format, gstr& result);

    // --- the alarm state
    bool isLocal() const { return station.load(std::memory_order_acquire) == nullptr; }
    int32_t invalid() const { return m_invalid; }
    int32_t condition() const { return m_condition; }
    glatch latch() const { return m_latch; }
    int32_t acknowledged() const { return m_acknowledged; }
    int32_t maskedByUser() const { return m_maskedByUser; }
    int32_t autoMasked() const { return m_autoMasked; }
    int32_t internallyMasked() const { return m_internallyMasked; }
    bool isMasked() const { return m_maskedByUser != 0 || m_autoMasked != 0 || m_internallyMasked != 0; }
    bool isPresent() const {
        return !isMasked() && m_invalid == 0 && (m_condition == 1 || m_latch == glatch::latched);
    }
    bool isActive() const { return level == levelAlarm && isPresent() && m_acknowledged == 0; }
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
    plog::window logWindow() const { return logMode == 1 ? plog::window::hidden : plog::window::shown; }
    // The log kind of a line about the register's condition: plain below level ALARM, else
    // alarm or clear.
    int logKindFor(bool active) const {
        return level < levelAlarm ? plog::kindPlain : active ? plog::kindAlarm : plog::kindClear;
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
    void markAsSummary() { summaryFlag.store(1); }

    // --- propagation
    void recomputeSummaries(gsummaryReason reason);
    // Tells every summary the register belongs to (last first) of a change, unless the
    // summaries are already being told: a summary that changes its own member while it
    // computes must not be entered again from inside itself.
    template <class Tell>
    void tellSummaries(Tell tell) {
        if (summariesBusy) return;
        summariesBusy = 1;
        for (size_t i = summaries.size(); i-- > 0;) tell(*summaries[i]);
        summariesBusy = 0;
    }
    // The data-link update to every subscriber.
    void notifyChanged();
    // The same on the executor: into the batch of the data links (under subscribers.mutex).
    void notifyGathered(class gdataLinkMessage& message);
    // A data link follows the register from now on, or no longer: the subscription is queued
    // in (taken out of) subscribers, under its mutex.
    void addSubscription(gregisterSubscription& subscription);
    void removeSubscription(gregisterSubscription& subscription);
    void addListener(gregisterListenerNode* node);
    void removeListener(gregisterListenerNode* node);
    void addSummary(gregisterSummaryInterface* summary) { summaries.push_back(summary); }
    void addStatusNode(gregisterStatusNode* node);
    void clearStatusNodes();
    // Appends a state request for the status nodes (raise 1) to the list, when there are any.
    void postStatusNodes(std::vector<class grequest*>& requests);
    // Every register of the table: its text indicator and every listener refresh.
    static void refreshAllListeners(gobjectTable& table);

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
    void lock() { mutex.lock(gtimeout::infinite); }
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
    void noteUserDataChanged() { userDataChanged = 1; }

    // --- fields
    gmutex mutex;
    gstr userName;
    std::atomic<gregisterRemoteStation*> station{nullptr};  // null: the local station
    std::atomic<gobjectKind*> registerClass{nullptr};
    gsharedInt level{0};
    gsharedInt logMode{-1};
    gsharedInt local{-1};
    gownedAtomic<int32_t, gregister, std::memory_order_relaxed> summaryFlag{0};  // markAsSummary
    gsharedInt countsInTotals{1};
    gregisterListenerNode* listeners = nullptr;
    gregisterTextIndicator* textIndicator = nullptr;
    std::vector<gregisterSummaryInterface*> summaries;
    int32_t summariesBusy = 0;
    gregisterStatusNode* statusNodes = nullptr;
    gqueue subscribers;
    // The connections, outputs and protocol versions of the subscriptions, oldest first, side
    // by side (a change walks them without visiting each subscription); under subscribers.mutex.
    struct subscribedLink {
        gregisterClientConnection* connection;
        gdataLinkOutput* output;
        uint32_t version;
    };
    std::vector<subscribedLink> subscribedLinks;
    // The links with an output, by version, as a change on the executor hands them to the
    // data-link writer; made again by the first change after a subscription comes or goes
    // (null until then), under subscribers.mutex. Whether some link has no output.
    std::shared_ptr<const gdataLinkSet> linkSet;
    bool anyLinkWithoutOutput = false;
    gstr onLogText;
    gstr offLogText;
    gstr ackLogText;
    gstr maskLogText;
    gstr unmaskLogText;
    gstr userOnLogText;
    gstr userOffLogText;
    int32_t newLogStrings = -1;
    gregisterProgramRef onControl;
    gregisterProgramRef offControl;
    gregisterProgramRef ackControl;
    gregisterProgramRef maskControl;
    gregisterProgramRef unmaskControl;
    gregisterProgramRef valueControl;
    int32_t persistent = -1;
    int32_t maskDefault = -1;
    int32_t persistentLogTexts = -1;
    int32_t autoMaskAllowed = -1;
    int32_t maskAllowed = -1;
    gsharedInt hidden{-1};
    int32_t userNameChanged = 0;
    int32_t onLogTextChanged = 0;
    int32_t offLogTextChanged = 0;
    int32_t userDataChanged = 0;  // noteUserDataChanged
    std::atomic<gregisterSupplement*> supplement{nullptr};
    // While the definition ends: whether the registry holds any data of this register.
    int32_t registryDataPresent = 1;

private:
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
};

// The registers of this station, of all four classes, by name.
gobjectTable& localRegisterTable();

