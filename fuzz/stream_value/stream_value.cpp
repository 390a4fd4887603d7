// Values as peers send them (a string, a real as 23 bytes of text, or a boolean), after a
// version byte. A value that is read answers its getters, and writing it, reading that
// back and writing again gives the same bytes.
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
    FUZZ_CHECK(back.kind() == value.kind());
    const fuzz::bytes twice = fuzz::written(version, [&](gstream& s) { back.write(s); });
    FUZZ_CHECK(once == twice);
    return 0;
}
