// The user-interface services of the core, in Qt: message boxes that any thread may show
// (the GUI thread runs them, the caller waits), posts to the main window, file dialogs and
// requests run in the GUI thread. The application installs one object through
// gfoundationServices after it has made its gguiThread.
#pragma once

#include <memory>

#include "foundation/guiservices.h"

class gguiOwner;
struct gpendingLogLines;

class gqtGuiServices : public gguiServices {
public:
    gqtGuiServices();
    int messageBox(const gstr& text, uint32_t type) override;
    void postMessageBox(const gstr& text, uint32_t type) override;
    void postLogLine(const gstr& line, int colour) override;
    void postStatusText(const gstr& text) override;
    int askFileName(int mode, int kind, const gstr& title, gfileName& file) override;
    void postRequest(std::unique_ptr<gguiRequest> request) override;

private:
    // The log lines not yet taken by the window's thread; one task takes them all.
    std::shared_ptr<gpendingLogLines> m_logLines;
};

// The message-box core for other threads, as an owner's question: the box goes away (and
// the answer is the box's cancelling button) when the owner cancels or stops running. The
// owner may be null. Called in the GUI thread it runs at once.
int guiOwnedMessageBox(const gstr& text, const gstr& caption, uint32_t type, const std::shared_ptr<gguiOwner>& owner);
