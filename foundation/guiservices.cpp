/*
 * Carries each call from the core to the user interface object that is installed at that moment,
 * looked up anew through gguiServicesInstalled. With none installed, a waiting message box gets a
 * computed answer, a file question gets 0 and posts are dropped. Overloads taking a gstr wrap it
 * in a gnamedText and join the gnamedText path, which hands over the marked bytes. The member
 * functions here are the defaults for an implementation that overrides only what it supports.
 */
#include "foundation/guiservices.h"

#include "foundation/gfoundationservices.h"
#include "foundation/gnamedtext.h"

namespace {

// The mask strips the icon bits: gmbYesNo | gmbIconError is 0x14, leaves 4 and answers gidNo. The
// default covers the kinds that have a Cancel button.
int unattendedAnswer(uint32_t type) {
    switch (type & 0x0F) {
    case gmbOk: return gidOk;
    case gmbAbortRetryIgnore: return gidAbort;
    case gmbYesNo: return gidNo;
    default: return gidCancel;
    }
}
}  // namespace

void gguiServices::postLogLine(const gstr&, int) {}

void gguiServices::postStatusText(const gstr&) {}

int gguiServices::askFileName(int, int, const gstr&, gfileName&) { return 0; }

// The unnamed parameter owns the request, so its end deletes the request unrun.
void gguiServices::postRequest(std::unique_ptr<gguiRequest>) {}

void postRequestToGui(std::unique_ptr<gguiRequest> request) {
    if (gguiServices* s = gguiServicesInstalled()) s->postRequest(std::move(request));
}

int guiMessageBox(const gnamedText& text, uint32_t type) {
    if (gguiServices* s = gguiServicesInstalled()) return s->messageBox(text.marked(), type);
    return unattendedAnswer(type);
}

int guiMessageBox(const gstr& text, uint32_t type) { return guiMessageBox(gnamedText(text), type); }

void guiPostMessageBox(const gnamedText& text, uint32_t type) {
    if (gguiServices* s = gguiServicesInstalled()) s->postMessageBox(text.marked(), type);
}

void guiPostMessageBox(const gstr& text, uint32_t type) { guiPostMessageBox(gnamedText(text), type); }

int guiAskFileName(int mode, int kind, const gstr& title, gfileName& file) {
    if (gguiServices* s = gguiServicesInstalled()) return s->askFileName(mode, kind, title, file);
    return 0;
}

void postLogLine(const gstr& line, int colour) {
    if (gguiServices* s = gguiServicesInstalled()) s->postLogLine(line, colour);
}

void guiPostStatusText(const gnamedText& text) {
    if (gguiServices* s = gguiServicesInstalled()) s->postStatusText(text.marked());
}

void guiPostStatusText(const gstr& text) { guiPostStatusText(gnamedText(text)); }

namespace {
void showBox(const gnamedText& text, uint32_t type, int post) {
    if (post) guiPostMessageBox(text, type);
    else guiMessageBox(text, type);
}
}  // namespace

void guiInformation(uint32_t stringId, int post) {
    gstr text;
    text.loadString(stringId);
    showBox(gnamedText(text), gmbOk | gmbIconInformation, post);
}

void guiError(const gnamedText& text, int post) { showBox(text, gmbOk | gmbIconError, post); }

void guiError(const gstr& text, int post) { guiError(gnamedText(text), post); }
