#include "net/gstationtransfer.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/fsocketerror.h"
#include "foundation/gmemorystream.h"
#include "foundation/gmutex.h"
#include "platform/testwait.h"
#include "station/gbitmaphashtable.h"
#include "station/gstationloader.h"

namespace {

// A peer's stream that takes nothing until the test lets it: the first write that reaches
// it waits there, as a send to a peer that does not read waits.
class transferHeldStream : public gstream {
public:
    void writeRaw(const void* bytes, int32_t n) override {
        gate.pass();
        const auto* p = static_cast<const uint8_t*>(bytes);
        std::lock_guard<std::mutex> hold(m_lock);
        m_taken.insert(m_taken.end(), p, p + n);
    }
    void readRaw(void*, int32_t) override { throw fsocketError(fsocketError::closedOrReset); }
    std::vector<uint8_t> taken() {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_taken;
    }

    platform::heldGate gate;

private:
    std::mutex m_lock;
    std::vector<uint8_t> m_taken;
};

// The local library with one picture larger than a stream's buffer, gone again at the end.
class transferPictureLibrary {
public:
    static constexpr int32_t side = 64;
    transferPictureLibrary() {
        auto entry = std::make_unique<gbitmapEntry>();
        entry->name.assign("pump");
        const std::string plain(static_cast<size_t>(side * side), '\x01');
        gstr bytes(plain.data(), side * side);
        gmutexLock hold(gstationMutex, gtimeout::infinite);
        if (entry->setPicture(grect(0, 0, side, side), bytes) == 1 && glocalImageLibrary().insert(entry.get()))
            entry.release();
    }
    ~transferPictureLibrary() {
        gmutexLock hold(gstationMutex, gtimeout::infinite);
        glocalImageLibrary().removeAll();
    }
};

// Long enough for any busy machine to take a free mutex; the fault holds it until the peer reads.
constexpr gtimeout stationMutexWait{10000};

}  // namespace

// A peer that asked for the pictures and reads nothing keeps the station's close and the
// library's reload waiting for the station mutex only while the pictures are encoded, never
// while they wait for the peer; what it reads at last is the whole library.
TEST(StationTransfer, APeerThatDoesNotReadTheStationsPicturesHoldsNoStationMutex) {
    transferPictureLibrary pictures;
    gmemoryStream expected;
    {
        gmutexLock hold(gstationMutex, gtimeout::infinite);
        glocalImageLibrary().transmit(expected);
        expected.flush();
    }
    ASSERT_GT(expected.bytes().size(), static_cast<size_t>(gstream::bufferSize)) << "the picture is not in the library";

    transferHeldStream peer;
    std::thread sender([&peer] {
        sendStationBody(peer, true);
        peer.flush();
    });
    const bool entered = peer.gate.waitArrived();
    const int taken = entered ? gstationMutex.lock(stationMutexWait) : 0;
    if (taken) gstationMutex.release();
    peer.gate.release();
    sender.join();
    ASSERT_TRUE(entered) << "the station body never reached the peer";
    EXPECT_EQ(taken, 1) << "the station mutex was held while the peer did not read";
    const std::vector<uint8_t> sent = peer.taken();
    ASSERT_GE(sent.size(), expected.bytes().size());
    EXPECT_TRUE(std::equal(expected.bytes().begin(), expected.bytes().end(), sent.begin()))
        << "the pictures did not reach the peer whole";
}
