// gbistateSupplement: the class part of a BISTATE_REG register. It owns the register's
// value source, applies the operator's polarity to every reported state, holds a changed
// state back for the register's set delay (its response time), and turns each accepted
// state into the register's alarm condition. A state is 0 (OFF) or 1 (ON); any other
// reported value is ON.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "foundation/gqueue.h"
#include "foundation/grequest.h"
#include "registers/gregistersupplement.h"
#include "station/gstationobject.h"

class gbistateSupplement;

// The base of every value source of a bistate register: a station object owned by the
// supplement, whose operations default to doing nothing.
class gbistateSourceBase : public gstationObject {
public:
    explicit gbistateSourceBase(gbistateSupplement* owner) noexcept : supplement(owner) {}

    // The register took a new value (a source that keeps its value stores it).
    virtual void valueChanged() {}
    // Whether the source's value must be fetched again after a mask.
    virtual bool needsRefresh() { return false; }
    // The register's user mask changed.
    virtual void setMasked(bool) {}

    gbistateSupplement* supplement;

    // The source kinds install their makers by the kind keyword's id; SOURCE accepts only
    // an installed kind.
    using factory = gbistateSourceBase* (*)(gbistateSupplement* owner);
    static void installKind(int keywordId, factory make);
    static factory kindFactory(int keywordId);
};

// How a delayed state posted to the work queue reaches its supplement. While a state is
// applied through it the supplement, and so its register, cannot go: the supplement ends
// the lifeline first when it goes, which waits for a state being applied and lets none
// through after.
class gbistateLifeline {
public:
    explicit gbistateLifeline(gbistateSupplement* supplement) noexcept : m_supplement(supplement) {}
    // Applies the state (immediate, with the source told) when the supplement is still there.
    void applyDelayedState(int32_t state);
    void end();

private:
    std::mutex m_lock;
    gbistateSupplement* m_supplement;
};

class gbistateSupplement : public gregisterSupplement {
public:
    // No DELAY given: a mirror's registers never get one. It means no delay.
    static constexpr uint32_t unset = 0xFFFFFFFFu;

    explicit gbistateSupplement(gregister& owner);
    ~gbistateSupplement() override;

    int parseKeyword(int id, const gstr& value) override;
    void end() override;
    int validate() override { return 1; }
    void writeSettings(gstream& stream) override;
    void getValueLogText(gstr& text, int& kind) override;
    void runValueControl() override;
    bool sourceNeedsRefresh() override { return source && source->needsRefresh(); }
    void setSourceMasked(bool masked) override {
        if (source) source->setMasked(masked);
    }
    int canSetPolarity() override { return setPolarityAllowed; }
    int32_t getPolarity() override { return operatorPolarity; }
    void setPolarity(int32_t polarity) override;
    void updateChangedUserData() override;
    void writeValue(gstream& stream) override;
    void receiveValue(gstream& stream) override;
    void writeFullState(gstream&) override {}
    void readFullState(gstream&) override {}
    int32_t classCode() const override { return bistateClass; }
    void retire() override { lifeline->end(); }

    // The one entry through which a new state reaches the register (on the executor).
    // immediate skips polarity and set delay; notifySource tells the source.
    enum : int { throughPolarityAndDelay = 0, immediately = 1 };
    void setState(int32_t state, int immediate, int notifySource);
    void setResponseTime(uint32_t milliseconds);
    void applyPolarity();
    // PROCESSOR and SUMMARY sources: the program's MASKRESULT% and, when it set one, RESULT%.
    void setFromProgramResult(int32_t maskResult, bool hasResult, int32_t result);
    void setFromMembers(const std::vector<class gregister*>& members, int setOn);
    void setFromText(const gstr& text);

    uint32_t getDelay() const { return delay.load(); }
    // Whether a changed state waits: a delay that is set and not 0.
    bool hasDelay() const {
        uint32_t d = getDelay();
        return d != 0 && d != unset;
    }
    int32_t inversionInForce() const { return inversion.load(); }
    int isPending() const;

    // The delay queue's link to this supplement.
    class delayLink : public gqueueObject {
    public:
        explicit delayLink(gbistateSupplement* owner) : supplement(owner) {}
        gbistateSupplement* supplement;
    };

    delayLink link{this};
    // A delayed state already posted to the work queue may run after its register went
    // (a station unloaded, a mirror's connection closed), and must then do nothing.
    std::shared_ptr<gbistateLifeline> lifeline = std::make_shared<gbistateLifeline>(this);
    std::atomic<uint32_t> delay{unset};
    uint32_t stationDelay = unset;
    std::atomic<int32_t> inversion{0};
    int32_t operatorPolarity = 0;
    int32_t setDelayAllowed = -1;
    int32_t setPolarityAllowed = -1;
    int32_t polarityChanged = 0;
    std::unique_ptr<gbistateSourceBase> source;
    // Guarded by the delay queue's mutex.
    // Milliseconds of platform::monotonicMilliseconds; 64 bits, so that no delay wraps it.
    uint64_t dueTime = UINT64_MAX;
    int32_t pendingState = 0;

private:
    void takeEffect(int32_t state, int notifySource);
    void announceValue(int notifySource);
};

// Hands a new source state to the supplement on the executor.
class grequestSetBistate : public grequest {
public:
    grequestSetBistate(gbistateSupplement* supplement, int32_t state) : supplement(supplement), state(state) {}
    void execute() override { supplement->setState(state, 0, 1); }

    gbistateSupplement* supplement;
    int32_t state;
};

// A response time set by the operator or a program.
class grequestSetResponseTime : public grequest {
public:
    grequestSetResponseTime(gbistateSupplement* supplement, uint32_t milliseconds)
        : supplement(supplement), milliseconds(milliseconds) {}
    void execute() override { supplement->setResponseTime(milliseconds); }

    gbistateSupplement* supplement;
    uint32_t milliseconds;
};
