// gmemoryStream: a gstream over a byte vector in memory. What is passed on is appended to
// the vector; reads take bytes from a read position and fail like a short file when the
// vector runs out. Used by tests and wherever an encoding is built in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "foundation/gstream.h"

class gmemoryStream : public gstream {
public:
    gmemoryStream() = default;
    explicit gmemoryStream(std::vector<uint8_t> bytes) : m_bytes(std::move(bytes)) {}

    // Everything passed on so far (buffered bytes not included until a flush).
    const std::vector<uint8_t>& bytes() const noexcept { return m_bytes; }
    std::string text() const { return std::string(m_bytes.begin(), m_bytes.end()); }
    // Replaces the contents and reads from their start.
    void setBytes(std::vector<uint8_t> bytes);
    void setBytes(const std::string& bytes);
    // How many bytes remain to be read.
    size_t remaining() const noexcept { return m_bytes.size() - m_readPosition; }
    // How many times writeRaw was called.
    int32_t rawWrites() const noexcept { return m_rawWrites; }

    void writeRaw(const void* bytes, int32_t n) override;
    // Throws fsocketError 13 when fewer than n bytes remain; nothing is consumed then.
    void readRaw(void* bytes, int32_t n) override;

private:
    std::vector<uint8_t> m_bytes;
    size_t m_readPosition = 0;
    int32_t m_rawWrites = 0;
};
