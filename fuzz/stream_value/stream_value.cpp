// Values as peers send them (a string, a real as 23 bytes of text, or a boolean), after a
// version byte. A value that is read answers its getters and reads back as written: the
// same kind and flags, the same text or boolean, and a real within the precision of its
// 16 significant digits (so not always the same text a second time).
#include <cmath>

#include "foundation/gvalue.h"
#include "fuzz/fuzzsupport.h"

namespace {

void useGetters(const gvalue& v) {
    double x;
    int b;
    int32_t i;
    uint32_t u;
    uint8_t byte;
    gstr t;
    v.getReal(x);
    v.getBoolean(b);
    v.getInt(i);
    v.getUnsigned(u);
    v.getPositive(u);
    v.getByte(byte);
    v.getString(t);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint32_t version = 0;
    if (!fuzz::takeVersion(data, size, version)) return 0;
    gvalue value;
    if (!fuzz::readAccepted(data, size, version, [&](gmemoryStream& s) { value.read(s); })) return 0;
    useGetters(value);
    const fuzz::bytes once = fuzz::written(version, [&](gstream& s) { value.write(s); });
    gvalue back;
    FUZZ_CHECK(fuzz::readAccepted(once.data(), once.size(), version, [&](gmemoryStream& s) { back.read(s); }));
    FUZZ_CHECK(back.flags == value.flags);
    switch (value.kind()) {
    case gvalue::kindString:
        FUZZ_CHECK(back.text == value.text);
        break;
    case gvalue::kindBoolean:
        FUZZ_CHECK(back.number.boolean == value.number.boolean);
        break;
    case gvalue::kindReal: {
        const double x = value.number.real, y = back.number.real;
        if (std::isnan(x) || std::isinf(x) || std::isinf(y)) {
            // Not-a-number and the infinities travel as infinity words, or to older peers
            // as the largest finite values, which may come back as infinities.
            FUZZ_CHECK(!std::isnan(y) && (std::signbit(x) == std::signbit(y) || std::isnan(x)));
        } else {
            FUZZ_CHECK(fuzz::sameRealWithinText(x, y));
        }
        break;
    }
    default:
        break;
    }
    return 0;
}
