// gscreen: a screen of a station — its drawn objects in drawing order, the indicators
// among them, its controls, the window that shows it, its dirty rectangles and its place
// in the lists of screens with unacknowledged alarms. Local screens come from SCREEN
// blocks of the station file; a remote station's screens are bound to its connection.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "foundation/gcolor.h"
#include "foundation/gqueue.h"
#include "foundation/grect.h"
#include "registers/gregisterprogram.h"
#include "screens/gindobject.h"
#include "screens/gscreenwindow.h"
#include "station/gdatabaseobject.h"

class gdc;
class gobjectTable;
class gstream;
class gregister;
class guserRecord;

class gscreen : public gdatabaseObject {
public:
    gscreen();
    ~gscreen() override;

    gobjectKind* getKind() const override;
    int parseKeyword(int id, const gstr& value) override;
    void end() override;
    int validate() override;

    // The object of a screen keyword (0 with the object as the open child; 3 when the
    // value does not suit; 2 for a word that is no object of a screen).
    int createObject(int id, const gstr& value);
    void addObject(gindObject* object);
    void addIndicator(gindIndicator* indicator);
    // Keeps the control list ordered by top, then left (after equal positions).
    void insertControl(gindControl* control);
    void sortControls();

    // --- showing
    // In the main window when IN_MENU is not NO, else in a chain of modal popups.
    void show();
    void openInMdi();
    // The window that shows the screen; it creates the controls' buttons.
    void attachWindow(gscreenWindow* window, int32_t originX, int32_t originY);
    void detachWindow();
    gwindowRef& windowRef() { return m_window; }
    void setConnection(gscreenConnection* connection);
    gscreenConnection* connection() const { return m_connection; }
    bool isLocal() const { return m_connection == nullptr; }
    guserRecord& userRecord() const;

    // --- the screen stream (the screens of a station body, as peers and cache files carry them)
    // The screen as an item of a station body, for the stream's peer version: the item kind,
    // the name, the header, every object and control that is sent. Nothing for a LOCAL screen.
    void transmit(gstream& stream);
    // What follows the name, into a screen already bound to its connection. A byte that names
    // no object, shape or control is the stream's protocol error; what arrived before it stays.
    void receive(gstream& stream);
    // The objects and controls that are sent (whatever the peer's version): 0 for a LOCAL
    // screen.
    int32_t countTransmittedItems();
    // Appends a control at the end of the list, unsorted (received controls keep the sender's
    // order).
    void appendControl(gindControl* control);

    // --- drawing (GUI thread)
    // Every object after start (every object when null) that the user may see.
    void drawObjects(gdc& dc, gindObject* start = nullptr);
    void renderControlBackgrounds(gdc& dc);
    void renderControlButtons(gdc& dc);
    void reloadImages();

    // --- alarms
    void setAlarmPending(int pending);
    int hasAlarm();
    int hasUnacknowledgedAlarm();
    int canAcknowledge();
    // The local operator's acknowledgement: his level decides; a mirrored screen asks its
    // station; a local one is acknowledged and its ACK_CONTROL program started.
    void acknowledge();
    // Queues the acknowledgement of every indicator of this local screen, and nothing more:
    // the caller has checked the level of whoever asked (another computer's user), and no
    // ACK_CONTROL program starts for it.
    void postAcknowledgement();
    void updateControlsForUser();
    void collectContextRegisters(int32_t x, int32_t y);
    // The screen's station has closed, but its objects stay for a thread that has not ended
    // (a control its kill left): the screen leaves the alarm lists and its indicators stop
    // blinking, so that no pane, sound or View Next Alarm tells of a closed station's alarms.
    void leaveAlarmsOfClosedStation();
    // The screen View Next Alarm shows, or null; moves the cursor on. With a station, only
    // that station's screens (null: the local station with any = false).
    static gscreen* nextAlarmScreen();
    static gscreen* nextAlarmScreenOf(gscreenConnection* station);
    static int hasNextAlarm();
    // Moves the cursor on; the caller holds the alarm-list lock.
    static void selectNextAlarm();

    // --- dirty rectangles
    // Appends an inclusive rectangle in screen coordinates (any corner order).
    void addDirtyRect(const grect& r);
    // Moves the list out and posts it to the window (dropped without a window).
    void flushOwnDirtyRects();
    // Every local screen, in table order.
    static void flushDirtyRects();

    struct contextEntry {
        gregister* reg;
        uint32_t bits;
    };

    // The link of the alarm lists, back to its screen.
    struct alarmLink : gqueueObject {
        gscreen* screen = nullptr;
    };

    grect bounds;
    gcolor background;
    int32_t showFlag = -1;
    int32_t inMenu = -1;
    int32_t localFlag = -1;
    gindIndicator* indicators = nullptr;
    gindControl* controls = nullptr;
    gindObject* firstObject = nullptr;
    gindObject* lastObject = nullptr;
    int32_t groupDepth = 0;
    gregisterProgramRef ackControl;
    std::vector<contextEntry> contextRegisters;
    alarmLink alarm;

private:
    gqueue* alarmListFor() const;
    void leaveAlarmList();

    gwindowRef m_window;
    gscreenConnection* m_connection = nullptr;
    std::mutex m_dirtyLock;
    std::unique_ptr<gdirtyRectList> m_dirty;
    // Set when any screen added a rectangle since flushDirtyRects last looked.
    static inline std::atomic<bool> s_rectsWaiting{false};
};

// The local station's screens.
gobjectTable& localScreenTable();

// The item kinds of a station body that the screens read and write.
namespace gstationItem {
constexpr uint8_t screen = 0;
}  // namespace gstationItem

// The station transfer's reader of one screen item, called after its kind byte: reads the
// name, finds the screen of that name in the station's screen table (or makes it), binds it
// to the station and reads the rest into it. A name the station has defined already is the
// stream's protocol error. Names used before their definition are counted in
// station.undefinedNames().
gscreen& gscreenReceiveItem(gstream& stream, gscreenConnection& station);

// Makes the SCREEN and IMAGE kinds available to the loader and joins the screens' steps
// to the station's start-up (look pictures up, show the SHOW screens), to the image
// library (look pictures up again) and to the executor (flush after each item).
void gscreenInstallKinds();

// The objects and controls a screen's keywords make (the factories of the classes).
// Null with result 3 when the value does not suit the keyword, null with result 2 for a
// word that names no object of a screen.
gindObject* gscreenMakeObject(gscreen& screen, int keywordId, const gstr& value, int& result);
gindControl* gscreenMakeControl(gscreen& screen, int kindKeywordId);
// The object of a screen stream's type byte, reading the shape byte of the shape
// indicators; null for a byte that names no object or shape.
gindObject* gscreenMakeObjectByType(gscreen& screen, uint8_t type, gstream& stream);
// The control of a screen stream's control type byte; null for a byte that names none.
gindControl* gscreenMakeControlByType(gscreen& screen, uint8_t type);
