// gregisterSupplement: the class part of a register (bistate, digital, analog or string).
// Whatever depends on the class (the value, its source, units, decimals, polarity, and
// the class's share of the station file and of the peer stream) lives here; the register
// reaches it without knowing the class. Operations that only some classes support throw
// here, and callers ask first (canSetPolarity and the like, or the register's class).
#pragma once

#include <cstdint>

#include "foundation/gstr.h"

class gobjectKind;
class gregister;
class gstream;

class gregisterSupplement {
public:
    // Class codes of the settings stream and of data-link subscriptions.
    enum : int32_t { bistateClass = 0, digitalClass = 1, analogClass = 2, stringClass = 3, classCount = 4 };
    // Whether a class's value setter tells the register's own source of the value taken
    // (its notifySource argument): tellSource for a value that came from outside the
    // source, leaveSourceUntold for one the source gave itself.
    enum : int { leaveSourceUntold = 0, tellSource = 1 };

    explicit gregisterSupplement(gregister& owner) noexcept : reg(owner) {}
    virtual ~gregisterSupplement() = default;
    gregisterSupplement(const gregisterSupplement&) = delete;
    gregisterSupplement& operator=(const gregisterSupplement&) = delete;

    virtual int parseKeyword(int id, const gstr& value) = 0;
    virtual void end() {}
    virtual int validate() = 0;
    // The class code byte, then the class's settings.
    virtual void writeSettings(gstream& stream) = 0;
    virtual void readSettings(gstream& stream);
    // The value part of a log line (null when the class logs none) and its kind. Any
    // thread may ask (the server composes it for a new client); it changes nothing.
    virtual void getValueLogText(gstr& text, int& kind) = 0;
    // On the executor, after the register logged the text getValueLogText gave: a class
    // that measures its value log from the last logged value takes the current value as
    // logged (a text) or forgets it (a null text).
    virtual void valueLogTextWritten(const gstr&) {}
    virtual void runValueControl() = 0;
    virtual bool sourceNeedsRefresh() = 0;
    virtual void setSourceMasked(bool masked) = 0;
    virtual void onStateChanged() {}
    virtual int canSetPolarity() { return 0; }
    virtual int canSetUnits() { return 0; }
    virtual int canSetDecimals() { return 0; }
    virtual int32_t getPolarity();
    virtual void setPolarity(int32_t polarity);
    virtual const gstr* getUnits();
    virtual void setUnits(const gstr& units);
    virtual void deleteUnits();
    virtual int32_t getDecimals();
    virtual void setDecimals(int32_t decimals);
    // Stores the operator data changed in an edit, tells remote computers and releases the
    // register mutex, which the edit holds.
    virtual void updateChangedUserData();
    virtual void writeValueFormat(gstream&) {}
    // The bare value of a data-link update.
    virtual void writeValue(gstream& stream) = 0;
    virtual void receiveValue(gstream& stream) = 0;
    // The class's payload of the full-state message (code 6).
    virtual void writeFullState(gstream& stream) = 0;
    virtual void readFullState(gstream& stream) = 0;
    virtual void transmitState(int code, gstream& stream);
    virtual void receiveState(int code, gstream& stream);
    // The class's payload of the flags message (code 11).
    virtual void writeStateRecord(gstream& stream) { writeFullState(stream); }
    virtual void readStateRecord(gstream& stream) { readFullState(stream); }

    // The register's class code (0 to 3).
    virtual int32_t classCode() const = 0;
    // The register is going, still whole: work that other threads may still bring to the
    // supplement ends here (waiting for what is under way).
    virtual void retire() {}

    // Sends the register's full state (message 6) to every running client; only for a
    // register of this station.
    void broadcastValue();

    // Each class installs how its supplement is made; a class without one cannot be
    // loaded (its registers stay without a supplement and fail their END).
    using factory = gregisterSupplement* (*)(gregister& owner);
    static void installFactory(int32_t classCode, factory make) noexcept;
    static factory factoryOf(int32_t classCode) noexcept;
    // The register kind of a class code, and the class code of a register kind (-1 none).
    static gobjectKind* kindOf(int32_t classCode);
    static int32_t classOf(const gobjectKind* kind);

    gregister& reg;
};
