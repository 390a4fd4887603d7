/*
 * Drives the station details, station list and authentication dialogs through their public members
 * and checks what they show. The details tests write straight into a connection object, then call
 * timerStep themselves or let the dialog's timer do it. The list test opens the details dialog
 * through its button and closes it from a queued call, because the click returns only when that
 * dialog has closed. The authentication test sends key events and counts the attempts that reach
 * its callback.
 */
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "app/controls/cprogresswindow.h"
#include "app/dialogs/apptestsupport.h"
#include "app/dialogs/cauthenticationdialog.h"
#include "app/dialogs/cremotestationdetailsdialog.h"
#include "app/dialogs/cremotestationsdialog.h"
#include "app/dialogs/dialogtestsupport.h"
#include "net/gremoteclient.h"
#include "platform/testfolders.h"

namespace {

using message = CRemoteStationDetailsDialog::message;

// A station that is never started: the test sets what its connection thread would publish.
std::shared_ptr<gremoteConnection> threeComputers() {
    auto station = std::make_shared<gremoteConnection>(gremoteConnection::role::station, gremoteConnection::settings{});
    station->stationName.assign("North");
    station->setAddressCount(3);
    station->computerNames[0].assign("one");
    station->computerNames[1].assign("two");
    station->computerNames[2].assign("three");
    station->tryingIndex = -1;
    return station;
}

TEST(RemoteStationDetails, FollowsTheConnectionFromIdleThroughReceivingToConnectedAndClosing) {
    const auto station = threeComputers();
    CRemoteStationDetailsDialog d(station);
    const QColor red(255, 0, 0);
    // Read from the list's own palette, as redraw does, so the expected colours hold under
    // whatever style the test runs with.
    const QColor grey = d.computers->palette().color(QPalette::Disabled, QPalette::Text);
    const QColor black = d.computers->palette().color(QPalette::Active, QPalette::Text);
    struct step {
        const char* name;
        int32_t connected, trying, range, position;
        bool closing;
        message shown;
        bool bar;
        unsigned barPosition, barRange;
        int marked;
        QColor first, second, third;
    };
    const step steps[] = {
        {"idle", -1, -1, 0, 0, false, message::disconnected, false, 0, 100, -1, grey, grey, grey},
        {"trying the second", -1, 1, 0, 0, false, message::connecting, true, 0, 100, 1, red, grey, grey},
        {"receiving", -1, 1, 50, 7, false, message::receiving, true, 7, 50, 1, red, grey, grey},
        {"each step's count", -1, 1, 50, 9, false, message::receiving, true, 9, 50, 1, red, grey, grey},
        {"no count announced", -1, 1, -1, 12, false, message::receiving, true, 12, 0, 1, red, grey, grey},
        {"connected", 1, 1, 50, 50, false, message::connected, false, 12, 0, 1, red, black, grey},
        {"closing", 1, 1, 0, 0, true, message::disconnected, false, 12, 0, -1, grey, grey, grey},
    };
    for (const step& s : steps) {
        SCOPED_TRACE(s.name);
        station->connectedIndex = s.connected;
        station->tryingIndex = s.trying;
        station->receptionRange = s.range;
        station->receptionPosition = s.position;
        // The closing row leaves both indexes at 1 and still expects no mark, so the flag alone
        // has to change the status the dialog gets from the connection.
        station->closingFlag = s.closing ? 1 : 0;
        d.timerStep();
        EXPECT_EQ(d.shownMessage(), s.shown);
        EXPECT_EQ(d.progressShown(), s.bar);
        // The dialog is never shown, so isVisible would be false for the bar in every row;
        // isVisibleTo leaves the dialog's own state out.
        EXPECT_EQ(d.progress->isVisibleTo(&d), s.bar);
        EXPECT_EQ(d.progress->position(), s.barPosition);
        EXPECT_EQ(d.progress->range(), s.barRange);
        EXPECT_EQ(d.computers->currentIndex(), s.marked);
        const QColor colours[] = {s.first, s.second, s.third};
        for (int line = 0; line < 3; ++line) {
            EXPECT_EQ(d.computers->item(line)->foreground().color(), colours[line]) << line;
            EXPECT_EQ(d.computers->hasMarker(line), line == s.marked) << line;
        }
    }
    EXPECT_EQ(d.status->text(), QStringLiteral("Disconnected. Reset station to reconnect."));
    EXPECT_EQ(d.computers->item(2)->text(), QStringLiteral("three"));
}

TEST(RemoteStationDetails, ACountThatMovesWhileConnectedChangesNothing) {
    const auto station = threeComputers();
    station->connectedIndex = 0;
    CRemoteStationDetailsDialog d(station);
    ASSERT_EQ(d.status->text(), QStringLiteral("Connected"));
    // A text the dialog does not write itself: it would be lost if the step below set the label
    // again.
    d.status->setText(QStringLiteral("marked"));
    station->receptionRange = 10;
    station->receptionPosition = 4;
    d.timerStep();
    EXPECT_EQ(d.status->text(), QStringLiteral("marked"));
    // The poll follows the connection by itself.
    station->connectedIndex = -1;
    station->tryingIndex = 2;
    // Range 10 and position 4 are still set from above, so trying index 2 reads as receiving at
    // once. Both indexes were written with no event loop running between them, so no poll can see
    // only one of them changed.
    EXPECT_TRUE(apptest::spinUntil([&] { return d.shownMessage() == message::receiving; }));
    EXPECT_EQ(d.progress->position(), 4u);
}

TEST(RemoteStations, DetailsShowTheSelectedStation) {
    platform::TestHome home{"orvant-station-details"};
    const idleRemoteStations stations;
    std::vector<gstr> computers;
    computers.emplace_back("far computer");
    ASSERT_NE(gremoteClient::instance().addStation(gstr("Far"), {inet_addr("127.0.0.2")}, computers, {}, true), nullptr);
    {
        CRemoteStationsDialog dialog;
        QString shown;
        // Queued before the click, since the click blocks in the details dialog's event loop; the
        // call runs there, reads the first line and ends that dialog.
        QTimer::singleShot(0, &dialog, [&shown] {
            if (auto* details = dynamic_cast<CRemoteStationDetailsDialog*>(QApplication::activeModalWidget())) {
                shown = details->computers->item(0)->text();
                details->accept();
            }
        });
        dialog.detailsButton->click();
        EXPECT_EQ(shown, QStringLiteral("far computer"));
    }
}

// sendEvent delivers to the widget before it returns, so a check right after the call sees the
// result.
void pressEnter(QWidget* w) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
}

TEST(AuthenticationDialog, EnterGoesOnToThePasswordAndARefusalKeepsTheNameSelected) {
    CAuthenticationDialog d(QStringLiteral("North"), QStringLiteral("two"));
    std::vector<std::pair<QString, QString>> attempts;
    d.onAttempt = [&](const QString& name, const QString& password) { attempts.emplace_back(name, password); };
    d.show();
    EXPECT_EQ(d.windowTitle(), QStringLiteral("North - Authentication"));
    EXPECT_TRUE(d.text->text().endsWith(QStringLiteral("remote computer two.")));
    d.name->setFocus();
    pressEnter(d.name);
    EXPECT_EQ(d.focusWidget(), d.password);
    EXPECT_FALSE(d.okButton->isEnabled());
    d.password->setText(QStringLiteral("pw"));
    EXPECT_FALSE(d.okButton->isEnabled());
    d.name->setText(QStringLiteral("Ann"));
    ASSERT_TRUE(d.okButton->isEnabled());
    // Each refusal empties the password, so every round types it again. A click on a disabled
    // button does nothing, so three rounds must give exactly three attempts; a click that got
    // through would make more.
    for (int round = 0; round < 3; ++round) {
        d.password->setText(QStringLiteral("pw"));
        d.password->setFocus();
        pressEnter(d.password);
        // One attempt at a time.
        EXPECT_FALSE(d.okButton->isEnabled());
        d.okButton->click();
        d.attemptRefused();
        EXPECT_TRUE(d.password->text().isEmpty());
        EXPECT_EQ(d.name->selectedText(), QStringLiteral("Ann"));
        EXPECT_TRUE(d.isVisible());
    }
    EXPECT_EQ(attempts.size(), 3u);
    EXPECT_EQ(attempts.back(), std::make_pair(QStringLiteral("Ann"), QStringLiteral("pw")));
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&d, &escape);
    EXPECT_EQ(d.result(), CAuthenticationDialog::cancelled);
}

}  // namespace
