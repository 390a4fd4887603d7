// What the robustness tests and the fuzz targets share: a register mirror reading a peer's
// station record and messages as its connection does, and a task that runs programs under
// a budget with only the general category of statements.
#pragma once

#include <cstdint>

#include "foundation/gstr.h"
#include "foundation/gmemorystream.h"
#include "registers/gregister.h"
#include "scl/scl_test_support.h"

namespace robust {

// The station record (format byte, name, body), then up to 32 messages (code, name, body)
// while bytes remain; the connection dispatches the value and flags messages itself.
// recordRead is set once the record has been taken. Stream errors pass to the caller.
inline void readMirror(gmemoryStream& s, gregister& mirror, bool& recordRead) {
    uint8_t format = 0;
    s.readByte(format);
    mirror.name.readFrom(s);
    mirror.readFromStream(s, format);
    recordRead = true;
    for (int i = 0; i < 32 && s.remaining() > 0; ++i) {
        uint8_t code = 0;
        s.readByte(code);
        gstr name;
        name.readFrom(s);
        if (code == 6) mirror.readValueMessage(s);
        else if (code == 11) mirror.readFlagsMessage(s);
        else mirror.receiveMessage(s, code);
    }
}

// Allows only the general category: no program may reach files, ports, dialogs or other
// processes, whatever its text names.
class boundedTask : public testTask {
public:
    using testTask::testTask;
    int isCategoryAllowed(int32_t category) override { return category == 0; }
    int wait(int32_t) override { return 1; }
};

}  // namespace robust
