// The main window's settings as its shut-down keeps them: handed to the settings store, whose
// own thread writes its file, so that a store on a share that stops answering holds neither
// the window nor the end.
#include <gtest/gtest.h>

#include "app/cmainframe.h"
#include "app/core/gcorestartup.h"
#include "app/core/gcoreservicesscope.h"
#include "app/cstationapp.h"
#include "app/mainframetestsupport.h"
#include "foundation/gregistrykey.h"
#include "foundation/guiservices.h"
#include "platform/registry.h"
#include "platform/testfolders.h"
#include "platform/teststoregate.h"
#include "platform/testwait.h"
#include "screens/gimagecodec.h"
#include "security/gsignonsession.h"

namespace {

class answeringUser : public gguiServices {
public:
    int messageBox(const gstr&, uint32_t) override { return gidOk; }
    void postMessageBox(const gstr&, uint32_t) override {}
};

// The settings store opened through the gate, and a main window without the rest of the start-up.
class settingsFrame : public ::testing::Test {
public:
    settingsFrame() {
        platform::RegistryStore::resetInstance();
        gstartCore({.foundation = {.gui = &user}, .station = {.pictureCodec = &codec}});
        EXPECT_TRUE(frame.create());
        frame.show();
    }
    ~settingsFrame() override {
        gate.release();
        apptest::endMainFrameTest(frame);
    }

    platform::TestHome home{"orvant-frame-settings"};
    platform::StoreGate& gate = platform::StoreGate::installed();
    answeringUser user;
    gimageCodec codec;
    gcoreServicesScope services;
    CStationApp app;
    CMainFrame frame{app};
};

// The shut-down writes the window's placement while the store's file does not answer: it
// returns, the settings read back at once, and they reach the file once it answers.
TEST_F(settingsFrame, TheShutDownReturnsWhileTheSettingsStoreDoesNotAnswer) {
    platform::RegistryStore& store = platform::RegistryStore::instance();
    ASSERT_EQ(store.state(), platform::RegistryState::ready);
    frame.resize(321, 234);
    const int width = frame.width(), height = frame.height();
    gate.hold(store.path());
    {
        platform::boundWatch watch(platform::conditionWait, [this] { gate.release(); });
        frame.shutDown();
        EXPECT_FALSE(watch.standDown()) << "the shut-down waited on the settings store";
    }
    const gregistryKey general("General", gregistryKey::currentUser);
    EXPECT_EQ(general.readInt("SizeX", -1), width);
    EXPECT_FALSE(store.unkeptWrites().empty());
    gate.release();
    ASSERT_TRUE(store.waitForWrites(platform::conditionWait));
    EXPECT_TRUE(store.unkeptWrites().empty());
    platform::RegistryStore::resetInstance();
    EXPECT_EQ(general.readInt("SizeX", -1), width);
    EXPECT_EQ(general.readInt("SizeY", -1), height);
}

}  // namespace
