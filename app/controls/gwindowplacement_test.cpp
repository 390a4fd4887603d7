#include "app/controls/gwindowplacement.h"

#include <QApplication>
#include <QDialog>
#include <QFont>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QGuiApplication>
#include <QMainWindow>
#include <QMessageBox>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>
#include <QWidget>
#include <string>

#include <gtest/gtest.h>

#include "app/controls/gprogramicon.h"
#include "app/controls/windowlookstestsupport.h"

namespace {

TEST(WindowPlacement, AWindowIsMovedAndShrunkOnlyAsFarAsTheAreaNeeds) {
    const QRect area(0, 0, 1280, 1024);
    const QMargins frame(4, 24, 4, 4);
    const struct {
        const char* name;
        QRect geometry;
        QSize wanted;
        QRect fitted;
    } cases[] = {
        {"inside: unchanged", QRect(100, 100, 300, 200), QSize(), QRect(100, 100, 300, 200)},
        // The data capture window that opened with its bottom edge off the screen.
        {"past the bottom right corner", QRect(986, 776, 294, 263), QSize(), QRect(982, 757, 294, 263)},
        {"title above the top", QRect(50, 5, 300, 200), QSize(), QRect(50, 24, 300, 200)},
        {"left of the area", QRect(-40, 300, 300, 200), QSize(), QRect(4, 300, 300, 200)},
        {"larger than the area", QRect(10, 10, 2000, 1500), QSize(), QRect(4, 24, 1272, 996)},
        {"grown to its contents", QRect(1000, 100, 100, 50), QSize(400, 300), QRect(876, 100, 400, 300)},
        {"contents larger than the area", QRect(0, 24, 100, 50), QSize(5000, 5000), QRect(4, 24, 1272, 996)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(gfitWithin(c.geometry, frame, c.wanted, area), c.fitted);
    }
    // An area that does not start at the origin (a second monitor, a panel at the top).
    EXPECT_EQ(gfitWithin(QRect(0, 0, 100, 100), frame, QSize(), QRect(1280, 30, 800, 600)), QRect(1284, 54, 100, 100));
}

using placedMainWindow = looktest::placingMainWindow;

std::string placeText(const QRect& g) {
    return std::to_string(g.x()) + "," + std::to_string(g.y()) + " " + std::to_string(g.width()) + "x" +
           std::to_string(g.height());
}

TEST(WindowPlacement, EveryWindowShownLiesOnTheMainWindowsScreen) {
    placedMainWindow fixture;
    const QRect& available = fixture.available;
    // Windows of no owner and dialogs, placed past the screen's corner, and ones nobody placed.
    QWidget stray;
    QDialog strayDialog(&fixture.main);
    for (QWidget* w : {&stray, static_cast<QWidget*>(&strayDialog)})
        w->setGeometry(available.right() - 20, available.bottom() - 20, 294, 263);
    QWidget unplaced;
    unplaced.resize(200, 100);
    QDialog unplacedDialog(&fixture.main);
    unplacedDialog.resize(200, 100);
    for (QWidget* w : {&stray, static_cast<QWidget*>(&strayDialog), &unplaced, static_cast<QWidget*>(&unplacedDialog)}) {
        w->show();
        const QRect g = w->geometry();
        EXPECT_TRUE(available.contains(g)) << placeText(g);
        EXPECT_GE(g.top() - available.top(), w->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, w));
    }
    // Nobody placed them: they open over the main window.
    EXPECT_EQ(unplaced.geometry().center(), fixture.main.geometry().center());
    EXPECT_EQ(unplacedDialog.geometry().center(), fixture.main.geometry().center());
}

TEST(WindowPlacement, ADialogOpensCentredOnTheWindowItIsOpenedFrom) {
    placedMainWindow fixture;
    const QPoint mainCentre = fixture.main.geometry().center();
    // Laid out: the toolkit gives it its size as it shows, after the placer saw it.
    QDialog owned(&fixture.main);
    auto* layout = new QVBoxLayout(&owned);
    layout->addWidget(new QLabel(QStringLiteral("A line of text that gives the dialog its width"), &owned));
    owned.show();
    EXPECT_EQ(owned.geometry().center(), mainCentre) << placeText(owned.geometry());
    EXPECT_GE(owned.width(), owned.sizeHint().width());

    // A message box fits itself to its text as it shows: it keeps the centre all the same.
    QMessageBox box(QMessageBox::Warning, QStringLiteral("ORVANT"), QStringLiteral("The password is too short."),
                    QMessageBox::Ok, &fixture.main);
    box.show();
    EXPECT_EQ(box.geometry().center(), mainCentre) << placeText(box.geometry());
    box.hide();
    // So does one whose text, before the box wraps it, is wider than the screen.
    QString longText;
    while (longText.size() < 400) longText += QStringLiteral("No log file was specified for ORVANT. ");
    QMessageBox wide(QMessageBox::Information, QStringLiteral("ORVANT"), longText, QMessageBox::Ok, &fixture.main);
    wide.show();
    EXPECT_LT(wide.width(), fixture.available.width());
    EXPECT_EQ(wide.geometry().center(), mainCentre) << placeText(wide.geometry());
    wide.hide();

    // Its layout settles a round of events later: it grows from its centre.
    QDialog settling(&fixture.main);
    settling.resize(200, 100);
    settling.show();
    settling.resize(300, 160);
    EXPECT_EQ(settling.geometry().center(), mainCentre) << placeText(settling.geometry());
    // Once the user has touched it, it stays where it is.
    QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier);
    QApplication::sendEvent(&settling, &key);
    const QPoint corner = settling.geometry().topLeft();
    settling.resize(320, 180);
    EXPECT_EQ(settling.geometry().topLeft(), corner);
    settling.hide();

    // A dialog of a dialog opens over that dialog, which was moved aside.
    owned.move(fixture.available.topLeft() + QPoint(10, 40));
    QDialog inner(&owned);
    inner.resize(120, 60);
    inner.show();
    EXPECT_EQ(inner.geometry().center(), owned.geometry().center()) << placeText(inner.geometry());

    // Shown again after it was closed, a dialog stays where it was put.
    owned.hide();
    owned.move(fixture.available.topLeft() + QPoint(30, 50));
    const QPoint put = owned.pos();
    owned.show();
    EXPECT_EQ(owned.pos(), put);

    // Without an owner, a dialog opens over the window that is active.
    inner.hide();
    owned.hide();
    fixture.main.activateWindow();
    QDialog ownerless;
    ownerless.resize(150, 80);
    ownerless.show();
    EXPECT_EQ(ownerless.geometry().center(), mainCentre) << placeText(ownerless.geometry());
}

TEST(WindowPlacement, AWindowOpensWideEnoughForItsWholeTitle) {
    placedMainWindow fixture;
    QDialog dialog(&fixture.main);
    dialog.setWindowTitle(QStringLiteral("Network Security Settings of a long title"));
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(new QLabel(QStringLiteral("x"), &dialog));
    QFont bold = QApplication::font(&dialog);
    bold.setBold(true);
    const int text = QFontMetrics(bold).horizontalAdvance(dialog.windowTitle());
    EXPECT_GT(gtitleWidth(dialog), text);
    dialog.show();
    EXPECT_GE(dialog.width(), gtitleWidth(dialog));
    EXPECT_GE(dialog.height(), dialog.sizeHint().height());
    QWidget untitled;
    EXPECT_EQ(gtitleWidth(untitled), 0);
}

TEST(ProgramIcon, IsThirtyTwoPixelsSquare) {
    ASSERT_FALSE(gprogramIcon().isNull());
    EXPECT_EQ(gprogramIcon().availableSizes().value(0), QSize(32, 32));
}

}  // namespace
