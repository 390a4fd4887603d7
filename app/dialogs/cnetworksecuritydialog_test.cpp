/*
 * Drives the network security dialog through clicks and checks what reaches the settings and the
 * server. The first fixture works on a temporary home folder and compares boxes, stored values and
 * the functions the server asks. The second runs a station server and shows that a peer meets the
 * changed switches without a restart.
 */
#include "app/dialogs/cnetworksecuritydialog.h"

#include <QCheckBox>
#include <gtest/gtest.h>

#include "foundation/gregistrykey.h"
#include "net/gremoteserver.h"
#include "net/nettestsupport.h"
#include "platform/testfolders.h"
#include "security/gsignon.h"
#include "security/gsignonsession.h"

namespace {

class NetworkSecurityTest : public ::testing::Test {
protected:
    // The sign-on session is shared by the whole process, and applying the dialog can set its flag
    // to 0; it is put back to 1 so that later tests do not inherit that.
    void TearDown() override { gsecuritySession().allowSignOn = 1; }

    // The default of -1 tells a value that was never stored from a stored 0.
    static int stored(const char* name) { return gregistryKey("Security").readInt(name, -1); }
    static std::vector<bool> ticks(const CNetworkSecurityDialog& d) {
        return {d.allowConnect->isChecked(), d.requirePassword->isChecked(), d.allowSignOn->isChecked(),
                d.allowInsecureControl->isChecked()};
    }

    platform::TestHome home{"orvant-netsecurity"};
};

TEST_F(NetworkSecurityTest, ClearingConnectionsGreysTheDependentBoxesAndOkStoresThemAsTheyStand) {
    CNetworkSecurityDialog dialog;
    // Nothing stored: the defaults.
    EXPECT_EQ(ticks(dialog), (std::vector<bool>{true, false, true, false}));
    EXPECT_TRUE(dialog.requirePassword->isEnabled());

    // The password box is ticked first, while it can still be clicked; it must keep that tick once
    // connections are cleared and it is greyed.
    dialog.requirePassword->click();
    dialog.allowConnect->click();
    EXPECT_FALSE(dialog.requirePassword->isEnabled());
    EXPECT_FALSE(dialog.allowSignOn->isEnabled());
    EXPECT_TRUE(dialog.allowInsecureControl->isEnabled());
    EXPECT_EQ(ticks(dialog), (std::vector<bool>{false, true, true, false}));

    dialog.accept();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(stored("AllowConnect"), 0);
    EXPECT_EQ(stored("ConnectAuthentication"), 1);
    EXPECT_EQ(stored("AllowSignOn"), 1);
    EXPECT_EQ(stored("AllowRtsRequests"), 0);
    // The server's gates read the new values at their next use.
    EXPECT_EQ(gallowConnect(), 0);
    EXPECT_EQ(gconnectAuthentication(), 1);
}

TEST_F(NetworkSecurityTest, OpensWithTheStoredSwitchesAndCancelChangesNothing) {
    const gregistryKey security("Security");
    security.writeInt("AllowConnect", 0);
    security.writeInt("ConnectAuthentication", 1);
    security.writeInt("AllowSignOn", 1);
    security.writeInt("AllowRtsRequests", 1);
    {
        CNetworkSecurityDialog dialog;
        EXPECT_EQ(ticks(dialog), (std::vector<bool>{false, true, true, true}));
        EXPECT_FALSE(dialog.allowSignOn->isEnabled());
        // This click clears a box that was stored as 1; after reject the stored 1 must still be
        // read.
        dialog.allowInsecureControl->click();
        dialog.reject();
    }
    EXPECT_EQ(gallowRtsRequests(), 1);

    // Opens with 0, 1, 1, 1 as stored above. Allowing connections first makes the sign-on box
    // clickable again; the three clicks lead to 1, 1, 0, 0.
    CNetworkSecurityDialog dialog;
    dialog.allowConnect->click();
    dialog.allowSignOn->click();
    dialog.allowInsecureControl->click();
    dialog.accept();
    // Remote sign-ons follow at once, and so do the older control requests.
    EXPECT_EQ(gsecuritySession().allowSignOn.load(), 0);
    EXPECT_EQ(gallowRtsRequests(), 0);
    EXPECT_EQ(gallowConnect(), 1);
    EXPECT_EQ(stored("ConnectAuthentication"), 1);
}

}  // namespace

namespace {

using namespace nettest;

// The station server on loopback, and a peer of the newest version.
class NetworkSecurityPeerTest : public serverTest {};

TEST_F(NetworkSecurityPeerTest, ThePeersNextRequestMeetsTheNewSwitches) {
    setSecurity("AllowRtsRequests", 1);
    {
        CNetworkSecurityDialog dialog;
        ASSERT_TRUE(dialog.allowInsecureControl->isChecked());
        dialog.allowInsecureControl->click();
        dialog.accept();
    }
    // Connections are allowed, yet an older control request is refused.
    auto peer = connect(600);
    // The request carries 7 and RUN, and the expected refusal names the same two values.
    send(*peer, wire().b(4).i32(7).str("RUN").i32(0));
    expectNext(*peer, requestDenied(7, "RUN"), "refused");

    {
        CNetworkSecurityDialog dialog;
        dialog.allowConnect->click();
        dialog.accept();
    }
    auto asking = connect(600);
    send(*asking, wire().b(1));
    // With connections off, the peer gets no reply to its request: its socket is closed or reset
    // instead.
    EXPECT_EQ(readFailure(*asking), fsocketError::closedOrReset);
}

}  // namespace
