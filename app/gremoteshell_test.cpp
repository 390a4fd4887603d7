#include "app/gremoteshell.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/cscriptdialog.h"
#include "app/dialogs/apptestsupport.h"
#include "app/dialogs/cauthenticationdialog.h"
#include "app/gguithread.h"
#include "app/gsclhost.h"
#include "app/gsclprompts.h"
#include "foundation/gfoundationservices.h"
#include "foundation/gguiowner.h"
#include "foundation/gmemorystream.h"
#include "foundation/gstringtable.h"
#include "foundation/guiservices.h"
#include "net/gnetservices.h"
#include "net/gnetsources.h"
#include "net/gpeerprotocol.h"
#include "net/gremoteclient.h"
#include "net/gsocket.h"
#include "net/nettestsupport.h"
#include "platform/testfolders.h"
#include "resources/stringids.h"
#include "scl/gcodetable.h"
#include "scl/scldialog.h"
#include "scl/scldialogitems.h"
#include "scl/sclthreadtask.h"
#include "security/guserentry.h"

namespace {

using nettest::wire;

constexpr uint8_t codeKeepalive = 5, codeInput = 16, codeDialog = 50, codeDialogAnswer = 51;
constexpr uint8_t checkBoxType = 4, endOfItems = 0;
constexpr uint8_t inputAnswered = 0;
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

// The state form of text entries' values, in the order given.
std::vector<uint8_t> textValues(const std::vector<std::string>& texts) {
    gmemoryStream out;
    for (const std::string& text : texts) {
        gvalue v;
        v.setString(gstr(text.c_str()));
        v.write(out);
    }
    sclWriteStateEnd(out);
    out.flush();
    return out.bytes();
}

// Boxes and log lines go nowhere; the texts of the boxes asked for are kept. A remote
// station's prompts run in the GUI thread, as the program's own services run them.
class quietGui : public gguiServices {
public:
    void postRequest(std::unique_ptr<gguiRequest> request) override {
        gguiThread::post(makeGuiTask([request = std::move(request)] { request->runInGuiThread(); }));
    }
    int messageBox(const gstr& text, uint32_t) override {
        std::lock_guard<std::mutex> hold(mutex);
        boxes.emplace_back(text.view());
        return gidCancel;
    }
    void postMessageBox(const gstr&, uint32_t) override {}
    void postLogLine(const gstr&, int) override {}
    std::vector<std::string> takeBoxes() {
        std::lock_guard<std::mutex> hold(mutex);
        return std::exchange(boxes, {});
    }

private:
    std::mutex mutex;
    std::vector<std::string> boxes;
};

// This station's controls ask through the application's prompts; what they print is kept
// instead of shown.
class printRecorder : public gqtSclInterface {
public:
    void message(const gstr&, sclMessageKind, const gstr& text) override {
        std::lock_guard<std::mutex> hold(mutex);
        printed.emplace_back(text.view());
    }
    std::vector<std::string> takePrinted() {
        std::lock_guard<std::mutex> hold(mutex);
        return std::exchange(printed, {});
    }

private:
    std::mutex mutex;
    std::vector<std::string> printed;
};

// The window of that kind that shows, or null.
template <class Window = CScriptDialog>
Window* shownWindow() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = dynamic_cast<Window*>(w); d && d->isVisible()) return d;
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
        if (asksForPassword()) return;
        ASSERT_NO_FATAL_FAILURE(sendStation());
    }
    // True when the test answers the client's opening itself.
    virtual bool asksForPassword() const { return false; }
    // The rest of the station's opening: the header, an empty station, nobody signed on.
    void sendStation() {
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
    // The next message of the client, past its keepalives, as n bytes. The client sends a
    // keepalive every second for as long as it lives: a message that never comes ends the
    // wait once the reply's time has passed, as a silent client's read does.
    std::vector<uint8_t> nextMessage(size_t n) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(replyTimeoutMs);
        std::vector<uint8_t> first = take(1);
        while (first[0] == codeKeepalive) {
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "only keepalives came for " << replyTimeoutMs << " ms";
                return first;
            }
            first = take(1);
        }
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
    // A dialog titled T of text entries with these labels, empty, and a Go button.
    void sendEditDialog(int32_t request, std::initializer_list<const char*> labels) {
        gmemoryStream body;
        for (const char* label : labels) sclDialogEdit(gstr(label), gstr(""), sclDialogEdit::text, 0, 0, 0).transmit(body);
        body.flush();
        const std::vector<uint8_t> entries = body.bytes();
        const std::vector<uint8_t> initial = textValues(std::vector<std::string>(labels.size()));
        send(wire()
                 .b(codeDialog).i32(request).str("T")
                 .raw(entries.data(), entries.size()).b(endOfItems)
                 .str("Go").b(buttonKind).nullStr()
                 .raw(initial.data(), initial.size()));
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

namespace {

// The prompt of a control that shows, and its text entries: the input dialog's, or a
// dialog's entries (its first two objects) in their order.
QDialog* shownPrompt(std::vector<QLineEdit*>& entries) {
    entries.clear();
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (!w->isVisible()) continue;
        if (auto* input = dynamic_cast<gsclControlDialog*>(w)) {
            entries.push_back(input->edit());
            return input;
        }
        if (auto* dialog = dynamic_cast<CScriptDialog*>(w)) {
            for (const int32_t object : {0, 1}) {
                if (auto* entry = qobject_cast<QLineEdit*>(dialog->control(object * CScriptDialog::idsPerObject)))
                    entries.push_back(entry);
            }
            if (!entries.empty()) return dialog;
        }
    }
    return nullptr;
}

// Types the text into the field key by key, as the keyboard does (a selection is replaced).
void typeInto(QLineEdit* field, const QString& text) {
    for (QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(field, &press);
    }
}

// The same, then Return.
void typeAndReturn(QLineEdit* field, const QString& text) {
    typeInto(field, text);
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    QApplication::sendEvent(field, &enter);
}

}  // namespace

// What the operator types at a control's prompt reaches the control as typed, or not at
// all: a text with characters past Latin-1 ("€", "Ω") is refused at Return with the
// message the other dialogs give, the prompt stays with that entry selected (a dialog's
// second entry, its first one as typed) and the control gets nothing (the fault: it got
// "Charge 5 ? ?mega" and went on with it). Once mended, every entry reaches the control
// unchanged. A control of this station and one that runs on the station served here, each
// at its input and at a dialog of two text entries.
TEST_F(remoteDialogWindow, APromptRefusesTextPastLatin1AndHandsOverWhatWasTyped) {
    printRecorder controls;
    gservicesScope<gsclServices> scl({.ui = &controls});
    enum class kind { controlsInput, controlsDialog, remoteInput, remoteDialog };
    const struct {
        const char* name;
        kind what;
    } rows[] = {
        {"this station's input", kind::controlsInput},
        {"this station's dialog", kind::controlsDialog},
        {"the remote station's input", kind::remoteInput},
        {"the remote station's dialog", kind::remoteDialog},
    };
    const QString firstEntry = QString::fromUtf8("Gr\u00FC\u00DFe");
    const QString refused = QString::fromUtf8("Charge 5 \u20AC \u03A9mega");
    const QString accepted = QString::fromUtf8("Charge 5 \u00C5");
    const std::string firstAsTyped = "Gr\xFC\xDF" "e";
    const std::string asTyped = "Charge 5 \xC5";
    const std::vector<std::string> refusal{std::string(gfindString(stringOutsideLatin1)->view())};
    int32_t request = 0;
    int32_t dialogHandle = 0;   // the connection numbers its dialogs from 1
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        ++request;
        gui.takeBoxes();
        const bool here = r.what == kind::controlsInput || r.what == kind::controlsDialog;
        const bool dialog = r.what == kind::controlsDialog || r.what == kind::remoteDialog;
        gcodeTable program("CHARGE");
        gprogramReference reference(&program);
        if (here) {
            sclThreadTask::resetRunState();
            program.setText(r.what == kind::controlsInput
                                ? "INPUT N$\nPRINT N$\n"
                                : "STREDIT \"Note\", A$\nSTREDIT \"Amount\", N$\nBUTTON \"Go\"\nDIALOG R, 100\n"
                                  "PRINT A$\nPRINT N$\nEND\n100 RETURN\n");
            ASSERT_TRUE(sclThreadTask::start(new sclEventTask(reference, 0)));
        } else if (r.what == kind::remoteInput) {
            send(wire().b(codeInput).i32(request).str("Charge").str("Amount?").str(""));
        } else {
            ++dialogHandle;
            sendEditDialog(request, {"Note", "Amount"});
        }
        // The operator, at the prompt: the input dialog runs its own loop, which the test
        // reaches through a timer. A dialog's first entry is typed as it is meant, the
        // refused text goes into the last. What the refusal leaves is noted as it happens.
        struct {
            bool refusedTyped = false, acceptedTyped = false, stayed = false, focused = false;
            bool othersSelected = false;
            std::vector<std::string> boxes;
            QString selected;
            int running = -1;
            std::vector<std::string> printed;
        } seen;
        QTimer atTheScreen;
        QObject::connect(&atTheScreen, &QTimer::timeout, [&] {
            std::vector<QLineEdit*> entries;
            QPointer<QDialog> prompt = shownPrompt(entries);
            if (!prompt || seen.acceptedTyped || entries.size() != (dialog ? 2u : 1u)) return;
            QLineEdit* last = entries.back();
            if (!seen.refusedTyped) {
                seen.refusedTyped = true;
                if (dialog) typeInto(entries.front(), firstEntry);
                typeAndReturn(last, refused);
                seen.boxes = gui.takeBoxes();
                // A dialog that handed its values over waits, disabled, for the program.
                seen.stayed = prompt && prompt->isVisible() && prompt->isEnabled();
                seen.focused = prompt && prompt->focusWidget() == last;
                seen.selected = last->selectedText();
                seen.othersSelected = dialog && entries.front()->hasSelectedText();
                seen.running = sclThreadTask::runningCount();
                seen.printed = controls.takePrinted();
                return;
            }
            seen.acceptedTyped = true;
            typeAndReturn(last, accepted);
        });
        atTheScreen.start(5);
        ASSERT_TRUE(apptest::spinUntil([&] { return seen.acceptedTyped || (seen.refusedTyped && !seen.stayed); }));
        atTheScreen.stop();
        EXPECT_EQ(seen.boxes, refusal);
        if (!seen.stayed) {
            // The control has the text and goes on with it: once it has ended, the rows stop.
            EXPECT_TRUE(apptest::spinUntil([] { return sclThreadTask::runningCount() == 0; }));
            FAIL() << "the prompt took the text";
        }
        EXPECT_TRUE(seen.focused);
        EXPECT_EQ(seen.selected.toStdString(), refused.toStdString());
        EXPECT_FALSE(seen.othersSelected);
        if (here) {
            EXPECT_EQ(seen.running, 1);
            EXPECT_TRUE(seen.printed.empty());
        }
        EXPECT_TRUE(gui.takeBoxes().empty());
        const std::vector<std::string> handedOver =
            dialog ? std::vector<std::string>{firstAsTyped, asTyped} : std::vector<std::string>{asTyped};
        if (here) {
            std::vector<std::string> printed;
            ASSERT_TRUE(apptest::spinUntil([&] {
                for (std::string& line : controls.takePrinted()) printed.push_back(std::move(line));
                return printed.size() >= handedOver.size();
            }));
            EXPECT_EQ(printed, handedOver);
            EXPECT_TRUE(apptest::spinUntil([] { return sclThreadTask::runningCount() == 0; }));
        } else if (r.what == kind::remoteInput) {
            const wire reply = wire().b(codeInput).i32(request).b(inputAnswered).str(asTyped);
            EXPECT_EQ(nextMessage(reply.bytes.size()), reply.bytes);
        } else {
            // The first answer on the wire is the mended one: the refused press sent none.
            // The state form holds the entries from the last one back.
            const std::vector<uint8_t> values = textValues({asTyped, firstAsTyped});
            EXPECT_EQ(nextMessage(13), wire().b(codeDialogAnswer).i32(request).i32(dialogHandle).u32(1).bytes);
            EXPECT_EQ(take(values.size()), values);
            send(wire().b(codeDialogAnswer).i32(request).i32(dialogHandle).b(1));
        }
        std::vector<QLineEdit*> entries;
        EXPECT_TRUE(apptest::spinUntil([&] { return shownPrompt(entries) == nullptr; }));
    }
}

namespace {

// A station that asks for a user's name and password before it sends itself: the test
// answers the client's opening.
class remotePasswordPrompt : public remoteDialogWindow {
protected:
    bool asksForPassword() const override { return true; }
};

}  // namespace

// What the operator types at the remote station's password prompt reaches that station in
// ISO 8859-1, as it keeps its users: the name "Åsa" as C5 73 61, and the password "Grüße"
// digested from 47 72 FC DF 65. Return in the name goes on to the password; Return there
// makes the attempt.
TEST_F(remotePasswordPrompt, WhatIsTypedReachesTheStationInLatin1) {
    send(wire().b(gpeer::codeAuthenticate));
    CAuthenticationDialog* prompt = nullptr;
    ASSERT_TRUE(apptest::spinUntil([&] { return (prompt = shownWindow<CAuthenticationDialog>()) != nullptr; }));
    typeAndReturn(prompt->name, QString::fromUtf8("\u00C5sa"));
    typeAndReturn(prompt->password, QString::fromUtf8("Gr\u00FC\u00DFe"));
    const wire name = wire().b(gpeer::codeAuthenticationName).str("\xC5sa");
    EXPECT_EQ(nextMessage(name.bytes.size()), name.bytes);
    constexpr uint32_t salt = 0x5A17C0DE, userId = 7;
    send(wire().u32(salt).u32(userId));
    std::vector<uint8_t> digest(gpeer::digestSize);
    passwordDigest(salt, userId, gstr("Gr\xFC\xDF" "e"), digest.data());
    EXPECT_EQ(take(digest.size()), digest);
    send(wire().b(gpeer::codeAccepted));
    ASSERT_NO_FATAL_FAILURE(sendStation());
    EXPECT_TRUE(apptest::spinUntil([] { return shownWindow<CAuthenticationDialog>() == nullptr; }));
}

// The screens of a station go once the shell answers that their windows have: it answers so
// only when the GUI thread ran the close, never for a call that did not run (no GUI thread,
// or the connection's owner cancelled first), for then a window may still show them.
TEST(remoteShellWindows, CountAsClosedOnlyWhenTheGuiThreadClosedThem) {
    gappRemoteShell shell;
    gremoteConnection station(gremoteConnection::role::station, gremoteConnection::settings{});
    const auto closeFromItsThread = [&] {
        auto closing = std::async(std::launch::async, [&] { return shell.closeScreenWindows(station); });
        EXPECT_TRUE(apptest::spinUntil(
            [&] { return closing.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
        return closing.get();
    };
    EXPECT_FALSE(closeFromItsThread()) << "with no GUI thread";
    gguiThread gui;
    EXPECT_TRUE(closeFromItsThread()) << "run by the GUI thread";
    EXPECT_TRUE(shell.closeScreenWindows(station)) << "asked in the GUI thread";
    station.guiOwner->cancel();
    EXPECT_FALSE(closeFromItsThread()) << "for a cancelled owner";
    EXPECT_FALSE(shell.closeScreenWindows(station)) << "asked in the GUI thread for a cancelled owner";
}
