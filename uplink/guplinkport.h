// guplinkPort: a serial port of this computer on which a supervising system polls the
// station. While open, a reader thread takes the supervisor's frames addressed to the
// port and answers them: "U" asks who is signed on and signs the port's user on and off,
// "A" acknowledges every alarm, and any other request is served by the station's REQUEST
// objects. The ports are made once at start-up, one per serial port, and live until the
// program ends. A port's line opens on a thread of its own, as a device's open may never
// return (a device path on a share that stopped answering): nothing that opens, closes or
// stops a port waits for it.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "devices/jserialhandle.h"
#include "foundation/gevent.h"
#include "platform/thread.h"
#include "security/guserentry.h"
#include "uplink/gsabusportsettings.h"
#include "uplink/guplinkrequest.h"

class guplinkPort : public guserOrigin, public guplinkReplier {
public:
    // Opens the device of the port's name with the settings; it may wait on the device
    // without end. The system's is the serial line's own open; tests give one that waits.
    using lineOpener = std::function<platform::SerialLine::Descriptors(const std::string& portName,
                                                                       const guplinkSettings& settings)>;
    static lineOpener systemLineOpener();

    explicit guplinkPort(const gstr& portName, lineOpener opener = systemLineOpener());
    ~guplinkPort() override;
    guplinkPort(const guplinkPort&) = delete;
    guplinkPort& operator=(const guplinkPort&) = delete;

    const gstr& originName() const override { return m_name; }
    const gstr& name() const { return m_name; }

    // Starts opening the line with the settings, on a thread of its own, and returns at once:
    // the reader starts once the line is open. Then, unless a later open, a close or a stop
    // came first, the settings and the outcome are stored in the registry (with save) and
    // opened runs on that thread with 1 (the port serves) or 0 (the line did not open).
    void open(const guplinkSettings& settings, int save, std::function<void(int)> opened = {});
    // Signs off the port's user when signed on through it, gives up an open still under way,
    // stops the reader, closes the line and stores the port as closed.
    void close();
    // The reader stops and the line closes, with nothing stored (the program's end). Both
    // return within the bounds below, whether or not the supervisor reads its answers, a
    // device answers its open, or the sign-on lock is free: a reader still running past them
    // is named in the log and left, and the port opens no more until it has ended.
    void stop();
    bool isOpen() const { return m_handle.isOpen(); }
    // The settings the port was last opened with.
    guplinkSettings settings() const;
    // The stored settings of the port, else the last saved for any port, else the
    // built-in ones (with the address 0x20).
    guplinkSettings getSettings() const;

    // Whether the open station polls devices through this very serial port.
    bool inUseByStation() const { return m_inUse.load(); }
    void setInUseByStation(bool used) { m_inUse.store(used); }

    // How long a stop lets the reader's last answer go out on a line held by its flow
    // control before it ends every write on the line.
    static constexpr uint32_t stopWriteGraceMs = 2000;
    // How long a stop then waits for the reader's end before it leaves the reader.
    static constexpr uint32_t readerEndLimitMs = 2000;
    // How long the reader waits for the sign-on lock before it refuses the request.
    static constexpr uint32_t signOnLockLimitMs = 10000;

    // One reply frame on the line (any thread); none once the port is stopping past the
    // grace above.
    void sendResponse(bool positive, char type, const gstr& text) override;
    // The port's own user, whose level is the port's user level.
    guserEntry& user() { return m_user; }

    // Whether the reader has been told to stop (a wait for a program gives up).
    bool stopping() const { return m_stop.load(); }
    // Signalled once the reader is told to stop.
    platform::Waitable& stopSignal() { return m_stopped.handle(); }
    // Answers one request's text (the reader's dispatch; tests call it directly).
    void handleRequest(const gstr& text);

    // Whether a stop left the reader running (it has not ended since).
    bool readerLeft() { return m_readerLeft.load() && m_readerEnded.wait(gtimeout(0)) == 0; }

private:
    class lineSource;
    struct opening;
    // Takes the opened line and starts the reader (the open's thread, under its opening's
    // lock): 1 when the port serves.
    int startReading(platform::SerialLine::Descriptors line);
    void readerBody();
    void stopReader();
    void handleUser(const gstr& text);
    void handleAcknowledge(const gstr& text);
    void handleStationRequest(const gstr& text);
    gstr statusText() const;

    gstr m_name;
    lineOpener m_opener;
    // The open under way, which its thread hands the line to while the port still wants it.
    std::shared_ptr<opening> m_opening;
    // Orders the open's stored outcome before a later close's.
    std::shared_ptr<std::mutex> m_storing = std::make_shared<std::mutex>();
    std::atomic<bool> m_readerLeft{false};
    jserialHandle m_handle;
    guplinkSettings m_settings;
    guserEntry m_user;
    std::atomic<bool> m_inUse{false};
    std::atomic<bool> m_stop{false};
    gevent m_stopped{1, 0};          // set while the reader is to stop
    gevent m_readerEnded{1, 0};      // set once the reader has sent its last frame
    platform::Thread m_reader;
    mutable std::mutex m_lifecycle;   // open, close and the settings
    std::mutex m_write;               // one frame at a time, never on a closed line
};

// --- the ports of this computer
// Makes one port for each serial port (or each name given) and opens those whose stored
// settings say so, writing nothing back.
void uplinkStartAll();
void uplinkStartAll(const std::vector<gstr>& portNames);
// The ports, in the order they were made.
const std::vector<std::unique_ptr<guplinkPort>>& uplinkPorts();
// A station opened: marks the ports its PORT objects use, and lets REQUESTs be served.
void uplinkStationOpened();
// The station closes: requests are refused from now on (waits for one being served).
void uplinkStationClosed();
// Stops every reader and closes every line (the main window's shut-down).
void uplinkStopAll();
// Deletes the ports (the program's exit, and tests); a port whose reader was left is kept
// for it, as is what an open still under way holds.
void uplinkDeleteAll();
// The threads of the uplink ports that still run: opens under way, and readers (once the
// ports are stopped, those a stop left). Nothing they use may be freed while any runs.
int uplinkThreadsLeft();
// Whether REQUESTs are being served (a station is open).
bool uplinkStationIsOpen();
// Signalled from the moment the station begins to close until the next opens.
platform::Waitable& uplinkStationClosingSignal();
// How long a request served by a program may keep its reader waiting between looks at
// whether the port or the station closes (a close also wakes it at once).
inline constexpr uint32_t uplinkWaitSliceMs = 50;
// The uplink mutex: held while a REQUEST is served, and by the station's open and close.
std::recursive_mutex& uplinkMutex();
