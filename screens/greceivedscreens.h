// A station's screens as a computer that received them holds them: screens, program
// controls and a user record of their own, the pictures and registers the owner chooses,
// and the count of items received. Nothing is sent back to the station they came from; an
// owner connected to it overrides what it sends. Header only, so that fuzz targets of the
// screens use it without networking.
#pragma once

#include <mutex>

#include "foundation/gqueue.h"
#include "screens/gscreen.h"
#include "screens/gscreenwindow.h"
#include "security/guserrecord.h"
#include "station/gbitmaphashtable.h"
#include "station/gobjectkind.h"

class greceivedScreens : public gscreenConnection {
public:
    greceivedScreens(gobjectTable& registers, gbitmapHashtable& pictures) : m_registers(registers), m_pictures(pictures) {}

    guserRecord& userRecord() override { return record; }
    void sendAcknowledge(const gstr&) override {}
    gbitmapHashtable& images() override { return m_pictures; }
    gobjectTable& registers() override { return m_registers; }
    gobjectTable& screens() override { return screenTable; }
    std::recursive_mutex& connectionMutex() override { return mutex; }
    bool isConnected() override { return true; }
    int sendRunRequest(int32_t, int32_t, const gstr&) override { return 0; }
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
    gbitmapHashtable& m_pictures;
};
