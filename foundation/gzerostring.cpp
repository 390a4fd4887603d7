/*
 * Builds a string of NUL bytes by sizing it, then clearing its buffer.
 */
#include "foundation/gzerostring.h"

#include <cstring>

gstr gzeroString(int32_t size) {
    gstr out;
    out.setLength(size > 0 ? size : 0);
    if (size > 0) std::memset(out.buffer(), 0, static_cast<size_t>(size));
    return out;
}
