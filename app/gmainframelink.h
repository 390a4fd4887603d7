// The main window as other threads reach it. The main window registers itself here once
// it is built and unregisters itself first thing when it shuts down; between the two,
// every thread may post it work. Registration, unregistration and every post happen under
// the main-frame lock (gmainFrameLock, the lock of the main window's other services), so a poster that sees a window posts to one that has not begun to shut
// down, and a poster that sees none frees its payload itself at once.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "app/controls/glogline.h"
#include "foundation/gstr.h"

class QString;
class QWidget;

// What the main window offers to the posts of other threads. Its members run in the GUI
// thread only.
class gmainFrameReceiver {
public:
    virtual ~gmainFrameReceiver() = default;
    // The window that owns the boxes and dialogs shown for other threads.
    virtual QWidget* window() = 0;
    // Adds one line of the event log (its full length, NUL bytes included) to the log
    // window in the colour of its kind (0 to 13).
    virtual void addLogLine(const gstr& line, int kind) = 0;
    // Adds the lines that came while the window's thread was busy, oldest first: a window
    // that draws them takes them all at once.
    virtual void addLogLines(const std::vector<glogLine>& lines) {
        for (const glogLine& line : lines) addLogLine(line.text, line.kind);
    }
    // Shows a lasting text in the status bar; an empty text takes it away. A receiver
    // without a status bar ignores it.
    virtual void showStatusText(const QString& text) { (void)text; }
    // Runs a step that shows a box for another thread: at once, unless the window's thread
    // waits in a loop of its own for a station's open or close to end; then once it has ended.
    // A box opened inside such a wait holds the wait until someone answers it: a station that
    // could run would stay unopened while nobody is at the screen.
    virtual void whenNoOpenOrCloseWaits(std::function<void()> step) { step(); }
};

// Work for the main window, run in the GUI thread while the window is registered; when it
// is not (any more), the work is destroyed unrun, which frees what it holds.
class gmainFrameTask {
public:
    virtual ~gmainFrameTask() = default;
    virtual void run(gmainFrameReceiver& frame) = 0;
};

template <class F>
class gmainFrameFunctionTask final : public gmainFrameTask {
public:
    explicit gmainFrameFunctionTask(F f) : m_f(std::move(f)) {}
    void run(gmainFrameReceiver& frame) override { m_f(frame); }

private:
    F m_f;
};

template <class F>
std::unique_ptr<gmainFrameTask> makeMainFrameTask(F f) {
    return std::make_unique<gmainFrameFunctionTask<F>>(std::move(f));
}

// The registered window or null; the lock is held only around the look, never while the
// user answers, and the window's own handlers never take it.
gmainFrameReceiver* getMainFrameReceiver();
// The registered window's widget (the owner of boxes and dialogs shown for other
// threads), or null.
QWidget* mainWindowWidget();
// Registers the window (null unregisters it), under the main-frame lock.
void setMainFrameReceiver(gmainFrameReceiver* frame);

// Posts work to the registered window; false when there is none, and the work is then
// destroyed before the call returns.
bool postToMainFrame(std::unique_ptr<gmainFrameTask> task);
