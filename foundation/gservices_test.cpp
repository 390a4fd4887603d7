/*
 * Checks that nested gservicesScope objects replace the foundation services as a whole and restore
 * the earlier set, and what a message box answers with no user interface installed.
 */
#include "foundation/gservices.h"

#include <gtest/gtest.h>

#include "foundation/gfoundationservices.h"
#include "foundation/guiservices.h"

namespace {

class silentGui : public gguiServices {
public:
    int messageBox(const gstr&, uint32_t) override { return gidOk; }
    void postMessageBox(const gstr&, uint32_t) override {}
};

void flush() {}

TEST(gservicesScope, InstallsForItsLifeAndPutsBackWhatWasThere) {
    silentGui outer, inner;
    gservicesScope<gfoundationServices> first({.gui = &outer, .screenFlush = flush});
    EXPECT_EQ(gguiServicesInstalled(), &outer);
    {
        // Leaves screenFlush unset, so the outer scope's flush must not show through while this
        // scope lives.
        gservicesScope<gfoundationServices> second({.gui = &inner});
        EXPECT_EQ(gguiServicesInstalled(), &inner);
        EXPECT_EQ(gscreenFlushInstalled(), nullptr) << "a scope installs the whole structure";
        EXPECT_EQ(guiMessageBox(gstr("?"), gmbOkCancel), gidOk);
    }
    EXPECT_EQ(gguiServicesInstalled(), &outer);
    EXPECT_EQ(gscreenFlushInstalled(), &flush);
}

TEST(gservicesScope, WithoutTheUserInterfaceABoxIsCancelledAndItIsNamedAsMissing) {
    // Installs an empty structure, so the test does not depend on what was installed before.
    gservicesScope<gfoundationServices> none(gfoundationServices{});
    EXPECT_EQ(guiMessageBox(gstr("?"), gmbOkCancel), gidCancel);
    gmissingServices missing;
    gfoundationServices::installed().listMissing(missing);
    // The null screenFlush is not listed, so a subsystem may leave it out; the user interface is
    // required.
    ASSERT_EQ(missing.size(), 1u);
    EXPECT_STREQ(missing[0], "user interface");
}

}  // namespace
