// gcaptureChannel: the link between the threads that record a port's traffic and the one
// data capture window that may show it. Producers hand over blocks of display lines and
// never touch the window; the channel queues them to the window, or drops them when no
// window is attached or the window is already 10 blocks behind, so a slow window loses
// lines instead of holding up the port. No producer waits for the window's thread beyond a
// bound: a post takes the window mutex for a short bound only (and drops its block past
// it), and the port's own close of the window waits a bound for it to go.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "foundation/gevent.h"
#include "foundation/gmutex.h"
#include "foundation/gstr.h"

// The kinds of a capture line's segments; the window draws each in a colour of its own.
struct gcaptureKind {
    enum : int32_t {
        header = 0,      // the time of day, " - " and, on some lines, the title
        title = 1,       // what was sent or received
        unmatched = 2,   // received bytes that no element of a reply matched
        sent = 3,        // sent bytes
        matched = 4,     // matched bytes without data
        data = 5,        // matched data
        errorBytes = 6,  // matched bytes of an error
    };
};

// One display line of the capture window: text segments, each drawn in the colour of
// its kind (gcaptureKind).
struct gcaptureLine {
    std::vector<gstr> segments;
    std::vector<int32_t> kinds;
    int32_t selected = 0;
    int32_t length = 0;  // characters of all segments

    // Adds a segment at the end; the text is moved in.
    void append(gstr&& text, int32_t kind);
    void append(const char* text, int32_t kind) { append(gstr(text), kind); }
    // The line's text, segment after segment.
    void appendTo(gstr& out) const;
};

// The lines that one record hands over together.
using gcaptureBlock = std::vector<gcaptureLine>;

// The window side, implemented by the capture view. Both calls only queue work for the
// window's own thread and return at once: they are made with the channel's window mutex
// held, from port and control threads.
class gcaptureWindow {
public:
    virtual ~gcaptureWindow() = default;
    // Queues a block of lines for the window; the window owns it from now on and calls
    // gcaptureChannel::messageTaken when it takes it.
    virtual void postCapture(std::unique_ptr<gcaptureBlock> lines, int32_t count) = 0;
    // Asks the window's frame to close.
    virtual void postClose() = 0;
    // Whether the calling thread is the window's own: a close asked there cannot wait for
    // the window's thread, so the window is closed at once (closeNow) instead.
    virtual bool onWindowThread() const = 0;
    // Closes the window on its own thread; it detaches before this returns.
    virtual void closeNow() = 0;
};

class gcaptureChannel {
public:
    static constexpr int32_t maxPending = 10;
    // How long a post waits for the window mutex (held by the other side only across
    // calls that return at once) before it drops its block.
    static constexpr uint32_t postLockMs = 100;
    // How long a close waits for the window to go, unless its caller gives its own bound:
    // the window's thread may be busy, and a closer (a port's thread as it ends) never
    // waits for it without end.
    static constexpr uint32_t closeWaitMs = 2000;

    gcaptureChannel();
    gcaptureChannel(const gcaptureChannel&) = delete;
    gcaptureChannel& operator=(const gcaptureChannel&) = delete;

    // Hands the lines to the attached window, or destroys them when there is none, when
    // it has maxPending blocks not yet taken, or when the window mutex is not had within
    // postLockMs.
    void post(std::unique_ptr<gcaptureBlock> lines, int32_t count);
    // Asks the window attached now to close and waits until it has detached, at most
    // the bound; a window that attaches after the call looked is not waited for. On the
    // window's own thread the window closes at once. True when no window is attached any
    // more (or none was); false past the bound, the window then closing on its own thread
    // later. Only a caller that frees what the window uses (the port's end) asks for no
    // bound (gtimeout::infinite): the window's thread closes it in its next turn.
    bool closeWindow(gtimeout bound = gtimeout(closeWaitMs));
    // Asks the window attached now to close and returns without waiting for it: on the
    // window's own thread it closes at once, elsewhere in that thread's next turn. For a
    // caller that holds a lock the window's thread takes (a sign-on holds the user lock,
    // which the GUI thread takes for its menus): waiting there would wait for ever.
    void askClose();

    // --- the window's side
    // The window attaches when it is first shown.
    void attach(gcaptureWindow* window);
    // The window took one posted block.
    void messageTaken();
    // The window goes: it is detached under the locks, then dropQueued runs (the window
    // frees the blocks still queued for it), then closeWindow's waiters are released.
    void detach(const std::function<void()>& dropQueued);

    // A plain read for the Port Diagnostics dialog.
    gcaptureWindow* window() const { return m_window.load(); }
    // The same test under the window mutex.
    bool hasWindow();
    int32_t pending();

private:
    // Asks the attached window to close, or closes it at once on its own thread; whether
    // there was one left to wait for, and the attach count it had. With a bound, the window
    // mutex is waited for that long: past it nothing is asked, and true is returned with
    // the count unknown (attachedUnknown).
    bool requestClose(uint64_t& attached, gtimeout bound);
    static constexpr uint64_t attachedUnknown = ~uint64_t{0};

    std::atomic<gcaptureWindow*> m_window{nullptr};
    gmutex m_windowMutex;
    // Attaches and detaches are counted under the window mutex; a close waits for the
    // detach of the attach it found, so a close and an attach cannot cross.
    uint64_t m_attached = 0;
    std::mutex m_goneMutex;
    std::condition_variable m_gone;
    uint64_t m_detached = 0;  // under m_goneMutex
    // Posted blocks not yet taken: raised by the posts (under the window mutex), lowered by
    // the window's thread; reset by the detach under the window mutex.
    std::atomic<int32_t> m_pending{0};
};
