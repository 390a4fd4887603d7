// The screens of a station body as a peer sends them: a version byte, then screen items
// (each its kind byte 0, the name, the header, the objects and the controls), read into a
// remote station whose registers arrive only later (every name the screens use is still a
// placeholder). Accepted screens are written again at the same version, read into a fresh
// station and written once more as the same bytes. Whatever arrived goes with its station:
// no register lists an object afterwards and the program queue is empty.
#include <memory>
#include <mutex>
#include <vector>

#include "foundation/gworkqueue.h"
#include "fuzz/fuzzsupport.h"
#include "screens/greceivedscreens.h"
#include "platform/testfolders.h"
#include "registers/gregister.h"
#include "registers/gregisterservices.h"
#include "screens/gimagecodec.h"
#include "screens/gscreen.h"
#include "security/guserrecord.h"
#include "station/gbitmaphashtable.h"
#include "station/gkeyword.h"
#include "station/gobjectkind.h"
#include "station/gstationservices.h"

namespace {

// A remote station as the transfer fills it: screens and registers of its own, the local
// pictures.
class station : public greceivedScreens {
public:
    station() : greceivedScreens(registerTable, glocalImageLibrary()) {}
    // The screens go first: their objects leave the registers' lists.
    ~station() override {
        screenTable.clear();
        registerTable.clear();
    }

    // Reads every item; false when the peer broke the protocol.
    bool receive(const uint8_t* data, size_t size, uint32_t version) {
        return fuzz::readAccepted(data, size, version, [&](gmemoryStream& s) {
            uint8_t kind = 0;
            while (s.remaining() > 0) {
                if (s.readByte(kind) != gstationItem::screen) throw fsocketError(fsocketError::protocolError);
                received.push_back(&gscreenReceiveItem(s, *this));
            }
        });
    }
    // The received screens again, in their order, after the registers refreshed their
    // listeners as a finished transfer makes them.
    fuzz::bytes send(uint32_t version) {
        gregister::refreshAllListeners(registerTable);
        return fuzz::written(version, [&](gstream& s) {
            for (gscreen* screen : received) screen->transmit(s);
        });
    }

    gobjectTable registerTable{100, [] { return static_cast<gdatabaseObject*>(new gregister); }};
    std::vector<gscreen*> received;
};

int32_t pictures = 0;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static platform::TestHome home("orvant-fuzz-screen-stream");
    static gimageCodec codec;
    gstationServices::install({.pictureCodec = &codec});
    stationKeywordTable();
    gregisterInstallKinds();
    gscreenInstallKinds();
    // A 4 by 2 picture named Dot, as a station brings it.
    gdatabaseObject* dot = gobjectKind::image().defineObject(gstr("Dot"));
    for (const char* line : {"BOUNDS -1, -1, 3, 1", "SIZE 6", "BITMAP CgP/", "BITMAP AAoC", "END"}) {
        const std::string text(line);
        const size_t cut = text.find(' ');
        const gkeyword* keyword = gfindStationKeyword(gstr(text.substr(0, cut).c_str()));
        FUZZ_CHECK(keyword != nullptr);
        const std::string value = cut == std::string::npos ? "" : text.substr(cut + 1);
        const int result = dot->dispatchKeyword(keyword->id, gstr(value.c_str()));
        FUZZ_CHECK(result == gstationObject::accepted || result == gstationObject::finished);
    }
    glocalImageLibrary().createDefaultBitmap();
    pictures = glocalImageLibrary().count();
    gworkQueue::instance().start();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint32_t version = 0;
    if (!fuzz::takeVersion(data, size, version)) return 0;
    {
        station first;
        if (first.receive(data, size, version)) {
            // Every screen holds what the counter saw arrive.
            int32_t held = 0;
            for (gscreen* s : first.received) {
                for (gindObject* o = s->firstObject; o; o = o->nextObject) ++held;
                for (gindControl* c = s->controls; c; c = c->nextControl) ++held;
            }
            FUZZ_CHECK(held == first.items);
            const fuzz::bytes once = first.send(version);
            station second;
            FUZZ_CHECK(second.receive(once.data(), once.size(), version));
            FUZZ_CHECK(second.send(version) == once);
        }
    }
    FUZZ_CHECK(glocalImageLibrary().count() == pictures);
    return 0;
}
