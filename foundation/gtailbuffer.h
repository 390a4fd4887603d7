// gtailBuffer: keeps the most recent `capacity` bytes of what is written to it, whatever
// the length of the input (device replies are matched against it, one byte at a time).
// Its storage holds two windows, so that the newest bytes move to the front only once
// per window's worth of input: appending a byte costs the same whatever the capacity.
#pragma once

#include <cstdint>
#include <memory>

class gtailBuffer {
public:
    explicit gtailBuffer(int32_t capacity);
    gtailBuffer(const gtailBuffer&) = delete;
    gtailBuffer& operator=(const gtailBuffer&) = delete;

    // Appends n bytes, first dropping the oldest bytes so that the newest capacity bytes
    // remain; returns n.
    int32_t append(const void* bytes, int32_t n);
    // The contents become the bytes, or their last capacity bytes.
    void assign(const void* bytes, int32_t n);
    // Takes other's bytes and capacity; other is left empty with its capacity.
    void take(gtailBuffer& other);

    // The bytes held, oldest first; valid until the next append, assign or take.
    const uint8_t* data() const noexcept { return m_data.get() + m_start; }
    int32_t capacity() const noexcept { return m_capacity; }
    int32_t used() const noexcept { return m_used; }

private:
    static std::unique_ptr<uint8_t[]> storage(int32_t capacity);

    std::unique_ptr<uint8_t[]> m_data;  // 2 * capacity bytes
    int32_t m_capacity;
    int32_t m_start = 0;  // where the bytes held begin
    int32_t m_used = 0;
};
