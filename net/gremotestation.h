// A remote station as this computer holds it: the pictures, screens and mirrored registers
// that a station body carries, and who is signed on there. The station connection and the
// peer tool fill one from the server's transfer (or from a station cache file); what the
// mirror asks of its connection (acknowledgements, program runs, alarm counts, whether the
// connection is up) the owner supplies by overriding.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "registers/gregister.h"
#include "screens/greceivedscreens.h"
#include "station/gbitmaphashtable.h"
#include "station/gobjectkind.h"

class gscreen;
class gstream;

class gremoteStationMirror : public gregisterRemoteStation, public greceivedScreens {
public:
    gremoteStationMirror();
    // The screens go first: their indicators leave the registers' listener lists.
    ~gremoteStationMirror() override;

    void countAlarmChange(int, int, int, int) override {}
    void itemReceived() override;

    // Reads one station body after its first byte: the picture block when images are
    // expected (else the pictures come from localLibrary, never from a file), the screens and the
    // registers, each defined once, and every name a screen used defined by the end. Any
    // deviation is fsocketError 3; stream errors pass through.
    void readBody(gstream& stream, bool imagesExpected, uint8_t first);
    // The local image library's bytes for a body that brings no pictures, read before (the
    // station's thread reads no file); null: the built-in picture only.
    virtual std::shared_ptr<const gfileBytes> localLibrary() { return nullptr; }
    // The current-user message after the body: [24][name...] or [26].
    void readCurrentUser(gstream& stream);
    // Empties the screens, the registers and the pictures.
    void clear();

    // The defined mirror of that name, else null.
    gregister* mirror(const gstr& name);
    gscreen* screen(const gstr& name);
    int32_t registerCount() const { return m_registers; }
    int32_t screenCount() const { return m_screens; }

    // The transfer's progress: the range is the item count the server announced (-1 when it
    // sent none, 0 outside a transfer); the position counts the items read while the range
    // is not 0.
    std::atomic<int32_t> receptionRange{0};
    std::atomic<int32_t> receptionPosition{0};

    // The screens, their user record, lock and programs are the base's.
    gbitmapHashtable pictures;
    gobjectTable registerTable;

private:
    void readRegister(gstream& stream, uint8_t format);

    int32_t m_registers = 0;
    int32_t m_screens = 0;
};
