#include "app/gremoteshell.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QPushButton>
#include <QTest>
#include <future>
#include <mutex>

#include "app/cscriptdialog.h"
#include "app/dialogs/apptestsupport.h"
#include "app/gguithread.h"
#include "foundation/gfoundationservices.h"
#include "foundation/gmemorystream.h"
#include "foundation/guiservices.h"
#include "net/gnetservices.h"
#include "net/gnetsources.h"
#include "net/gremoteclient.h"
#include "net/gsocket.h"
#include "net/nettestsupport.h"
#include "platform/testfolders.h"
#include "scl/scldialog.h"

namespace {

using nettest::wire;

constexpr uint8_t codeKeepalive = 5, codeDialog = 50, codeDialogAnswer = 51;
constexpr uint8_t checkBoxType = 4, endOfItems = 0;
constexpr uint8_t buttonKind = 0, cancelKind = 2;
constexpr uint32_t protocolVersion = 600;
constexpr int32_t replyTimeoutMs = 10000;

// The state form of one check box's value.
std::vector<uint8_t> checkBoxValue(bool on) {
    gmemoryStream out;
    gvalue v;
    v.setBoolean(on ? 1 : 0);
    v.write(out);
    sclWriteStateEnd(out);
    out.flush();
    return out.bytes();
}

// Boxes and log lines of the connection's thread go nowhere.
class quietGui : public gguiServices {
public:
    int messageBox(const gstr&, uint32_t) override { return gidCancel; }
    void postMessageBox(const gstr&, uint32_t) override {}
    void postLogLine(const gstr&, int) override {}
};

CScriptDialog* shownWindow() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = dynamic_cast<CScriptDialog*>(w); d && d->isVisible()) return d;
    return nullptr;
}

// A station PLANT served by the test itself: it comes up with an empty station and then
// sends what each test scripts.
class remoteDialogWindow : public ::testing::Test {
protected:
    void SetUp() override {
        apptest::measureDialogUnits();
        savedPort = gremoteClient::instance().port.load();
        listener.bind(0, 1);
        listener.listen();
        gremoteClient::instance().port = listener.localPort();
        gremoteClient::instance().enableAll();
        gnetInstallSources();
        gremoteConnection::settings s;
        s.useLocalImages = 1;
        std::vector<gstr> names;
        names.emplace_back("computer");
        plant = gremoteClient::instance().addStation(gstr("PLANT"), {htonl(INADDR_LOOPBACK)}, names, s, false);
        peer = listener.accept();
        ASSERT_TRUE(peer);
        peer->socket().setReceiveTimeout(replyTimeoutMs);
        take(5);
        send(wire().b(37).u32(protocolVersion));
        take(1);
        send(wire().b(0).b(0).b(2).b(26));
        ASSERT_TRUE(apptest::spinUntil([&] { return plant->state() == gremoteConnection::connected; }));
    }
    void TearDown() override {
        // The connection's end waits for the GUI thread (its windows close): the test
        // serves its events meanwhile.
        auto closing = std::async(std::launch::async, [] {
            gremoteClient::instance().closeAll();
            gremoteClient::instance().removeStation(gstr("PLANT"));
        });
        EXPECT_TRUE(apptest::spinUntil([&] { return closing.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
        gremoteClient::instance().port = savedPort;
        apptest::spinUntil([] { return shownWindow() == nullptr; });
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void send(const wire& w) { nettest::send(*peer, w); }
    std::vector<uint8_t> take(size_t n) { return nettest::take(*peer, n); }
    // The next message of the client, past its keepalives, as n bytes.
    std::vector<uint8_t> nextMessage(size_t n) {
        std::vector<uint8_t> first = take(1);
        while (first[0] == codeKeepalive) first = take(1);
        std::vector<uint8_t> rest = take(n - 1);
        first.insert(first.end(), rest.begin(), rest.end());
        return first;
    }
    // A dialog titled T with one check box, a Go button and, when asked, a cancel button.
    static wire dialog(int32_t request, bool withCancel) {
        wire w;
        w.b(codeDialog).i32(request).str("T").b(checkBoxType).str("Sure").b(endOfItems).str("Go").b(buttonKind);
        if (withCancel) w.str("Cancel").b(cancelKind);
        const std::vector<uint8_t> initial = checkBoxValue(false);
        return w.nullStr().raw(initial.data(), initial.size());
    }
    // The window that a 50 shows, once it is up.
    CScriptDialog* awaitWindow() {
        CScriptDialog* window = nullptr;
        EXPECT_TRUE(apptest::spinUntil([&] { return (window = shownWindow()) != nullptr; }));
        return window;
    }

    platform::TestHome home{"orvant-remote-dialog-window"};
    quietGui gui;
    gservicesScope<gfoundationServices> foundation{{.gui = &gui}};
    gappRemoteShell shell;
    gservicesScope<gnetServices> net{{.client = &shell}};
    gguiThread guiThread;
    uint16_t savedPort = 0;
    _fsocket listener;
    std::shared_ptr<gremoteConnection> plant;
    std::unique_ptr<gsocketStream> peer;
};

}  // namespace

// A 50 shows the window titled with the station; a press answers 51 with the button and the
// entered values and waits; the station's end closes it.
TEST_F(remoteDialogWindow, APressAnswersWithTheValues) {
    send(dialog(5, false));
    CScriptDialog* window = awaitWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("PLANT - T"));
    auto* sure = qobject_cast<QCheckBox*>(window->control(0));
    ASSERT_NE(sure, nullptr);
    EXPECT_FALSE(sure->isChecked());
    QTest::mouseClick(sure, Qt::LeftButton, {}, QPoint(sure->height() / 2, sure->height() / 2));   // on its box
    EXPECT_TRUE(sure->isChecked());
    QTest::mouseClick(window->button(1), Qt::LeftButton);
    EXPECT_TRUE(window->isWaiting());
    constexpr int32_t handle = 1;   // the connection's first dialog
    const std::vector<uint8_t> entered = checkBoxValue(true);
    EXPECT_EQ(nextMessage(13), wire().b(codeDialogAnswer).i32(5).i32(handle).u32(1).bytes);
    EXPECT_EQ(take(entered.size()), entered);
    send(wire().b(codeDialogAnswer).i32(5).i32(handle).b(1));
    EXPECT_TRUE(apptest::spinUntil([] { return shownWindow() == nullptr; }));
}

// Esc cancels: only the answer's head with button 0 goes back, and the window closes.
TEST_F(remoteDialogWindow, EscapeCancels) {
    send(dialog(6, true));
    CScriptDialog* window = awaitWindow();
    ASSERT_NE(window, nullptr);
    QTest::keyClick(window, Qt::Key_Escape);
    EXPECT_EQ(nextMessage(13), wire().b(codeDialogAnswer).i32(6).i32(1).u32(0).bytes);
    EXPECT_TRUE(apptest::spinUntil([] { return shownWindow() == nullptr; }));
}
