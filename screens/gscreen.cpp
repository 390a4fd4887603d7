#include "screens/gscreen.h"

#include <algorithm>
#include <cstdint>

#include "foundation/gfoundationservices.h"
#include "foundation/gworkqueue.h"
#include "screens/gdc.h"
#include "screens/gindbitmap.h"
#include "security/gsignonsession.h"
#include "station/gbitmaphashtable.h"
#include "security/guserrecord.h"
#include "station/gkeyword.h"
#include "station/gobjectkind.h"
#include "station/gstationservices.h"
#include "station/gstationstartup.h"

std::atomic<int> gresizeWindow{1};

namespace {

gdatabaseObject* makeScreen() { return new gscreen; }
gdatabaseObject* makeImage() { return new gstationImage; }

std::atomic<gscreenShell*> g_shell{nullptr};

// A coordinate moved by an offset, held to the 32-bit range: a remote station's screen may
// place its bounds and objects anywhere in it.
int32_t shifted(int32_t coordinate, int64_t by) {
    const int64_t value = int64_t{coordinate} + by;
    return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}
std::atomic<gscreenPrograms*> g_programs{nullptr};
std::atomic<gscreenStations*> g_stations{nullptr};

}  // namespace

// --- services and the window reference

void gscreenServices::install(const gscreenServices& services) {
    g_shell.store(services.shell);
    g_programs.store(services.programs);
    g_stations.store(services.stations);
}

gscreenServices gscreenServices::installed() { return {g_shell.load(), g_programs.load(), g_stations.load()}; }

void gwindowRef::set(gscreenWindow* window, int32_t originX, int32_t originY) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_window = window;
    m_originX = originX;
    m_originY = originY;
}

gscreenWindow* gwindowRef::window() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_window;
}

int gwindowRef::post(std::unique_ptr<gdirtyRectList> list) {
    // Held across the post, so that a window cannot be detached and go in between.
    std::lock_guard<std::mutex> hold(m_lock);
    if (!m_window) return 0;
    m_window->postDirtyRects(std::move(list));
    return 1;
}

void gwindowRef::redrawRect(const grect& r) {
    gscreenWindow* w = window();
    if (!w) return;
    const int32_t left = std::min(r.x1, r.x2) - m_originX, right = std::max(r.x1, r.x2) - m_originX;
    const int32_t top = std::min(r.y1, r.y2) - m_originY, bottom = std::max(r.y1, r.y2) - m_originY;
    w->redrawArea(left, top, right + 1, bottom + 1);
}

void gwindowRef::redrawWhole() {
    if (gscreenWindow* w = window()) w->redrawWhole();
}

void gwindowRef::show(bool visible) {
    if (gscreenWindow* w = window()) w->setVisible(visible);
}

// --- the screen

gobjectTable& localScreenTable() { return gobjectKind::screen().table; }

gscreen::gscreen() { alarm.screen = this; }

gscreen::~gscreen() {
    // Out of the alarm lists first (moving the cursor on), then the objects.
    leaveAlarmList();
    while (controls) {
        gindControl* next = controls->nextControl;
        delete controls;
        controls = next;
    }
    while (firstObject) {
        gindObject* next = firstObject->nextObject;
        delete firstObject;
        firstObject = next;
    }
}

gobjectKind* gscreen::getKind() const { return &gobjectKind::screen(); }

int gscreen::parseKeyword(int id, const gstr& value) {
    const bool inGroup = groupDepth > 0;
    switch (id) {
    case keywordControl:
    case keywordControl2: {
        if (inGroup && id == keywordControl) break;
        int kind = -1;
        if (gparseKeywordId(value.c_str(), kind) != 1) return badValue;
        gindControl* control = gscreenMakeControl(*this, kind);
        if (!control) return badValue;
        if (id == keywordControl2 && lastObject) {
            control->faceObject = lastObject;
            lastObject->face = 1;
        }
        control->nextControl = controls;
        controls = control;
        child = control;
        return accepted;
    }
    case keywordEnd:
        if (!inGroup) break;
        if (value.length() != 0) return badValue;
        --groupDepth;
        return accepted;
    case keywordGrid:
        return accepted;
    case keywordGroup:
        if (value.length() != 0) return badValue;
        ++groupDepth;
        return accepted;
    case keywordInMenu:
        return readBooleanKeyword(value, inMenu, keywordYes, keywordNo);
    case keywordLocal:
        return readBooleanKeyword(value, localFlag, keywordYes, keywordNo);
    case keywordShow:
        return readBooleanKeyword(value, showFlag, keywordYes, keywordNo);
    default:
        break;
    }
    if (!inGroup) {
        switch (id) {
        case keywordAckControl: {
            gstr name;
            const char* after = nullptr;
            if (value.length() == 0) return ackControl.openInline(*this);
            if (name.readToken(value.c_str(), &after, 0) != 1) return badValue;
            return ackControl.bindByName(value);
        }
        case keywordBackground: {
            if (background.set) return givenTwice;
            gcolor colour;
            if (colour.parse(value.c_str(), nullptr) != 1) return badValue;
            background = colour;
            background.set = 1;
            return accepted;
        }
        case keywordBounds: return gparseRect(value, bounds);
        default:
            break;
        }
    }
    int result = createObject(id, value);
    if (result != unknownKeyword) return result;
    return gdatabaseObject::parseKeyword(id, value);
}

int gscreen::createObject(int id, const gstr& value) {
    int result = unknownKeyword;
    gindObject* object = gscreenMakeObject(*this, id, value, result);
    if (!object) return result;
    if (gindIndicator* indicator = object->asIndicator()) addIndicator(indicator);
    addObject(object);
    child = object;
    return accepted;
}

void gscreen::addObject(gindObject* object) {
    object->nextObject = nullptr;
    if (lastObject) {
        lastObject->nextObject = object;
    } else {
        firstObject = object;
    }
    lastObject = object;
}

void gscreen::addIndicator(gindIndicator* indicator) {
    indicator->nextIndicator = indicators;
    indicators = indicator;
}

void gscreen::end() {
    gdatabaseObject::end();
    if (showFlag == -1) showFlag = 0;
    if (localFlag == -1) localFlag = 0;
    sortControls();
}

int gscreen::validate() { return groupDepth == 0 && !bounds.isEmpty() ? 1 : 0; }

void gscreen::insertControl(gindControl* control) {
    gindControl** at = &controls;
    while (*at) {
        const grect& b = (*at)->bounds;
        if (b.y1 > control->bounds.y1 || (b.y1 == control->bounds.y1 && b.x1 > control->bounds.x1)) break;
        at = &(*at)->nextControl;
    }
    control->nextControl = *at;
    *at = control;
}

void gscreen::sortControls() {
    gindControl* list = controls;
    controls = nullptr;
    while (list) {
        gindControl* next = list->nextControl;
        insertControl(list);
        list = next;
    }
}

guserRecord& gscreen::userRecord() const { return m_connection ? m_connection->userRecord() : gsecuritySession().current; }

void gscreen::setConnection(gscreenConnection* connection) { m_connection = connection; }

// --- showing

void gscreen::show() {
    gscreenShell* shell = g_shell.load();
    if (!shell) return;
    gscreen* screen = this;
    while (screen) {
        if (screen->inMenu != 0) {
            screen->openInMdi();
            return;
        }
        if (screen->m_window.window()) return;
        screen = shell->runModal(*screen);
    }
}

void gscreen::openInMdi() {
    gscreenShell* shell = g_shell.load();
    gscreenWindow* window = m_window.window();
    if (!window) {
        if (shell) shell->openInMdi(*this);
    } else if (window->isScreenView()) {
        window->activate();
    }
}

void gscreen::attachWindow(gscreenWindow* window, int32_t originX, int32_t originY) {
    m_window.set(window, originX, originY);
    if (!window) return;
    const guserLevels user = guserLevels::of(userRecord());
    const int64_t dx = -int64_t{bounds.x1} - originX, dy = -int64_t{bounds.y1} - originY;
    for (gindControl* c = controls; c; c = c->nextControl) {
        const int32_t left = shifted(std::min(c->bounds.x1, c->bounds.x2), dx);
        const int32_t top = shifted(std::min(c->bounds.y1, c->bounds.y2), dy);
        const int32_t right = shifted(std::max(c->bounds.x1, c->bounds.x2), dx + 1);
        const int32_t bottom = shifted(std::max(c->bounds.y1, c->bounds.y2), dy + 1);
        c->button = window->createButton(*c, left, top, right, bottom, c->canOperate(user) != 0);
    }
}

void gscreen::detachWindow() {
    m_window.clear();
    for (gindControl* c = controls; c; c = c->nextControl) c->button.reset();
}

// --- drawing

void gscreen::drawObjects(gdc& dc, gindObject* start) {
    const guserLevels user = guserLevels::of(userRecord());
    for (gindObject* o = start ? start->nextObject : firstObject; o; o = o->nextObject) o->drawIfVisible(dc, user);
}

void gscreen::renderControlBackgrounds(gdc& dc) {
    const guserLevels user = guserLevels::of(userRecord());
    for (gindControl* c = controls; c; c = c->nextControl) {
        if (!c->faceObject && c->canOperate(user)) dc.fillBackground(c->bounds, c->screenColor, background);
    }
    for (gindObject* o = firstObject; o; o = o->nextObject) {
        o->drawIfVisible(dc, user);
        if (!o->isFace()) continue;
        for (gindControl* c = controls; c; c = c->nextControl) {
            if (c->faceObject == o && c->canOperate(user)) dc.fillBackground(c->bounds, c->screenColor, background);
        }
    }
}

void gscreen::renderControlButtons(gdc& dc) {
    const guserLevels user = guserLevels::of(userRecord());
    for (gindControl* c = controls; c; c = c->nextControl) {
        if (c->canOperate(user)) dc.drawButton(c->bounds, c->caption);
    }
}

void gscreen::reloadImages() {
    for (gindObject* o = firstObject; o; o = o->nextObject) o->reloadImages();
}

// --- dirty rectangles

void gscreen::addDirtyRect(const grect& r) {
    const int64_t dx = -int64_t{bounds.x1}, dy = -int64_t{bounds.y1};
    const grect moved(shifted(std::min(r.x1, r.x2), dx), shifted(std::min(r.y1, r.y2), dy),
                      shifted(std::max(r.x1, r.x2), dx), shifted(std::max(r.y1, r.y2), dy));
    {
        std::lock_guard<std::mutex> hold(m_dirtyLock);
        if (!m_dirty) m_dirty = std::make_unique<gdirtyRectList>();
        m_dirty->rects.push_back(moved);
    }
    // Set after the rectangle is in: a flush that finds the mark clear may leave it for the next.
    s_rectsWaiting.store(true, std::memory_order_release);
}

void gscreen::flushOwnDirtyRects() {
    std::unique_ptr<gdirtyRectList> list;
    {
        std::lock_guard<std::mutex> hold(m_dirtyLock);
        if (!m_dirty || m_dirty->rects.empty()) return;
        list = std::move(m_dirty);
    }
    m_window.post(std::move(list));
}

void gscreen::flushDirtyRects() {
    // The executor calls this after every work item: without a rectangle added since the
    // last flush it walks no screen and takes no screen's lock.
    if (!s_rectsWaiting.exchange(false, std::memory_order_acq_rel)) return;
    jhashIterator it(&localScreenTable());
    gscreen* screen = nullptr;
    while (it.get(screen)) screen->flushOwnDirtyRects();
}

// --- installation

void gscreenInstallKinds() {
    gobjectKind::screen().setFactory(makeScreen);
    gobjectKind::image().setFactory(makeImage);
    // What the screens offer the foundation and the station layer: the flush of their
    // redrawn rectangles, the look-up of their pictures, and their steps of a start-up.
    gfoundationServices foundation = gfoundationServices::installed();
    foundation.screenFlush = &gscreen::flushDirtyRects;
    gfoundationServices::install(foundation);
    gstationServices station = gstationServices::installed();
    station.lookUpPicturesAgain = &gscreenLookUpPicturesAgain;
    gstationServices::install(station);
    gstationHooks hooks = gstationHooks::installed();
    hooks.resolveScreenPictures = &gscreenLookUpPicturesAgain;
    hooks.showScreen = [](gdatabaseObject& object) {
        gscreen& screen = static_cast<gscreen&>(object);
        if (screen.showFlag == 1) screen.show();
    };
    gstationHooks::install(hooks);
}
