// What the screen fuzz targets share: a remote station as its screens see it, with the
// local pictures, the register table a target chooses, screens and program controls of its
// own and the station transfer's counts.
#pragma once

#include <mutex>

#include "foundation/gqueue.h"
#include "screens/gscreen.h"
#include "security/guserrecord.h"
#include "station/gbitmaphashtable.h"
#include "station/gobjectkind.h"

namespace fuzz {

class screenStation : public gscreenConnection {
public:
    explicit screenStation(gobjectTable& registerTable) : m_registers(registerTable) {}

    guserRecord& userRecord() override { return record; }
    void sendAcknowledge(const gstr&) override {}
    gbitmapHashtable& images() override { return glocalImageLibrary(); }
    gobjectTable& registers() override { return m_registers; }
    gobjectTable& screens() override { return screenTable; }
    std::recursive_mutex& connectionMutex() override { return mutex; }
    bool isConnected() override { return true; }
    void sendRunRequest(int32_t, int32_t, const gstr&) override {}
    gqueue& remotePrograms() override { return programs; }
    int32_t& undefinedNames() override { return undefined; }
    void itemReceived() override { ++items; }

    guserRecord record;
    gobjectTable screenTable{20, [] { return static_cast<gdatabaseObject*>(new gscreen); }};
    std::recursive_mutex mutex;
    gqueue programs;
    int32_t undefined = 0;
    int32_t items = 0;

private:
    gobjectTable& m_registers;
};

}  // namespace fuzz
