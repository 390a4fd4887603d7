#include "app/gqtguiservices.h"

#include <QApplication>
#include <QWidget>

#include "app/controls/guitext.h"
#include "app/gfiledialog.h"
#include "app/gguithread.h"
#include "app/gmainframelink.h"
#include "app/gmessagebox.h"
#include "foundation/gguiowner.h"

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
        runMessageBox(nullptr, frame.window(), text, applicationCaption(), type);
    }));
}

void gqtGuiServices::postLogLine(const gstr& line, int colour) {
    auto copy = std::make_unique<gstr>(line.data(), line.length());
    postToMainFrame(makeMainFrameTask(
        [copy = std::move(copy), colour](gmainFrameReceiver& frame) { frame.addLogLine(*copy, colour); }));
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
