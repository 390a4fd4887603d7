// The small stream forms a peer sends, after a version byte and a byte that picks the
// form: dates, rectangles, colours, time-outs and program arguments. Each form read
// writes back, reads again and writes the same bytes. A date that is read is also used as
// the log and the screens use one: a valid date converts to seconds and back unchanged. A
// program argument's real travels as text of 16 significant digits, which a second round
// may write otherwise: it reads back within them instead.
#include <cmath>

#include "foundation/gcolor.h"
#include "foundation/gdatetime.h"
#include "foundation/gprogramargument.h"
#include "foundation/grect.h"
#include "foundation/gtimeout.h"
#include "fuzz/fuzzsupport.h"

namespace {

// Reads the form, writes it, reads that back and writes again: the two writes agree.
template <class T, class Read, class Write>
void roundTrip(const uint8_t* data, size_t size, uint32_t version, Read read, Write write) {
    T first;
    if (!fuzz::readAccepted(data, size, version, [&](gmemoryStream& s) { read(first, s); })) return;
    const fuzz::bytes once = fuzz::written(version, [&](gstream& s) { write(first, s); });
    T second;
    FUZZ_CHECK(fuzz::readAccepted(once.data(), once.size(), version, [&](gmemoryStream& s) { read(second, s); }));
    FUZZ_CHECK(fuzz::written(version, [&](gstream& s) { write(second, s); }) == once);
}

void useDate(const gdateTime& t) {
    t.toText(0);
    t.toText(1);
    t.dayOfWeek();
    gdateTime local = t;
    local.toLocal();
    if (t.validate() != -1) return;
    gdateTime back;
    back.fromSeconds(t.toSeconds());
    FUZZ_CHECK(back == t);
    FUZZ_CHECK(t.plusMilliseconds(0) == t);
    FUZZ_CHECK(t.plusMilliseconds(1000).isAtOrAfter(t.month, t.day, t.year, t.hour, t.minute, t.second));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint32_t version = 0;
    if (!fuzz::takeVersion(data, size, version) || size == 0) return 0;
    const uint8_t form = data[0];
    ++data;
    --size;
    switch (form % 5) {
    case 0: {
        gdateTime t;
        if (fuzz::readAccepted(data, size, version, [&](gmemoryStream& s) { t.readFrom(s); })) useDate(t);
        roundTrip<gdateTime>(data, size, version, [](gdateTime& v, gstream& s) { v.readFrom(s); },
                             [](const gdateTime& v, gstream& s) { v.writeTo(s); });
        break;
    }
    case 1:
        roundTrip<grect>(data, size, version, [](grect& v, gstream& s) { v.read(s); },
                         [](const grect& v, gstream& s) { v.write(s); });
        break;
    case 2:
        roundTrip<gcolor>(data, size, version, [](gcolor& v, gstream& s) { v.read(s); },
                          [](const gcolor& v, gstream& s) { v.write(s); });
        break;
    case 3:
        roundTrip<gtimeout>(data, size, version, [](gtimeout& v, gstream& s) { v.readFrom(s); },
                            [](const gtimeout& v, gstream& s) { v.writeTo(s); });
        break;
    default: {
        gprogramArgument first;
        if (!fuzz::readAccepted(data, size, version, [&](gmemoryStream& s) { first.read(s); })) break;
        const fuzz::bytes once = fuzz::written(version, [&](gstream& s) { first.write(s); });
        gprogramArgument second;
        FUZZ_CHECK(fuzz::readAccepted(once.data(), once.size(), version, [&](gmemoryStream& s) { second.read(s); }));
        FUZZ_CHECK(second.name == first.name && second.value.kind() == first.value.kind());
        if (first.value.kind() != gvalue::kindReal) {
            FUZZ_CHECK(fuzz::written(version, [&](gstream& s) { second.write(s); }) == once);
            break;
        }
        const double x = first.value.number.real, y = second.value.number.real;
        if (std::isfinite(x) && std::isfinite(y)) FUZZ_CHECK(fuzz::sameRealWithinText(x, y));
        break;
    }
    }
    return 0;
}
