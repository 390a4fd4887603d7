#include "foundation/gtailbuffer.h"

#include <cstring>

gtailBuffer::gtailBuffer(int32_t capacity)
    : m_data(new uint8_t[static_cast<size_t>(capacity > 0 ? capacity : 0)]), m_capacity(capacity > 0 ? capacity : 0) {}

int32_t gtailBuffer::append(const void* bytes, int32_t n) {
    if (n <= 0) return 0;
    const uint8_t* input = static_cast<const uint8_t*>(bytes);
    if (n >= m_capacity) {
        std::memmove(m_data.get(), input + (n - m_capacity), static_cast<size_t>(m_capacity));
        m_used = m_capacity;
        return n;
    }
    if (m_used + n > m_capacity) {
        // Keep the newest capacity - n bytes, at the front.
        int32_t keep = m_capacity - n;
        std::memmove(m_data.get(), m_data.get() + (m_used - keep), static_cast<size_t>(keep));
        m_used = keep;
    }
    std::memmove(m_data.get() + m_used, input, static_cast<size_t>(n));
    m_used += n;
    return n;
}

void gtailBuffer::assign(const void* bytes, int32_t n) {
    if (n < 0) n = 0;
    const uint8_t* input = static_cast<const uint8_t*>(bytes);
    int32_t keep = n < m_capacity ? n : m_capacity;
    std::unique_ptr<uint8_t[]> fresh(new uint8_t[static_cast<size_t>(m_capacity)]);
    if (keep > 0) std::memcpy(fresh.get(), input + (n - keep), static_cast<size_t>(keep));
    m_data.swap(fresh);
    m_used = keep;
}

void gtailBuffer::take(gtailBuffer& other) {
    if (this == &other) return;
    std::unique_ptr<uint8_t[]> fresh(new uint8_t[static_cast<size_t>(other.m_capacity)]);
    m_data = std::move(other.m_data);
    m_capacity = other.m_capacity;
    m_used = other.m_used;
    other.m_data = std::move(fresh);
    other.m_used = 0;
}
