#include "foundation/guiservices.h"

#include <atomic>

namespace {
std::atomic<gguiServices*> installed{nullptr};

int unattendedAnswer(uint32_t type) {
    switch (type & 0x0F) {
    case gmbOk: return gidOk;
    case gmbAbortRetryIgnore: return gidAbort;
    case gmbYesNo: return gidNo;
    default: return gidCancel;
    }
}
}  // namespace

void ginstallGuiServices(gguiServices* services) { installed.store(services); }

gguiServices* gguiServicesInstalled() { return installed.load(); }

int guiMessageBox(const gstr& text, uint32_t type) {
    if (gguiServices* s = installed.load()) return s->messageBox(text, type);
    return unattendedAnswer(type);
}

void guiPostMessageBox(const gstr& text, uint32_t type) {
    if (gguiServices* s = installed.load()) s->postMessageBox(text, type);
}
