// What a screen asks of the window that shows it, and of the rest of the program. The
// windows live in the user-interface layer; the screen model only sees these interfaces.
// Only the GUI thread calls a window, except postDirtyRects, which any thread may call.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "foundation/grect.h"
#include "foundation/gservices.h"

class gbitmapHashtable;
class gdatabaseObject;
class gindControl;
class gobjectTable;
class gqueue;
class gscreen;
class gstationObject;
class gstr;
class guserRecord;

// The ResizeWindow preference: 1 when a screen window that is not maximised is sized to
// fit the screen it changes to. Read at each change of screen.
extern std::atomic<int> gresizeWindow;

// Rectangles of a screen that need repainting, inclusive and relative to the screen's
// origin. A posted list belongs to whoever holds the pointer: the flushing thread, then
// the event that carries it to the window (a window that goes first frees it with its
// pending events).
struct gdirtyRectList {
    std::vector<grect> rects;
};

// The child window of a control (its button).
class gcontrolButton {
public:
    virtual ~gcontrolButton() = default;
    virtual void setVisible(bool visible) = 0;
};

class gscreenWindow {
public:
    virtual ~gscreenWindow() = default;
    // Hands the list to the window's thread; the window repaints its rectangles there.
    virtual void postDirtyRects(std::unique_ptr<gdirtyRectList> list) = 0;
    // Repaints the rectangle (window coordinates, right and bottom exclusive) soon.
    virtual void redrawArea(int32_t left, int32_t top, int32_t right, int32_t bottom) = 0;
    virtual void redrawWhole() = 0;
    virtual void setVisible(bool visible) = 0;
    // Stops (false) and resumes (true) repainting while many children change.
    virtual void setRedraw(bool on) = 0;
    // Whether the window is a screen view (a tab of the main window) rather than a popup.
    virtual bool isScreenView() const = 0;
    // Restores the window when minimised and brings it to the front.
    virtual void activate() = 0;
    // A button child for the control over the window rectangle (right and bottom
    // exclusive), shown or not.
    virtual std::unique_ptr<gcontrolButton> createButton(gindControl& control, int32_t left, int32_t top,
                                                         int32_t right, int32_t bottom, bool visible) = 0;
};

// A screen's reference to the window that shows it, with the point of the screen (origin
// relative) that lies at the window's top-left. The pointer is set and cleared on the GUI
// thread and read by threads that post dirty rectangles, under a lock of its own that
// nothing else is taken under.
class gwindowRef {
public:
    void set(gscreenWindow* window, int32_t originX, int32_t originY);
    void clear() { set(nullptr, 0, 0); }
    gscreenWindow* window() const;
    int32_t originX() const { return m_originX; }
    int32_t originY() const { return m_originY; }

    // Posts the list to the window; 0 (the list freed) when there is no window.
    int post(std::unique_ptr<gdirtyRectList> list);
    // GUI thread: repaints an origin-relative inclusive rectangle.
    void redrawRect(const grect& r);
    void redrawWhole();
    void show(bool visible);

private:
    mutable std::mutex m_lock;
    gscreenWindow* m_window = nullptr;
    int32_t m_originX = 0;
    int32_t m_originY = 0;
};

// The remote station a received screen belongs to, as the screens use it.
class gscreenConnection {
public:
    virtual ~gscreenConnection() = default;
    // The record of what this computer holds at the remote station.
    virtual guserRecord& userRecord() = 0;
    // Asks the serving computer to acknowledge the screen's alarms (nothing while the
    // connection is not up).
    virtual void sendAcknowledge(const gstr& screenName) = 0;
    // The remote station's pictures, registers and screens.
    virtual gbitmapHashtable& images() = 0;
    virtual gobjectTable& registers() = 0;
    virtual gobjectTable& screens() = 0;
    // The connection's mutex, held while its state is read and its tables are searched.
    virtual std::recursive_mutex& connectionMutex() = 0;
    // Whether the connection is up (its state 0); the caller holds the mutex.
    virtual bool isConnected() = 0;
    // Asks the serving computer to run the program of its PROGRAM control (nothing while
    // the connection is not up). controlId is the integer id; oldControlId the four-byte
    // form older peers use. 1 when the request went out.
    virtual int sendRunRequest(int32_t requestId, int32_t controlId, const gstr& oldControlId) = 0;
    // The numbered queue of the received program controls.
    virtual gqueue& remotePrograms() = 0;
    // The station transfer's count of names used before their definition (a SCREEN
    // switch's target, an indicator's register): a reader that defines a named object
    // counts it down first, as gscreenReceiveItem does, and the transfer fails when the count
    // ends above 0.
    virtual int32_t& undefinedNames() = 0;
    // One object or control of a screen has arrived: the transfer's progress.
    virtual void itemReceived() = 0;
};

// What the screens need from the application and the scripting side.
class gscreenShell {
public:
    virtual ~gscreenShell() = default;
    // Opens the screen as a document in the main window, visible.
    virtual void openInMdi(gscreen& screen) = 0;
    // Runs the screen in a modal popup window; answers the screen chosen in it to show
    // next, or null.
    virtual gscreen* runModal(gscreen& screen) = 0;
    // Plays the alarm sound (the speaker sequence when the user chose it).
    virtual void playAlarmSound() = 0;
};

class gscreenPrograms {
public:
    virtual ~gscreenPrograms() = default;
    // Starts a program reference element (a station PROGRAM, or an inline block) as an
    // event task with a start delay in milliseconds, unless tasks may not start now.
    virtual void startProgram(gdatabaseObject* program, gstationObject* inlineBlock, uint32_t delayMs) = 0;
    // Starts a control's program; ended is called, from the program's thread, when it has
    // ended. 0 (and ended never called) when tasks may not start now.
    virtual int startControlProgram(gdatabaseObject* program, gstationObject* inlineBlock,
                                    std::function<void()> ended) = 0;
    // Whether the program (a station PROGRAM or an inline block) has SHOW_ALWAYS, which
    // lets everyone run it.
    virtual int showsAlways(gdatabaseObject* program, gstationObject* inlineBlock) = 0;
};

// The remote stations by name, as NETWORK controls find them.
class gscreenStations {
public:
    virtual ~gscreenStations() = default;
    // The connection of the remote station of that name, or null.
    virtual gscreenConnection* find(const gstr& name) = 0;
};

struct gscreenServices {
    // Optional: without a shell no screen is shown and no alarm sounds.
    gscreenShell* shell = nullptr;
    // Optional: without it ACK_CONTROL and PROGRAM controls start nothing.
    gscreenPrograms* programs = nullptr;
    // Optional: without it every NETWORK control names a station that does not exist.
    gscreenStations* stations = nullptr;

    static void install(const gscreenServices& services);
    static gscreenServices installed();
    // Every screen service is optional: nothing to name.
    void listMissing(gmissingServices&) const {}
};
