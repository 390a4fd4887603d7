// The bases of everything a screen holds: gindObject (a drawn object), gindIndicator (a
// drawn object that shows a register), gindControl (an operable control) and
// gindObjectInfo (the look of one state of an indicator's shape), with the USER_LEVEL
// setting they share and the tests of what the signed-on user may see and operate.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "foundation/gqueue.h"
#include "foundation/grect.h"
#include "foundation/gstr.h"
#include "registers/gregisterhooks.h"
#include "security/gclearancelevels.h"
#include "screens/gscreenwindow.h"
#include "station/gstationobject.h"

class gdc;
class gindFillStyle;
class gindLineStyle;
class gindStyleInfo;
class gindTextInfo;
class gimage;
class gregister;
class gscreen;
class gstream;
class guserRecord;
class ganalogSupplement;

// What a user record allows, read once under its lock for a whole drawing pass.
struct guserLevels {
    int32_t level = 0;
    int32_t clearances[gclearanceLevels::count] = {};

    static guserLevels of(guserRecord& record);
    // Whether this user may take `action` (a gclearanceLevels index).
    bool may(int action) const { return gclearanceReached(level, clearances[action]); }
};

// A rectangle value of four integers, all of the value, kept as given: 0, 3 (not exactly
// four integers) or 4 (r was set already).
int gparseRect(const gstr& value, grect& r);
// The same, stored with its corners ordered (BOUNDS of drawn objects and indicators).
int gparseBounds(const gstr& value, grect& r);
// The rectangle with left <= right and top <= bottom.
grect gnormalisedRect(const grect& r);

// USER_LEVEL and what it requires.
struct gindUserLevel {
    enum : int32_t { notGiven = 0, privileged = 5 };

    // 0, 3 (not one of the words) or 4 (given before).
    int parse(const gstr& value);
    // The level a user must hold: 0 when not given, the clearance of the action for a
    // privileged action, else the level itself.
    int32_t required(const guserLevels& user) const;
    void write(gstream& stream) const;
    // A privilege index outside the clearance table is the stream's protocol error.
    void read(gstream& stream);

    int32_t level = notGiven;
    int32_t privilege = 0;
};

// Register commands an indicator offers in the context menu.
namespace gcontextCommand {
constexpr uint32_t calibrate = 0x1;
constexpr uint32_t setLimits = 0x2;
constexpr uint32_t setDelay = 0x4;
constexpr uint32_t mask = 0x8;
constexpr uint32_t setTitle = 0x10;
}  // namespace gcontextCommand

class gindObject : public gstationObject {
public:
    explicit gindObject(gscreen* owner) noexcept : screen(owner) {}

    int parseKeyword(int id, const gstr& value) override;

    // 0 keeps the object from being drawn.
    virtual int isActive() { return 1; }
    virtual void draw(gdc& dc) = 0;
    // The object's stream state: each class writes its type byte and then its fields.
    virtual void transmit(gstream& stream) { transmitState(stream); }
    virtual void receive(gstream& stream) { receiveState(stream); }
    virtual int isTransmitted() { return 1; }
    // The register under the object and the commands that apply to it, or null.
    virtual gregister* getContextRegister(uint32_t& bits) {
        bits = 0;
        return nullptr;
    }
    // Looks the object's pictures up again after the image library changed.
    virtual void reloadImages() {}
    virtual class gindIndicator* asIndicator() { return nullptr; }

    // Draws when the user's level reaches the required one, the object is active and its
    // bounds meet the repaint region.
    void drawIfVisible(gdc& dc, const guserLevels& user);
    int isFace() const { return face; }

    void transmitState(gstream& stream) const;
    void receiveState(gstream& stream);

    gindObject* nextObject = nullptr;
    gindUserLevel userLevel;
    int32_t face = 0;
    gscreen* screen;
    grect bounds;
};

// An object bound to a register: it sits in the register's listener list, in the blink
// list while it blinks, and in its screen's indicator list.
class gindIndicator : public gindObject, public gregisterListener {
public:
    explicit gindIndicator(gscreen* owner);
    ~gindIndicator() override;

    gindIndicator* asIndicator() override { return this; }

    virtual void acknowledge() = 0;
    virtual int hasAlarm() = 0;
    virtual int hasUnacknowledgedAlarm() = 0;
    virtual void registerDataChanged() = 0;
    virtual void rangeChanged(ganalogSupplement&, double, double) {}
    virtual void rangeReset(ganalogSupplement&) {}
    // Adds the bounds to the screen's dirty rectangles; changed is 1 from a register
    // change, 0 from the blink thread.
    virtual void invalidate(int changed);

    // The register's calls.
    void stateChanged(int argument) override { invalidate(argument); }
    void refresh() override { registerDataChanged(); }
    void setBlinking(int on) override;
    void setAlarmPending(int pending) override;

    // Links the listener node into the register (at the front); the node leaves it when
    // the indicator goes.
    void listenTo(gregister& reg);

    // The blink list's link back to its indicator.
    struct blinkLink : gqueueObject {
        gindIndicator* indicator = nullptr;
    };

    gregisterListenerNode listenerNode;
    blinkLink blink;
    gindIndicator* nextIndicator = nullptr;

private:
    gregister* m_listened = nullptr;
};

class gindControl : public gstationObject {
public:
    explicit gindControl(gscreen* owner) noexcept : screen(owner) {}
    ~gindControl() override;

    int parseKeyword(int id, const gstr& value) override;
    void end() override;
    int validate() override;

    // 1 when the user may operate the control.
    virtual int canOperate(const guserLevels& user);
    // The press, in two halves: while the button still shows pushed, and after it.
    virtual void press() {}
    virtual void activate() {}
    virtual void transmit(gstream& stream) { transmitState(stream); }
    virtual void receive(gstream& stream) { receiveState(stream); }
    virtual int isTransmitted() { return 1; }

    int isRunning() const { return running.load(); }

    void transmitState(gstream& stream) const;
    void receiveState(gstream& stream);

    std::unique_ptr<gcontrolButton> button;
    gscreen* screen;
    grect bounds;
    int32_t screenColor = -1;
    gstr caption;
    class gindObject* faceObject = nullptr;
    gindUserLevel userLevel;
    gindControl* nextControl = nullptr;
    std::atomic<int32_t> running{0};
};

// The look of one state of an indicator's shape. The getters of the base are never
// reached by a well-built shape: they throw.
class gindObjectInfo : public gstationObject {
public:
    virtual const gindLineStyle& getLineInfo();
    virtual const gindStyleInfo& getFillInfo();
    virtual const gimage* getBitmap(grect& imageRect);
    // A copy: the text changes on the thread that renames the register.
    virtual gstr getText();
    virtual const gindTextInfo& getTextInfo();
    virtual void transmit(gstream&) {}
    virtual void receive(gstream&, gscreenConnection*) {}
    // Looks the picture up again in the library of that station (the local one when null).
    virtual int reloadImage(gscreenConnection*) { return 0; }
    virtual int updateText(gregister&) { return 0; }
};
