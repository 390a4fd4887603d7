// The statements through which a control takes serial ports from their polling threads and
// talks to devices itself (GRAB, RELEASE, SUSPEND, RESUME, SENDSTR, SENDBIN, SENDCMD,
// SENDREPLY), and what the device statements share with them: finding a port by name and
// keeping it parked for the length of one statement.
#pragma once

#include <memory>

#include "devices/gdrivergrab.h"
#include "scl/sclkeyworddictionary.h"

class jserialPort;

class gdriverPolled;

// Reads a text argument (a name); returns where it began, for the errors about it.
const char* sclReadName(sclTask& task, int positionFlag, sclKeyword*& word, gvalue& name);
// Reads a port name (a string argument) and finds the port, else error 92 at its start.
jserialPort& sclReadPort(sclTask& task, int positionFlag, sclKeyword*& word);
// Reads a device name and finds the port's first-family device, else error 87 at its start.
gdriverPolled& sclReadPolledDevice(sclTask& task, jserialPort& port, int positionFlag, sclKeyword*& word);

// Keeps a port parked while a statement works on it. When the task holds a grab set the
// port must be one of its ports (error 64 at the given place); otherwise, when asked, the
// port is grabbed by a set of the statement's own, which the destructor gives back on
// every way out of the statement.
class sclPortHold {
public:
    enum class ownGrab { none, take };
    sclPortHold(sclTask& task, jserialPort& port, const char* at, ownGrab own);
    sclPortHold(const sclPortHold&) = delete;
    sclPortHold& operator=(const sclPortHold&) = delete;

    // Whether the grab ended because the task or the port was told to stop: the statement
    // then does nothing and the program ends.
    bool stopped() const noexcept { return m_stopped; }
    // The interpreter state that ends the program after a stopped grab.
    static constexpr int endProgram = 2;

private:
    std::unique_ptr<gdriverGrab> m_own;
    bool m_stopped = false;
};

namespace sclPortWords {

sclStatement grab,
    release,
    suspend,
    resume,
    sendText,
    sendBytes,
    sendCommand,
    sendReply;

}  // namespace sclPortWords
