/*
 * Collects a program's text line by line or as a whole, and on demand scans it to map the number
 * at the start of a line to the place just after it. The map holds raw pointers into the text, so
 * both ways of changing the text drop the index, and buildLineIndex must run again before findLine
 * and startPosition give results. The atomic start pointer doubles as the "index is built" flag
 * and is therefore stored last.
 */
#include "scl/gcodetable.h"

#include "scl/sclerror.h"

gcodeTable::gcodeTable(const char* name) : m_name(name), m_text("", 0) {}

gstr gcodeTable::displayName() const {
    gstr out;
    out.assignFrom(m_title.isNull() || m_title.length() == 0 ? m_name : m_title);
    return out;
}

void gcodeTable::addLine(std::string_view line) {
    // Every line after the first starts with a line feed, also after an empty first line.
    if (m_hasLines) m_text.appendChar('\n');
    m_text.append(line.data(), static_cast<int32_t>(line.size()));
    m_hasLines = true;
    forgetLineIndex();
}

void gcodeTable::setText(std::string_view text) {
    m_text.assign(text.data(), static_cast<int32_t>(text.size()));
    m_hasLines = !text.empty();
    forgetLineIndex();
}

void gcodeTable::forgetLineIndex() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lines.clear();
    m_start.store(nullptr, std::memory_order_release);
}

namespace {
bool isBlank(char c) { return c == ' ' || c == '\t'; }
}  // namespace

void gcodeTable::buildLineIndex() {
    if (m_start.load(std::memory_order_acquire)) return;
    std::lock_guard<std::mutex> lock(m_mutex);
    // Another thread may have finished the index while this one waited for the lock.
    if (m_start.load(std::memory_order_relaxed)) return;
    m_lines.clear();
    const char* text = m_text.data();
    const char* p = text;
    try {
        for (;;) {
            while (isBlank(*p)) ++p;
            if (gisDigit(static_cast<unsigned char>(*p))) {
                const char* numberStart = p;
                uint64_t n = 0;
                while (gisDigit(static_cast<unsigned char>(*p))) {
                    // Growth stops at the limit, so a long run of digits cannot wrap round: the
                    // last multiplication gives at most 42949672949, which fits 64 bits.
                    if (n < 4294967295u) n = n * 10 + static_cast<uint64_t>(*p - '0');
                    ++p;
                }
                if (n >= 4294967295u || *p == '.') throw sclError(numberStart, sclErrorIllegalLineNumber);
                while (isBlank(*p)) ++p;
                if (gisDigit(static_cast<unsigned char>(*p))) throw sclError(p, sclErrorCommandOrAssignmentExpected);
                if (!m_lines.emplace(static_cast<uint32_t>(n), p).second) throw sclError(numberStart, sclErrorDuplicateLineNumber);
            }
            while (*p && *p != '\n') ++p;
            if (!*p) break;
            ++p;
        }
    } catch (...) {
        m_lines.clear();
        throw;
    }
    const char* start = text;
    while (isBlank(*start) || gisDigit(static_cast<unsigned char>(*start))) ++start;
    m_start.store(start, std::memory_order_release);
}

const char* gcodeTable::findLine(uint32_t number) const {
    auto it = m_lines.find(number);
    return it == m_lines.end() ? nullptr : it->second;
}
