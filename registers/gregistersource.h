// gregisterSource: the object a register's SOURCE line creates, through which values reach
// the register's class part. One base serves the digital, analog and string classes; a
// kind reaches its supplement (and through it the register) by the supplement field.
// gregisterInitialiser is the station-wide list of sources that give their register its
// first value once the station has loaded.
#pragma once

#include <cstdint>

#include "foundation/gstr.h"
#include "station/gstationobject.h"

class gregister;
class gregisterSupplement;
class gstream;

class gregisterSource : public gstationObject {
public:
    explicit gregisterSource(gregisterSupplement& owner) noexcept : supplement(owner) {}
    ~gregisterSource() override = default;

    // How many values the source fixes for the register: 0 none, -1 the device tells
    // later, n exactly n. Only the analog class asks.
    virtual int32_t elementCount() { return 0; }
    // The register took a value that came from outside the source (an operator, a program,
    // another computer); called first in the setter's notifications.
    virtual void valueApplied() {}
    // 1 when the values come from device transactions or programs, so that a register
    // whose automatic masks are lifted must wait for a fresh value.
    virtual bool needsRefresh() { return false; }
    // The register's user mask changed.
    virtual void setMasked(bool) {}
    // The value names of a digital source.
    virtual const gstr& nameOf(uint32_t) { return gstr::nullString; }
    virtual int valueOf(const gstr&, uint32_t&) { return 0; }
    // The source's names in a digital register's settings record: pairs introduced by a
    // byte 1, then a closing byte 0.
    virtual void writeSettings(gstream& stream);

    gregister& owningRegister() const;

    gregisterSupplement& supplement;

    // The kinds a SOURCE line of each class accepts, by the kind keyword's id. A class's
    // supplement asks here; a kind that no part of the program installed is refused.
    using factory = gregisterSource* (*)(gregisterSupplement& owner);
    static void installKind(int32_t classCode, int keywordId, factory make);
    static factory kindFactory(int32_t classCode, int keywordId);
    // Reads the kind keyword of a SOURCE line and makes that kind's source for the
    // supplement: 0 and the new source, or 3 (the value is no kind of this class).
    static int create(gregisterSupplement& owner, const gstr& value, gregisterSource*& made);
};

// A source that gives its register a first value after the station has loaded. It joins
// the station-wide list when it is made and leaves it when it runs or is destroyed.
class gregisterInitialiser {
public:
    gregisterInitialiser();
    virtual ~gregisterInitialiser();
    gregisterInitialiser(const gregisterInitialiser&) = delete;
    gregisterInitialiser& operator=(const gregisterInitialiser&) = delete;

    // Gives the register its first value; on the executor thread.
    virtual void initialise() = 0;

    // Runs every waiting initialisation, newest first, and empties the list.
    static void runDeferredInitialisations();
    // How many wait.
    static int32_t pendingCount();

private:
    gregisterInitialiser* m_next = nullptr;
    gregisterInitialiser* m_previous = nullptr;
    bool m_listed = false;
};

