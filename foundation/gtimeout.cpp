#include "foundation/gtimeout.h"

#include <cfloat>
#include <cmath>

#include "foundation/gstr.h"
#include "foundation/gstream.h"

int gtimeout::setSeconds(double seconds) {
    if (!(seconds >= 0)) return 0;
    const double exact = seconds * 1000.0;
    // A decimal number of milliseconds such as 2.007 s is not exact in binary and may land
    // a hair above the whole number; that hair must not round up to another millisecond.
    const double nearest = std::nearbyint(exact);
    const double rounded =
        std::fabs(exact - nearest) <= exact * 4 * DBL_EPSILON ? nearest : std::ceil(exact);
    if (!(rounded <= 4294967295.0)) return 0;
    m_milliseconds = static_cast<uint32_t>(rounded);
    return 1;
}

int gtimeout::parse(const char* text) {
    double seconds = 0;
    const int result = gparseReal(text, seconds);
    if (result == 0 || setSeconds(seconds) == 0) return 0;
    return result;
}

int gtimeout::parsePrefix(const char* text, const char** end) {
    double seconds = 0;
    const int result = gparseRealPrefix(text, end, seconds);
    if (result == 0 || setSeconds(seconds) == 0) return 0;
    return result;
}

void gtimeout::writeTo(gstream& stream) const { stream.writeUInt32(m_milliseconds); }

void gtimeout::readFrom(gstream& stream) {
    uint32_t value = 0;
    stream.readUInt32(value);
    m_milliseconds = value;
}
