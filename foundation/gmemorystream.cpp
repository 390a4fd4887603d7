/*
 * Appends writes at the vector's end while reads advance their own position, so written bytes can
 * be read back without a rewind.
 */
#include "foundation/gmemorystream.h"

#include <cstring>

#include "foundation/fsocketerror.h"

void gmemoryStream::setBytes(std::vector<uint8_t> bytes) {
    m_bytes = std::move(bytes);
    m_readPosition = 0;
}

void gmemoryStream::setBytes(const std::string& bytes) {
    setBytes(std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

void gmemoryStream::writeRaw(const void* bytes, int32_t n) {
    // Counted before the size test, so empty writes count too.
    ++m_rawWrites;
    if (n <= 0) return;
    const uint8_t* p = static_cast<const uint8_t*>(bytes);
    m_bytes.insert(m_bytes.end(), p, p + n);
}

void gmemoryStream::readRaw(void* bytes, int32_t n) {
    if (n <= 0) return;
    // Checked before copying: with 3 bytes left, a read of 4 throws and all 3 stay readable.
    if (static_cast<size_t>(n) > remaining()) throw fsocketError(fsocketError::shortFileRead);
    std::memcpy(bytes, m_bytes.data() + m_readPosition, static_cast<size_t>(n));
    m_readPosition += static_cast<size_t>(n);
}
