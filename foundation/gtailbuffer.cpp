#include "foundation/gtailbuffer.h"

#include <cstring>

std::unique_ptr<uint8_t[]> gtailBuffer::storage(int32_t capacity) {
    return std::unique_ptr<uint8_t[]>(new uint8_t[2 * static_cast<size_t>(capacity) + 1]);
}

gtailBuffer::gtailBuffer(int32_t capacity)
    : m_data(storage(capacity > 0 ? capacity : 0)), m_capacity(capacity > 0 ? capacity : 0) {}

int32_t gtailBuffer::append(const void* bytes, int32_t n) {
    if (n <= 0) return 0;
    const uint8_t* input = static_cast<const uint8_t*>(bytes);
    if (n >= m_capacity) {
        std::memmove(m_data.get(), input + (n - m_capacity), static_cast<size_t>(m_capacity));
        m_start = 0;
        m_used = m_capacity;
        return n;
    }
    if (m_used + n > m_capacity) {
        // The oldest bytes go: the window slides forward over the storage.
        const int32_t drop = m_used + n - m_capacity;
        m_start += drop;
        m_used -= drop;
    }
    if (m_start + m_used + n > 2 * m_capacity) {
        // The end of the storage is reached: the bytes kept go back to its front.
        std::memmove(m_data.get(), m_data.get() + m_start, static_cast<size_t>(m_used));
        m_start = 0;
    }
    std::memcpy(m_data.get() + m_start + m_used, input, static_cast<size_t>(n));
    m_used += n;
    return n;
}

void gtailBuffer::assign(const void* bytes, int32_t n) {
    if (n < 0) n = 0;
    const uint8_t* input = static_cast<const uint8_t*>(bytes);
    int32_t keep = n < m_capacity ? n : m_capacity;
    // The bytes may lie in this buffer's own storage: they are copied to fresh storage.
    std::unique_ptr<uint8_t[]> fresh = storage(m_capacity);
    if (keep > 0) std::memcpy(fresh.get(), input + (n - keep), static_cast<size_t>(keep));
    m_data.swap(fresh);
    m_start = 0;
    m_used = keep;
}

void gtailBuffer::take(gtailBuffer& other) {
    if (this == &other) return;
    std::unique_ptr<uint8_t[]> fresh = storage(other.m_capacity);
    m_data = std::move(other.m_data);
    m_capacity = other.m_capacity;
    m_start = other.m_start;
    m_used = other.m_used;
    other.m_data = std::move(fresh);
    other.m_start = 0;
    other.m_used = 0;
}
