// The peer's readers of what a server sends: the station transfer (authentication, headers
// 56 and 37, a body without header, pictures, registers, the current user) and then every
// message of the main exchange; or a data link's answer and its updates, read by the class
// of each subscribed register; at the version the first byte picks.
#include <sys/socket.h>
#include <unistd.h>

#include "fuzz/fuzzsupport.h"
#include "platform/testfolders.h"
#include "registers/gregisterservices.h"
#include "station/gkeyword.h"
#include "tools/peer/gpeerclient.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static platform::TestHome home("orvant-fuzz-peer-client");
    stationKeywordTable();
    gregisterInstallKinds();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const uint32_t versions[] = {600, 599, 520, 519, 517, 516, 515, 514, 513, 511, 510, 501};
    if (size < 2 || size > 60000) return 0;
    const uint32_t version = versions[data[0] % (sizeof versions / sizeof versions[0])];
    const bool dataLink = (data[1] & 1) != 0;
    data += 2;
    size -= 2;
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return 0;
    const ssize_t sent = write(pair[0], data, size);
    FUZZ_CHECK(sent == static_cast<ssize_t>(size));
    shutdown(pair[0], SHUT_WR);
    gpeerClient peer(version);
    peer.adopt(std::make_unique<gsocketStream>(pair[1]));
    try {
        if (dataLink) {
            auto follow = [](gpeer::registerClass cls, const char* name, uint32_t elements) {
                gpeer::subscription s;
                s.cls = cls;
                s.name = gstr(name);
                s.elementCount = elements;
                return s;
            };
            peer.openDataLink({follow(gpeer::registerClass::bistate, "B", 0),
                               follow(gpeer::registerClass::digital, "D", 0),
                               follow(gpeer::registerClass::string, "S", 0),
                               follow(gpeer::registerClass::analog, "A", 3)});
            for (;;) peer.readDataLinkUpdate();
        }
        peer.receiveStation("ann", "pw");
        for (;;) peer.readMessage();
    } catch (const fsocketError&) {
    }
    close(pair[0]);
    return 0;
}
