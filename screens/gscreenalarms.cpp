// The three lists of screens with unacknowledged alarms, the View Next Alarm cursor, and
// the acknowledgement of a screen's alarms.
#include <algorithm>

#include "foundation/grequest.h"
#include "foundation/gworkqueue.h"
#include "registers/gregister.h"
#include "screens/gblink.h"
#include "screens/gscreen.h"
#include "security/guserrecord.h"

namespace {

// Keeps screens with unacknowledged alarms in three linked lists and moves one shared cursor
// through them as a ring. setAlarmPending links a screen into the list its flags select, or
// unlinks it, and points the cursor at a screen to view first. nextAlarm hands out the screen
// under the cursor and steps on, so repeated calls walk every listed screen. A listed screen is
// unlinked only after the cursor has moved off it. Acknowledging goes to the screen's station if
// it has a connection, otherwise to the work queue.
struct alarmLists {
    gqueue shown;   // IN_MENU and SHOW
    gqueue menu;    // IN_MENU, not SHOW; its mutex guards all three lists and the cursor
    gqueue popup;   // not IN_MENU
    std::atomic<gscreen*> cursor{nullptr};
};

alarmLists& lists() {
    static alarmLists* const instance = new alarmLists;  // outlives every screen
    return *instance;
}

// The cast holds because only the alarm link of a screen is ever queued in these lists.
gscreen* screenOf(gqueueObject* link) { return link ? static_cast<gscreen::alarmLink*>(link)->screen : nullptr; }

gqueue& nextList(gqueue& list) {
    alarmLists& l = lists();
    return &list == &l.shown ? l.menu : &list == &l.menu ? l.popup : l.shown;
}

// Acknowledges every indicator of a screen, on the executor.
class gscreenAcknowledgeRequest : public grequest {
public:
    // Only a reference is kept, so the screen must still exist when the executor runs the request.
    explicit gscreenAcknowledgeRequest(gscreen& screen) : m_screen(screen) {}
    void execute() override {
        for (gindIndicator* i = m_screen.indicators; i; i = i->nextIndicator) i->acknowledge();
    }

private:
    gscreen& m_screen;
};

gscreen* nextAlarm(bool filtered, gscreenConnection* station) {
    alarmLists& l = lists();
    gmutexLock hold(l.menu.mutex, gtimeout::infinite);
    gscreen* first = nullptr;
    for (;;) {
        gscreen* s = l.cursor.load();
        // Meeting the first screen again means the ring has been walked once without a match,
        // which ends a filtered search.
        if (!s || s == first) return nullptr;
        if (!first) first = s;
        // The cursor moves on even past screens the filter rejects. With A of one station and B of
        // another, cursor on A, a search for B's station skips A, returns B and leaves the cursor
        // back on A.
        gscreen::selectNextAlarm();
        if (!filtered || s->connection() == station) return s;
    }
}

}  // namespace

// Under the list mutex: the cursor moves to the next older screen, else to the head of
// the next non-empty list of the cycle, else to the head of its own list.
void gscreen::selectNextAlarm() {
    alarmLists& l = lists();
    gscreen* s = l.cursor.load();
    if (!s) return;
    if (gscreen* older = screenOf(s->alarm.older)) {
        l.cursor.store(older);
        return;
    }
    gqueue& own = *s->alarm.owner;
    gqueue& next = nextList(own);
    gqueue& after = nextList(next);
    // If only the shown and popup lists hold screens, the oldest shown screen leads past the empty
    // menu list to the popup head. With both other lists empty the walk restarts in its own list,
    // so a lone screen leads back to itself.
    gqueue& chosen = next.head ? next : after.head ? after : own;
    l.cursor.store(screenOf(chosen.head));
}

gqueue* gscreen::alarmListFor() const {
    alarmLists& l = lists();
    // Outside the menu the show flag has no influence on the list.
    if (inMenu == 0) return &l.popup;
    return showFlag != 0 ? &l.shown : &l.menu;
}

void gscreen::setAlarmPending(int pending) {
    alarmLists& l = lists();
    gmutexLock hold(l.menu.mutex, gtimeout::infinite);
    if (pending) {
        gqueue* list = alarmListFor();
        // A screen already at the head of its list changes nothing, so a repeated alarm leaves the
        // operator's place in the walk alone.
        if (list->head == &alarm) return;
        alarm.unqueue();
        alarm.queue(*list);
        // The cursor goes to the first non-empty list, not necessarily to the screen that just
        // alarmed: a popup alarm still points it at a shown screen if there is one.
        gqueue* first = l.shown.head ? &l.shown : l.menu.head ? &l.menu : &l.popup;
        l.cursor.store(screenOf(first->head));
        return;
    }
    // One acknowledged indicator is not enough; the screen stays listed while another is still
    // unacknowledged.
    if (!alarm.owner || hasUnacknowledgedAlarm()) return;
    if (l.cursor.load() == this) {
        // This must come before unqueue, because the step reads the link's older neighbour and its
        // owning list.
        selectNextAlarm();
        // Still being here means this was the only listed screen, so the cursor is emptied rather
        // than left on an unlisted one.
        if (l.cursor.load() == this) l.cursor.store(nullptr);
    }
    alarm.unqueue();
}

void gscreen::leaveAlarmList() {
    alarmLists& l = lists();
    gmutexLock hold(l.menu.mutex, gtimeout::infinite);
    if (!alarm.owner) return;
    if (l.cursor.load() == this) {
        selectNextAlarm();
        if (l.cursor.load() == this) l.cursor.store(nullptr);
    }
    alarm.unqueue();
}

void gscreen::leaveAlarmsOfClosedStation() {
    leaveAlarmList();
    for (gindIndicator* i = indicators; i; i = i->nextIndicator) gblink::setBlinking(*i, 0);
}

gscreen* gscreen::nextAlarmScreen() { return nextAlarm(false, nullptr); }
gscreen* gscreen::nextAlarmScreenOf(gscreenConnection* station) { return nextAlarm(true, station); }
int gscreen::hasNextAlarm() { return lists().cursor.load() ? 1 : 0; }

int gscreen::hasAlarm() {
    for (gindIndicator* i = indicators; i; i = i->nextIndicator) {
        if (i->hasAlarm()) return 1;
    }
    return 0;
}

int gscreen::hasUnacknowledgedAlarm() {
    for (gindIndicator* i = indicators; i; i = i->nextIndicator) {
        if (i->hasUnacknowledgedAlarm()) return 1;
    }
    return 0;
}

// A bound acknowledge control allows the command even when no indicator is waiting.
int gscreen::canAcknowledge() { return ackControl.isBound() ? 1 : hasUnacknowledgedAlarm(); }

void gscreen::acknowledge() {
    const guserLevels user = guserLevels::of(userRecord());
    if (!user.may(gclearanceLevels::acknowledge)) return;
    if (m_connection) {
        // For a connected screen only the name is sent; neither the local indicators nor the
        // acknowledge control's program is touched here.
        m_connection->sendAcknowledge(name);
        return;
    }
    postAcknowledgement();
    if (!ackControl.isBound()) return;
    if (gscreenPrograms* programs = gscreenServices::installed().programs) {
        programs->startProgram(ackControl.program, ackControl.inlineBlock.get(), 0);
    }
}

void gscreen::postAcknowledgement() { gworkQueue::instance().post(new gscreenAcknowledgeRequest(*this)); }

void gscreen::updateControlsForUser() {
    gscreenWindow* window = m_window.window();
    // Redrawing is held back while the buttons change, then the whole screen is painted once.
    if (window) window->setRedraw(false);
    const guserLevels user = guserLevels::of(userRecord());
    for (gindControl* c = controls; c; c = c->nextControl) {
        if (c->button) c->button->setVisible(c->canOperate(user) != 0);
    }
    if (window) window->setRedraw(true);
    // The rectangle is relative to the window, so the bounds are shifted to start at 0, 0.
    m_window.redrawRect(grect(0, 0, bounds.x2 - bounds.x1, bounds.y2 - bounds.y1));
}

void gscreen::collectContextRegisters(int32_t x, int32_t y) {
    // Clearing first leaves a screen that is not local with an empty list instead of the previous
    // click's registers.
    contextRegisters.clear();
    if (!isLocal()) return;
    for (gindObject* o = firstObject; o; o = o->nextObject) {
        if (!o->bounds.contains(x, y)) continue;
        uint32_t bits = 0;
        gregister* reg = o->getContextRegister(bits);
        if (!reg || bits == 0) continue;
        // Each register gets one entry. Two objects under the point that give the same register
        // bits 1 and 4 leave a single entry with bits 5.
        auto found = std::find_if(contextRegisters.rbegin(), contextRegisters.rend(),
                                  [reg](const contextEntry& e) { return e.reg == reg; });
        if (found == contextRegisters.rend()) {
            contextRegisters.push_back({reg, 0});
            contextRegisters.back().bits |= bits;
        } else {
            found->bits |= bits;
        }
    }
}
