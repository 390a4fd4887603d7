// jportBase: what a serial port adds to a named station object for the windows that
// watch it: polling suspension (the port's own commands wait while an operator drives
// the line by hand) and data capture (every byte sent and received becomes coloured
// text lines for the port's capture window, kept in the capture ring the port holds for
// the window, so that the window only draws what the port holds).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "devices/gcapturechannel.h"
#include "devices/gcapturering.h"
#include "foundation/gevent.h"
#include "foundation/gstr.h"
#include "foundation/gthreadsynchcounter.h"
#include "station/gdatabaseobject.h"

class jportBase : public gdatabaseObject {
public:
    jportBase();
    ~jportBase() override;

    // The TITLE when given, else the name.
    void displayName(gstr& out) const;

    // --- suspension (any thread; neither takes the port mutex)
    // Stops the port's own commands (refused once the port is stopping); logs "Polling
    // on ^1 suspended" the first time.
    void suspendPolling();
    // Lets them go again; logs "Polling on ^1 resumed" when the port was suspended,
    // unless quiet.
    void resumePolling(int quiet);
    bool isSuspended() const { return m_suspended.load(); }
    // Lets one held command go while polling stays suspended.
    void sendOneCommand() { m_pollEnable.pulse(); }
    // Signalled while the port's commands may go: a command about to be sent waits on it.
    platform::Waitable& pollingAllowedSignal() { return m_pollEnable.handle(); }
    bool pollingAllowed() { return m_pollEnable.handle().isSignalled(); }
    // Counts the commands held at that wait; the diagnostics offer Send One Command only
    // while one waits.
    void beginWaitToSend() { ++m_waitingToSend; }
    void endWaitToSend() { --m_waitingToSend; }
    int commandsWaitingToSend() { return static_cast<int>(m_waitingToSend); }

    // --- capture records (port thread and the threads running transactions)
    // The bytes as hexadecimal pairs or in the station file's escaped form.
    void captureText(const gstr& bytes, gstr& out) const;
    // A header and title line, and the bytes on a second line when there are any.
    void captureData(const gstr& bytes, const gstr& title);
    // A reply matched by prefix, pattern and suffix: marks are offsets into bytes (prefix
    // start, pattern start, suffix start, end); flags bit 0 a prefix, bit 1 a suffix.
    void captureMatch(const gstr& bytes, const int32_t marks[4], int32_t flags, const gstr& title);
    // An error pattern matched from matchStart to matchEnd (offsets into bytes).
    void captureErrorMatch(const gstr& bytes, int32_t matchStart, int32_t matchEnd, const gstr& title);
    // One element of a reply matched element by element: its bytes (offsets into the
    // reply) and their kind (gcaptureKind).
    struct capturedElement {
        int32_t start, end, kind;
    };
    // A reply matched element by element: the bytes before the first element unmatched,
    // then each element's bytes in its kind. The title is a segment of its own when
    // titleSeparate is set, else it follows the header in the header's segment.
    void captureResponse(const gstr& bytes, int32_t firstStart, const std::vector<capturedElement>& elements,
                         const gstr& title, bool titleSeparate);
    // Posts a block through the channel.
    void postCapture(std::unique_ptr<gcaptureBlock> lines);

    // --- capture switches (any thread)
    bool isCapturing() const { return m_captureOn.load(); }
    void startCapture() { m_captureOn.store(true); }
    void stopCapture() { m_captureOn.store(false); }
    // Whether captured bytes show as hexadecimal pairs rather than escaped text.
    bool showsHex() const { return m_hexDisplay.load(); }
    void showHex(bool hex) { m_hexDisplay.store(hex); }
    // The link to the capture window, for the window and for closing it.
    gcaptureChannel& captureChannel() { return m_captureChannel; }

    // --- the capture ring (the capture window's thread)
    // The window attaches: the channel learns the window, the ring gets its capacity
    // and capture starts.
    void attachCapture(gcaptureWindow* window, int32_t ringCapacity);
    // Capture stops and the ring is freed; polling resumes unless the Port Diagnostics
    // dialog shows this port.
    void detachCapture();
    gcaptureRing& captureRing() { return m_captureRing; }
    const gcaptureRing& captureRing() const { return m_captureRing; }

protected:
    // The port's owner is stopping it: suspendPolling is refused from now on.
    void markStopping() { m_stopping.store(true); }

private:
    // Set while the port's owner is stopping it: a suspension would then hold its last
    // commands for ever.
    std::atomic<bool> m_stopping{false};
    gcaptureChannel m_captureChannel;
    gcaptureRing m_captureRing;
    std::atomic<bool> m_captureOn{false};
    std::atomic<bool> m_hexDisplay{false};
    gevent m_pollEnable{0, 0};  // manual reset, set while the port's commands may go
    std::atomic<bool> m_suspended{false};
    gthreadSynchCounter m_waitingToSend;
};

// The port the Port Diagnostics dialog shows (none: null). Only that port reports the
// start and end of its steps to the dialog.
void setDiagnosticsPort(jportBase* port);
jportBase* getDiagnosticsPort();
