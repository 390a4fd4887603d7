// gtailBuffer: keeps the most recent `capacity` bytes of what is written to it, whatever
// the length of the input (device replies are matched against it).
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

    const uint8_t* data() const noexcept { return m_data.get(); }
    int32_t capacity() const noexcept { return m_capacity; }
    int32_t used() const noexcept { return m_used; }

private:
    std::unique_ptr<uint8_t[]> m_data;
    int32_t m_capacity;
    int32_t m_used = 0;
};
