// The dialogs of controls that run at a remote station on the operator's behalf. The
// station sends a dialog (50) and its updates and its end (51); this computer shows it
// and answers each button or the cancel (51). The connection's thread reads and checks
// every message against its own copy of the dialog, then hands the window a copy in this
// program's own form; the window answers through the connection while it is the same.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "scl/scldialog.h"

class gremoteConnection;
class gstream;

class gremoteDialogList {
public:
    // Code 50: [int32 request id] and the dialog with its values.
    static void receiveDialog(gremoteConnection& connection, gstream& stream);
    // Code 51: [int32 request id][int32 handle][byte end], and unless it ends the values,
    // the focus and (600) the entry changes.
    static void receiveUpdate(gremoteConnection& connection, gstream& stream);

    // The operator's answer from the window: the button and the values (this program's
    // state form, valueCount values), or 0 for a cancel (which forgets the dialog). 1 when
    // written, 0 when the connection is no longer the one the dialog came on.
    static int answer(gremoteConnection& connection, int32_t generation, int32_t handle, uint32_t button,
                      const std::vector<uint8_t>& values, size_t valueCount);

    // What the connection keeps of each open dialog; the connection's thread only reads
    // and changes the copies, under the lock.
    struct record {
        int32_t requestId = 0;
        std::unique_ptr<sclDialogMirror> copy;
    };
    std::mutex lock;
    std::map<int32_t, record> open;
    int32_t nextHandle = 1;
};
