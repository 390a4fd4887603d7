// The requests a child's server sends to a control of this program that runs for a third
// computer, as the forwarding reads them: the first byte picks the child's version, the
// rest is what the child sends, one request after another. Anything else than a request
// this program forwards ends the reading; a malformed one may only raise fsocketError.
#include "fuzz/fuzzsupport.h"
#include "net/gnetrequest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint32_t version = 0;
    if (!fuzz::takeVersion(data, size, version)) return 0;
    fuzz::readAccepted(data, size, version, [](gmemoryStream& child) {
        gforwardedDialogs dialogs;
        while (child.remaining() > 0) {
            uint8_t code = 0;
            child.readByte(code);
            if (!gforwardRequest::read(code, child, 1, dialogs)) break;
        }
    });
    return 0;
}
