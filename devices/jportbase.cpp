/*
 * Gates a port's own commands and turns its traffic into coloured blocks for the capture window.
 * Suspension pairs an event the commands wait on with a flag that lets each change be logged once.
 * The record functions build a block of lines whose segments each carry a kind number, pass raw
 * bytes through captureText and end in postCapture. Attaching a window readies the ring and
 * channel before capture is switched on, and detaching switches it off first.
 */
#include "devices/jportbase.h"

#include <algorithm>

#include "foundation/gdatetime.h"
#include "foundation/plog.h"
#include "resources/stringids.h"

namespace {

// A borrowed pointer: the port's destructor clears it, so it does not outlive the port it names.
std::atomic<jportBase*> s_diagnosticsPort{nullptr};

void logWithName(uint32_t id, const jportBase& port) {
    gstr format, name, text;
    format.loadString(id);
    port.displayName(name);
    text.substitute(format, name);
    plog::write(text, plog::kindPlain, plog::window::shown, plog::reach::distributed);
}

gstr header() {
    gstr text = gtimeOfDayText();
    text.append(" - ");
    return text;
}

// The start is clamped first because it is the lower bound for the end. Of 5 bytes, 3 to 9 gives
// the last two, and 4 to 2 gives an empty string rather than a negative length.
gstr slice(const gstr& bytes, int32_t from, int32_t to) {
    from = std::clamp(from, 0, bytes.length());
    to = std::clamp(to, from, bytes.length());
    return gstr(bytes.data() + from, to - from);
}

}  // namespace

void setDiagnosticsPort(jportBase* port) { s_diagnosticsPort.store(port); }
jportBase* getDiagnosticsPort() { return s_diagnosticsPort.load(); }

jportBase::jportBase() = default;

jportBase::~jportBase() {
    // A window attached after the port's thread ended, or one whose thread did not come to
    // the close in the port thread's bound, still shows this port: it goes before the port
    // does, however long its thread takes (the station's unload runs away from it).
    m_captureChannel.closeWindow(gtimeout::infinite);
    // Only the port being shown clears the pointer; destroying another port leaves the dialog's
    // choice alone.
    if (s_diagnosticsPort.load() == this) s_diagnosticsPort.store(nullptr);
}

void jportBase::displayName(gstr& out) const { out.assignFrom(title.isNull() ? name : title); }

void jportBase::suspendPolling() {
    if (m_stopping.load()) return;
    m_pollEnable.reset();
    // The exchange returns the former state, so a repeated suspension resets the event again but
    // logs nothing.
    if (!m_suspended.exchange(true)) logWithName(stringPollingSuspended, *this);
}

void jportBase::resumePolling(int quiet) {
    m_pollEnable.set();
    // The exchange stands before the quiet test so that a quiet resume clears the flag too;
    // otherwise the next suspension would go unlogged.
    if (m_suspended.exchange(false) && !quiet) logWithName(stringPollingResumed, *this);
}

void jportBase::captureText(const gstr& bytes, gstr& out) const {
    if (showsHex()) {
        out.toHexBytes(bytes);
    } else {
        // Escaped text is appended, and callers reuse one string for several segments, so what it
        // held has to go first.
        out.setLength(0);
        out.appendEscaped(bytes, 0);
    }
}

void jportBase::postCapture(std::unique_ptr<gcaptureBlock> block) {
    // Counted before the move, after which the pointer is null.
    const auto count = static_cast<int32_t>(block->size());
    m_captureChannel.post(std::move(block), count);
}

void jportBase::captureData(const gstr& bytes, const gstr& title) {
    if (bytes.length() < 0 || title.length() < 0) return;
    auto block = std::make_unique<gcaptureBlock>(1);
    (*block)[0].append(header(), 0);
    gstr titleText;
    titleText.assignFrom(title);
    (*block)[0].append(std::move(titleText), 1);
    if (bytes.length() > 0) {
        gstr text;
        captureText(bytes, text);
        block->emplace_back().append(std::move(text), 2);
    }
    postCapture(std::move(block));
}

// With 8 bytes, marks 1, 2, 6, 7 and flags 3, byte 0 gets kind 2, byte 1 kind 4, bytes 2 to 5 kind
// 5 and byte 6 kind 4. Byte 7 lies past the last mark and is not shown.
void jportBase::captureMatch(const gstr& bytes, const int32_t marks[4], int32_t flags, const gstr& title) {
    auto block = std::make_unique<gcaptureBlock>(2);
    gstr head = header();
    head.append(title);
    (*block)[0].append(std::move(head), 0);
    gcaptureLine& data = (*block)[1];
    const bool prefix = (flags & 1) != 0, suffix = (flags & 2) != 0;
    gstr text;
    // Without a prefix marks[0] is not read, and everything before the pattern counts as
    // unmatched.
    const int32_t firstMatched = prefix ? marks[0] : marks[1];
    if (firstMatched > 0) {
        captureText(slice(bytes, 0, firstMatched), text);
        data.append(std::move(text), 2);
    }
    if (prefix) {
        captureText(slice(bytes, marks[0], marks[1]), text);
        data.append(std::move(text), 4);
    }
    captureText(slice(bytes, marks[1], marks[2]), text);
    data.append(std::move(text), 5);
    if (suffix) {
        captureText(slice(bytes, marks[2], marks[3]), text);
        data.append(std::move(text), 4);
    }
    postCapture(std::move(block));
}

void jportBase::captureErrorMatch(const gstr& bytes, int32_t matchStart, int32_t matchEnd, const gstr& title) {
    auto block = std::make_unique<gcaptureBlock>(2);
    (*block)[0].append(header(), 0);
    gstr titleText;
    titleText.assignFrom(title);
    (*block)[0].append(std::move(titleText), 1);
    gstr text;
    if (matchStart > 0) {
        captureText(slice(bytes, 0, matchStart), text);
        (*block)[1].append(std::move(text), 2);
    }
    // Bytes after matchEnd are left out of the record.
    captureText(slice(bytes, matchStart, matchEnd), text);
    (*block)[1].append(std::move(text), 6);
    postCapture(std::move(block));
}

void jportBase::captureResponse(const gstr& bytes, int32_t firstStart, const std::vector<capturedElement>& elements,
                                const gstr& title, bool titleSeparate) {
    auto block = std::make_unique<gcaptureBlock>(2);
    gstr head = header();
    if (titleSeparate) {
        (*block)[0].append(std::move(head), gcaptureKind::header);
        gstr titleText;
        titleText.assignFrom(title);
        (*block)[0].append(std::move(titleText), gcaptureKind::title);
    } else {
        head.append(title);
        (*block)[0].append(std::move(head), gcaptureKind::header);
    }
    gcaptureLine& reply = (*block)[1];
    gstr text;
    if (firstStart > 0) {
        captureText(slice(bytes, 0, firstStart), text);
        reply.append(std::move(text), gcaptureKind::unmatched);
    }
    // Elements are drawn in the order given and nothing fills a gap between them: elements 2 to 4
    // and 5 to 7 leave byte 4 out.
    for (const capturedElement& e : elements) {
        captureText(slice(bytes, e.start, e.end), text);
        reply.append(std::move(text), e.kind);
    }
    postCapture(std::move(block));
}

// --- the ring

void jportBase::attachCapture(gcaptureWindow* window, int32_t ringCapacity) {
    m_captureRing.open(ringCapacity);
    m_captureChannel.attach(window);
    // Switched on last, so that isCapturing turns true here only once the ring has its capacity
    // and the channel its window.
    m_captureOn.store(true);
}

void jportBase::detachCapture() {
    m_captureOn.store(false);
    m_captureRing.release();
    // The dialog may itself be holding this port's polling, so closing the capture window must not
    // release it. The 0 lets the resumption be logged.
    if (getDiagnosticsPort() != this) resumePolling(0);
}
