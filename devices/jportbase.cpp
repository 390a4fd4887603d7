#include "devices/jportbase.h"

#include <algorithm>
#include <climits>

#include "foundation/gdatetime.h"
#include "foundation/plog.h"
#include "resources/stringids.h"

namespace {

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
    // A window attached after the port's thread ended (which closes the window it finds)
    // still shows this port: it goes before the port does.
    captureChannel.closeWindow();
    if (s_diagnosticsPort.load() == this) s_diagnosticsPort.store(nullptr);
}

void jportBase::displayName(gstr& out) const { out.assignFrom(title.isNull() ? name : title); }

void jportBase::suspendPolling() {
    if (stopping.load()) return;
    pollEnable.reset();
    if (suspended.exchange(1) == 0) logWithName(stringPollingSuspended, *this);
}

void jportBase::resumePolling(int quiet) {
    pollEnable.set();
    if (suspended.exchange(0) != 0 && !quiet) logWithName(stringPollingResumed, *this);
}

void jportBase::captureText(const gstr& bytes, gstr& out) const {
    if (hexDisplay.load()) {
        out.toHexBytes(bytes);
    } else {
        out.setLength(0);
        out.appendEscaped(bytes, 0);
    }
}

void jportBase::postCapture(std::unique_ptr<gcaptureBlock> block) {
    const auto count = static_cast<int32_t>(block->size());
    captureChannel.post(std::move(block), count);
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

void jportBase::captureMatch(const gstr& bytes, const int32_t marks[4], int32_t flags, const gstr& title) {
    auto block = std::make_unique<gcaptureBlock>(2);
    gstr head = header();
    head.append(title);
    (*block)[0].append(std::move(head), 0);
    gcaptureLine& data = (*block)[1];
    const bool prefix = (flags & 1) != 0, suffix = (flags & 2) != 0;
    gstr text;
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
    captureText(slice(bytes, matchStart, matchEnd), text);
    (*block)[1].append(std::move(text), 6);
    postCapture(std::move(block));
}

// --- the ring

void jportBase::attachCapture(gcaptureWindow* window, int32_t ringCapacity) {
    lines.clear();
    lines.resize(static_cast<size_t>(std::max(ringCapacity, 1)));
    capacity = static_cast<int32_t>(lines.size());
    start = used = widest = 0;
    anchor = caret = focus = -1;
    captureChannel.attach(window);
    captureOn.store(1);
}

void jportBase::emptySlot(gcaptureLine& slot) {
    slot.segments.clear();
    slot.kinds.clear();
    slot.selected = 0;
    slot.length = 0;
}

int32_t jportBase::appendCaptureLines(std::unique_ptr<gcaptureBlock> newLines) {
    int32_t dropped = 0;
    if (capacity <= 0 || !newLines) return 0;
    for (gcaptureLine& incoming : *newLines) {
        gcaptureLine& slot = lines[static_cast<size_t>((start + used) % capacity)];
        const int32_t replacedLength = slot.length;
        emptySlot(slot);
        slot.segments = std::move(incoming.segments);
        slot.kinds = std::move(incoming.kinds);
        slot.length = incoming.length;
        if (used < capacity) {
            ++used;
        } else {
            start = (start + 1) % capacity;
            ++dropped;
        }
        if (slot.length > widest) {
            widest = slot.length;
        } else if (replacedLength == widest) {
            widest = 0;
            for (const gcaptureLine& l : lines) widest = std::max(widest, l.length);
        }
    }
    if (anchor != -1) anchor = std::max(anchor - dropped, 0);
    if (caret != -1) caret = std::max(caret - dropped, 0);
    focus = std::max(focus - dropped, 0);
    return dropped;
}

void jportBase::clearCapture() {
    for (gcaptureLine& slot : lines) emptySlot(slot);
    used = widest = start = 0;
    focus = anchor = caret = -1;
}

void jportBase::detachCapture() {
    captureOn.store(0);
    widest = 0;
    lines.clear();
    capacity = used = start = 0;
    if (getDiagnosticsPort() != this) resumePolling(0);
}

void jportBase::setSelection(int32_t from, int32_t to, int32_t value) {
    for (int32_t n = std::max(from, 0); n <= to && n < used; ++n) line(n).selected = value;
}

void jportBase::selectRange(int32_t a, int32_t b) {
    if (a > b) std::swap(a, b);
    for (int32_t n = 0; n < used; ++n) line(n).selected = (n >= a && n <= b) ? 1 : 0;
}

void jportBase::selectAll() {
    for (int32_t n = 0; n < used; ++n) line(n).selected = 1;
    anchor = 0;
}

int jportBase::hasSelectedLine() {
    for (int32_t n = 0; n < used; ++n)
        if (line(n).selected) return 1;
    return 0;
}

int jportBase::hasUnselectedLine() {
    for (int32_t n = 0; n < used; ++n)
        if (!line(n).selected) return 1;
    return 0;
}

void jportBase::toggleLine(int32_t n, int32_t value) {
    if (n >= 0 && n < used) line(n).selected = value;
    if (value) {
        anchor = n;
    } else if (anchor == n) {
        anchor = -1;
    }
}

void jportBase::clickLine(int32_t n, int32_t shift, int32_t ctrl) {
    if (n < 0 || n >= used) return;
    if (!ctrl) {
        if (!shift) {
            selectOnly(n);
            anchor = n;
        } else {
            if (anchor == -1) anchor = n;
            selectRange(anchor, n);
        }
    } else {
        lastToggle = line(n).selected ? 0 : 1;
        toggleLine(n, lastToggle);
    }
    caret = focus = n;
    lastShift = shift;
    lastCtrl = ctrl;
}

void jportBase::dragToLine(int32_t n) {
    if (caret == -1 || n < 0 || n >= used) return;
    if (lastCtrl) {
        const int32_t a = std::min(caret, n), b = std::max(caret, n);
        for (int32_t k = a; k <= b; ++k) toggleLine(k, lastToggle);
    } else if (!lastShift) {
        selectOnly(n);
        anchor = n;
    } else {
        if (anchor == -1) anchor = n;
        selectRange(anchor, n);
    }
    caret = focus = n;
}

int32_t jportBase::moveFocus(int32_t shift, int32_t delta) {
    if (used == 0 || caret != -1) return -1;
    int32_t target;
    if (delta == INT32_MIN) {
        target = 0;
    } else if (delta == INT32_MAX) {
        target = used - 1;
    } else {
        const int64_t wanted = static_cast<int64_t>(focus) + delta;
        target = static_cast<int32_t>(std::clamp<int64_t>(wanted, 0, used - 1));
    }
    if (!shift) {
        selectOnly(target);
        anchor = target;
    } else {
        selectRange(anchor, target);
    }
    focus = target;
    return target;
}

void jportBase::selectedText(const gstr& separator, gstr& out) {
    out.setLength(0);
    for (int32_t n = 0; n < used; ++n) {
        if (!line(n).selected) continue;
        line(n).appendTo(out);
        out.append(separator);
    }
}

void jportBase::allText(const gstr& separator, gstr& out) {
    out.setLength(0);
    for (int32_t n = 0; n < used; ++n) {
        line(n).appendTo(out);
        out.append(separator);
    }
}
