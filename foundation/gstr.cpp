// Storage and transfer of gstr. A buffer is made for exactly length + 1 bytes; appending
// grows it ahead of the length, and appending or assigning reuses room a buffer has, so that
// a string rebuilt or extended again and again (a program's loop) is not copied each time.
#include "foundation/gstr.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

char gstr::s_emptyText[1] = {0};

namespace {
// Room up to this many bytes is kept by assign whatever the new length.
constexpr int32_t gstrKeptSlack = 64;
}  // namespace

// Both constants are constant-initialised, so that code run during the dynamic
// initialisation of other translation units may already use them.
constinit const gstr gstr::nullString;
constinit const gstr gstr::emptyString{gstr::StaticEmpty{}};

gstr::gstr(const char* text) {
    if (text) assign(text, static_cast<int32_t>(std::strlen(text)));
}

gstr::gstr(const char* bytes, int32_t n) { assign(bytes, n); }

gstr::gstr(std::string_view bytes) { assign(bytes.data(), static_cast<int32_t>(bytes.size())); }

gstr::gstr(gstr&& other) noexcept : m_data(other.m_data), m_length(other.m_length), m_capacity(other.m_capacity) {
    other.m_data = nullptr;
    other.m_length = 0;
    other.m_capacity = 0;
}

gstr& gstr::operator=(gstr&& other) noexcept {
    if (this != &other) take(other);
    return *this;
}

void gstr::setLength(int32_t n) {
    if (n < 0) return;
    if (n == m_length && m_data) return;
    char* fresh = new char[static_cast<size_t>(n) + 1];
    int32_t keep = m_length < n ? m_length : n;
    if (keep > 0) std::memcpy(fresh, m_data, static_cast<size_t>(keep));
    fresh[n] = 0;
    if (m_data != s_emptyText) delete[] m_data;
    m_data = fresh;
    m_length = n;
    m_capacity = n;
}

int32_t gstr::append(const char* bytes, int32_t n) {
    if (n <= 0) return n < 0 ? 0 : n;
    // As setLength(length + n) followed by the copy, but the bytes are copied before the
    // old buffer is freed, so that a source inside this string is still read correctly.
    int32_t old = m_length;
    // The length is a signed 32-bit count: a string that would outgrow it cannot be had,
    // like one that memory cannot hold.
    if (n > INT32_MAX - old) throw std::bad_alloc();
    if (ownsBuffer() && n <= m_capacity - old) {
        // The bytes may lie in this very buffer, before its end.
        std::memmove(m_data + old, bytes, static_cast<size_t>(n));
        m_length = old + n;
        m_data[m_length] = 0;
        return n;
    }
    // A string appended to grows by half again, so that appending byte by byte copies it a
    // number of times that grows with the log of its length, not with its length.
    int32_t capacity = old + n;
    if (old > 0) capacity = std::max(capacity, old + std::min(old / 2, INT32_MAX - old));
    char* fresh = new char[static_cast<size_t>(capacity) + 1];
    if (old > 0) std::memcpy(fresh, m_data, static_cast<size_t>(old));
    std::memcpy(fresh + old, bytes, static_cast<size_t>(n));
    fresh[old + n] = 0;
    if (m_data != s_emptyText) delete[] m_data;
    m_data = fresh;
    m_length = old + n;
    m_capacity = capacity;
    return n;
}

int32_t gstr::append(const char* text) {
    return text ? append(text, static_cast<int32_t>(std::strlen(text))) : 0;
}

void gstr::assign(const char* bytes, int32_t n) {
    if (n < 0) n = 0;
    if (n == m_length && m_data) {
        // setLength keeps the buffer; the bytes may overlap it.
        if (n > 0) std::memmove(m_data, bytes, static_cast<size_t>(n));
        return;
    }
    // A buffer with room is kept, unless most of it would lie idle.
    if (ownsBuffer() && n <= m_capacity && (m_capacity <= gstrKeptSlack || n >= m_capacity / 2)) {
        std::memmove(m_data, bytes, static_cast<size_t>(n));
        m_length = n;
        m_data[n] = 0;
        return;
    }
    // A new buffer; the bytes are copied before the old one is freed, so that a source
    // inside this string is still read correctly.
    char* fresh = new char[static_cast<size_t>(n) + 1];
    if (n > 0) std::memcpy(fresh, bytes, static_cast<size_t>(n));
    fresh[n] = 0;
    if (m_data != s_emptyText) delete[] m_data;
    m_data = fresh;
    m_length = n;
    m_capacity = n;
}

void gstr::assign(const char* text) {
    if (!text) {
        gstr none;
        take(none);
        return;
    }
    assign(text, static_cast<int32_t>(std::strlen(text)));
}

void gstr::assignFrom(const gstr& other) {
    if (this == &other) return;
    if (other.isNull()) {
        gstr none;
        take(none);
        return;
    }
    // A new buffer even when the lengths agree, so that other may share nothing with us.
    gstr copy(other.m_data, other.m_length);
    take(copy);
}

gstr& gstr::moveTo(gstr& out) noexcept {
    if (&out != this) {
        out.take(*this);
    }
    return out;
}

void gstr::take(gstr& released) noexcept {
    if (&released == this) return;
    if (m_data != s_emptyText) delete[] m_data;
    m_data = released.m_data;
    m_length = released.m_length;
    m_capacity = released.m_capacity;
    released.m_data = nullptr;
    released.m_length = 0;
    released.m_capacity = 0;
}
