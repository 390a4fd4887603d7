// Strings as peers and cache files send them: a version byte, then tagged strings one
// after another. A string that is read writes back as exactly the bytes it was read from;
// a tag the reader refuses leaves no value behind in the non-throwing form.
#include "foundation/gstr.h"
#include "fuzz/fuzzsupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint32_t version = 0;
    if (!fuzz::takeVersion(data, size, version)) return 0;
    const fuzz::bytes input(data, data + size);
    gmemoryStream stream(input);
    stream.setPeerVersion(version);
    for (int i = 0; i < 64 && stream.remaining() > 0; ++i) {
        const size_t from = input.size() - stream.remaining();
        gstr text("old");
        try {
            if (i % 2 == 0) {
                text.readFrom(stream);
            } else if (text.readFrom(stream, 0) == 0) {
                FUZZ_CHECK(text.isNull());
                continue;
            }
        } catch (const fsocketError&) {
            return 0;
        }
        const size_t to = input.size() - stream.remaining();
        const fuzz::bytes again = fuzz::written(version, [&](gstream& s) { text.writeTo(s); });
        FUZZ_CHECK(again == fuzz::bytes(input.begin() + static_cast<long>(from), input.begin() + static_cast<long>(to)));
    }
    return 0;
}
