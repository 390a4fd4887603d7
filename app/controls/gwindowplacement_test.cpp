#include "app/controls/gwindowplacement.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMainWindow>
#include <QScreen>
#include <QStyle>
#include <QWidget>

#include <gtest/gtest.h>

#include "app/controls/gprogramicon.h"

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

TEST(WindowPlacement, EveryWindowShownLiesOnTheMainWindowsScreen) {
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    QMainWindow main;
    main.setGeometry(available.adjusted(50, 50, -50, -50));
    gwindowPlacer placer(&main);
    qApp->installEventFilter(&placer);
    main.show();

    // A window of no owner placed past the screen's corner, and one nobody placed.
    QWidget stray;
    stray.setGeometry(available.right() - 20, available.bottom() - 20, 294, 263);
    QWidget unplaced;
    unplaced.resize(200, 100);
    for (QWidget* w : {&stray, &unplaced}) {
        w->show();
        const QRect g = w->geometry();
        EXPECT_TRUE(available.contains(g)) << g.x() << "," << g.y() << " " << g.width() << "x" << g.height();
        EXPECT_GE(g.top() - available.top(), w->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, w));
    }
    // Nobody placed it: it opens over the main window.
    EXPECT_EQ(unplaced.geometry().center(), main.geometry().center());
    qApp->removeEventFilter(&placer);
}

TEST(ProgramIcon, IsThirtyTwoPixelsSquare) {
    ASSERT_FALSE(gprogramIcon().isNull());
    EXPECT_EQ(gprogramIcon().availableSizes().value(0), QSize(32, 32));
}

}  // namespace
