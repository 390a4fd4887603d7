// jportBase: what a serial port adds to a named station object for the windows that
// watch it: polling suspension (the port's own commands wait while an operator drives
// the line by hand) and data capture (every byte sent and received becomes coloured
// text lines for the port's capture window, kept here in a ring together with the
// window's selection so that the window only draws what the port holds).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "devices/gcapturechannel.h"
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
    // Stops the port's own commands; logs "Polling on ^1 suspended" the first time.
    void suspendPolling();
    // Lets them go again; logs "Polling on ^1 resumed" when the port was suspended,
    // unless quiet.
    void resumePolling(int quiet);
    // Set while the port's owner is stopping it: a suspension would then hold its last
    // commands for ever, so suspendPolling is refused from then on.
    std::atomic<int32_t> stopping{0};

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
    // Posts a block through the channel.
    void postCapture(std::unique_ptr<gcaptureBlock> lines);

    // --- the capture ring (the capture window's thread)
    // The window attaches: the channel learns the window, the ring gets its capacity
    // and capture starts.
    void attachCapture(gcaptureWindow* window, int32_t ringCapacity);
    // Appends the block's lines; answers how many old lines were dropped.
    int32_t appendCaptureLines(std::unique_ptr<gcaptureBlock> newLines);
    void clearCapture();
    // Capture stops and the ring is freed; polling resumes unless the Port Diagnostics
    // dialog shows this port.
    void detachCapture();
    // Line n counted from the oldest line held.
    gcaptureLine& line(int32_t n) { return lines[static_cast<size_t>((start + n) % capacity)]; }
    void setSelection(int32_t from, int32_t to, int32_t value);
    void selectRange(int32_t a, int32_t b);
    void selectOnly(int32_t n) { selectRange(n, n); }
    void selectAll();
    int hasSelectedLine();
    int hasUnselectedLine();
    void clickLine(int32_t n, int32_t shift, int32_t ctrl);
    void dragToLine(int32_t n);
    int32_t moveFocus(int32_t shift, int32_t delta);
    void selectedText(const gstr& separator, gstr& out);
    void allText(const gstr& separator, gstr& out);

    gcaptureChannel captureChannel;
    std::vector<gcaptureLine> lines;
    int32_t capacity = 0;
    std::atomic<int32_t> captureOn{0};
    int32_t start = 0;
    int32_t used = 0;
    int32_t widest = 0;
    std::atomic<int32_t> hexDisplay{0};
    int32_t anchor = -1;
    int32_t caret = -1;
    int32_t lastShift = 0;
    int32_t lastCtrl = 0;
    int32_t lastToggle = 0;
    int32_t focus = -1;
    gevent pollEnable{0, 0};  // manual reset, set while the port's commands may go
    std::atomic<int32_t> suspended{0};
    gthreadSynchCounter waitingToSend;

private:
    void emptySlot(gcaptureLine& slot);
    void toggleLine(int32_t n, int32_t value);
};

// The port the Port Diagnostics dialog shows (none: null). Only that port reports the
// start and end of its steps to the dialog.
void setDiagnosticsPort(jportBase* port);
jportBase* getDiagnosticsPort();
