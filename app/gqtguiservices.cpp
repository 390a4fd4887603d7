#include "app/gqtguiservices.h"

#include <QApplication>
#include <QWidget>

#include "app/controls/guitext.h"
#include "app/gfiledialog.h"
#include "app/gguithread.h"
#include "app/gmainframelink.h"
#include "app/gmessagebox.h"
#include "app/controls/clogwindow.h"
#include "foundation/gguiowner.h"

#include <deque>
#include <iterator>
#include <mutex>
#include <utility>
#include <vector>

// The log lines posted and not yet taken. A flood of lines costs the window's thread one
// task and one drawing, never one of each a line: lines past the most a log window ever
// shows would scroll out unseen, so only the newest of them wait (the file has them all).
struct gpendingLogLines {
    static constexpr size_t mostKept = CLogWindow::largestLineLimit;

    std::mutex mutex;
    std::deque<glogLine> lines;
    // A task is on its way that takes every line waiting when it runs.
    bool taskPosted = false;
};

namespace {

// The window's thread takes what waits; a task that never runs (the window gone) lets the
// next line post a task again.
class logLineTake {
public:
    explicit logLineTake(std::shared_ptr<gpendingLogLines> pending) : m_pending(std::move(pending)) {}
    ~logLineTake() {
        if (m_pending) take();
    }
    logLineTake(const logLineTake&) = delete;
    logLineTake& operator=(const logLineTake&) = delete;

    // Once: what a later line waits for belongs to the task it posts.
    std::vector<glogLine> take() {
        const std::shared_ptr<gpendingLogLines> pending = std::move(m_pending);
        std::lock_guard<std::mutex> hold(pending->mutex);
        std::vector<glogLine> taken(std::make_move_iterator(pending->lines.begin()),
                                    std::make_move_iterator(pending->lines.end()));
        pending->lines.clear();
        pending->taskPosted = false;
        return taken;
    }

private:
    std::shared_ptr<gpendingLogLines> m_pending;
};

}  // namespace

gqtGuiServices::gqtGuiServices() : m_logLines(std::make_shared<gpendingLogLines>()) {}

int guiOwnedMessageBox(const gstr& text, const gstr& caption, uint32_t type, const std::shared_ptr<gguiOwner>& owner) {
    // A message may name a file (one that could not be opened, the help file).
    const QString qtext = gui::withFileNames(text);
    const QString qcaption = caption.isNull() ? applicationCaption() : gui::latin1(caption);
    // A box that a window of the GUI thread raises belongs to the window on top, the dialog
    // that asks (stacked over it, never left behind the main window); another thread's box
    // belongs to the main window, which outlives any dialog that happens to be open.
    const bool raisedByWindow = gguiThread::isGuiThread();
    return gguiThread::call(
        [qtext, qcaption, type, raisedByWindow](gguiCall& call) {
            QWidget* modal = raisedByWindow ? QApplication::activeModalWidget() : nullptr;
            return runMessageBox(&call, modal != nullptr ? modal : mainWindowWidget(), qtext, qcaption, type);
        },
        owner, cancellingAnswer(type));
}

int gqtGuiServices::messageBox(const gstr& text, uint32_t type) {
    return guiOwnedMessageBox(text, gstr(), type, nullptr);
}

void gqtGuiServices::postMessageBox(const gstr& text, uint32_t type) {
    // The text is copied in the calling thread; the box has no owner to wait for it.
    postToMainFrame(makeMainFrameTask([text = gui::withFileNames(text), type](gmainFrameReceiver& frame) {
        frame.whenNoOpenOrCloseWaits([text, type] {
            // The window may have gone meanwhile (the end): the box then goes unshown.
            if (QWidget* owner = mainWindowWidget()) runMessageBox(nullptr, owner, text, applicationCaption(), type);
        });
    }));
}

void gqtGuiServices::postLogLine(const gstr& line, int colour) {
    {
        std::lock_guard<std::mutex> hold(m_logLines->mutex);
        std::deque<glogLine>& lines = m_logLines->lines;
        if (lines.size() == gpendingLogLines::mostKept) lines.pop_front();
        lines.push_back(glogLine{gstr(line.data(), line.length()), colour});
        if (std::exchange(m_logLines->taskPosted, true)) return;
    }
    // Unrun (no window), the task's end frees the lines that waited.
    postToMainFrame(makeMainFrameTask([take = std::make_unique<logLineTake>(m_logLines)](gmainFrameReceiver& frame) {
        frame.addLogLines(take->take());
    }));
}

void gqtGuiServices::postStatusText(const gstr& text) {
    postToMainFrame(makeMainFrameTask(
        [copy = gui::withFileNames(text)](gmainFrameReceiver& frame) { frame.showStatusText(copy); }));
}

int gqtGuiServices::askFileName(int mode, int kind, const gstr& title, gfileName& file) {
    return askFileNameFor(mode, kind, title, file, nullptr);
}

void gqtGuiServices::postRequest(std::unique_ptr<gguiRequest> request) {
    postToMainFrame(makeMainFrameTask(
        [request = std::move(request)](gmainFrameReceiver&) { request->runInGuiThread(); }));
}
