/*
 * Mirrors the dialogs a remote station opens, passes them to the shell as bytes and sends the
 * operator's answers back. Reading a dialog stores its mirror in the connection's remoteDialogs
 * under a local handle; updates change or remove that entry, and answers use the handle to recover
 * the station's request id. The map is touched only under its lock, and the shell is called and
 * answers are written after that lock is released.
 */
#include "net/gremotedialog.h"

#include "foundation/gmemorystream.h"
#include "net/gpeerprotocol.h"
#include "net/gremoteconnection.h"

using namespace gpeer;

namespace {

constexpr uint32_t cancelButton = 0;

void writeAnswerHead(gstream& s, int32_t requestId, int32_t handle, uint32_t button) {
    s.writeByte(codeDialogUpdate);
    s.writeInt32(requestId);
    s.writeInt32(handle);
    s.writeUInt32(button);
}

}  // namespace

void gremoteClientShell::showDialog(const std::shared_ptr<gremoteConnection>& connection, int32_t generation,
                                    int32_t handle, const gstr&, std::vector<uint8_t>) {
    // Nothing is shown here, so the dialog is cancelled at once, which also erases its entry.
    gremoteDialog::answer(*connection, generation, handle, cancelButton, {}, 0);
}

void gremoteDialog::read(gremoteConnection& c, gstream& s) {
    const int32_t requestId = readInt32(s);
    auto copy = std::make_unique<sclDialogMirror>();
    copy->receiveDialog(s);
    // The window's copy, in this program's own form.
    gmemoryStream form;
    copy->transmitDialog(form);
    form.flush();
    gstr caption;
    const gstr& station = c.stationName;
    if (station.isNull() || station.length() == 0) {
        caption.assignFrom(copy->title);
    } else {
        caption.assignFrom(station);
        caption.append(" - ");
        if (!copy->title.isNull()) caption.append(copy->title);
    }
    gremoteDialogList& dialogs = c.remoteDialogs;
    int32_t handle = 0;
    {
        std::lock_guard<std::mutex> hold(dialogs.lock);
        handle = dialogs.nextHandle++;
        if (dialogs.nextHandle <= 0) dialogs.nextHandle = 1;
        // The entry must exist before the shell learns the handle: an answer may come from within
        // showDialog, and without the entry it would return 0 and the station would hear nothing.
        dialogs.open[handle] = record{requestId, std::move(copy)};
    }
    const int32_t generation = c.connectionGeneration.load();
    if (gremoteClientShell* shell = gremoteShell()) {
        shell->showDialog(c.shared_from_this(), generation, handle, caption, form.bytes());
    } else {
        answer(c, generation, handle, cancelButton, {}, 0);
    }
}

void gremoteDialog::update(gremoteConnection& c, gstream& s) {
    const int32_t requestId = readInt32(s);
    const int32_t handle = readInt32(s);
    const bool ends = readByte(s) != 0;
    gremoteDialogList& dialogs = c.remoteDialogs;
    gmemoryStream form;
    {
        std::lock_guard<std::mutex> hold(dialogs.lock);
        auto it = dialogs.open.find(handle);
        // Both numbers must match: if handle 3 was stored for request 12, a message for handle 3
        // and request 15 counts as unknown.
        if (it == dialogs.open.end() || it->second.requestId != requestId) {
            // An end of a dialog already cancelled here is fine; an update of an unknown
            // dialog cannot even be read.
            if (ends) return;
            protocolError();
        }
        if (ends) {
            dialogs.open.erase(it);
        } else {
            // Done under the lock, since a cancel could otherwise erase the entry and destroy the
            // mirror meanwhile. It runs even without a shell, so the update's bytes are still
            // taken from the stream.
            it->second.copy->receiveUpdate(s);
            it->second.copy->transmitUpdate(form);
            form.flush();
        }
    }
    gremoteClientShell* shell = gremoteShell();
    if (!shell) return;
    if (ends) shell->endDialog(c, handle);
    else shell->updateDialog(c, handle, form.bytes());
}

int gremoteDialog::answer(gremoteConnection& c, int32_t generation, int32_t handle, uint32_t button,
                           const std::vector<uint8_t>& values, size_t valueCount) {
    gremoteDialogList& dialogs = c.remoteDialogs;
    int32_t requestId = 0;
    {
        std::lock_guard<std::mutex> hold(dialogs.lock);
        auto it = dialogs.open.find(handle);
        if (it == dialogs.open.end()) return 0;
        requestId = it->second.requestId;
        // Other buttons leave the entry open for the station's later updates or end.
        if (button == cancelButton) dialogs.open.erase(it);
    }
    return c.writeIfConnected(
        [&](gstream& s) {
            writeAnswerHead(s, requestId, handle, button);
            if (button == cancelButton) return;
            // The values in the peer's form.
            gmemoryStream in(values);
            // Each value is decoded and written anew; valueCount must not exceed what the buffer
            // holds.
            for (size_t i = 0; i < valueCount; ++i) {
                gvalue v;
                v.read(in);
                v.write(s);
            }
            sclWriteStateEnd(s);
        },
        generation);
}
