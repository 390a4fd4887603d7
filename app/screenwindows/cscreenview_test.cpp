/*
 * Drives screen views through Qt's event loop and compares what they paint, capture, print and
 * offer as commands with values worked out from each screen's BOUNDS. The view tests build a
 * screen from text lines, open a view on it, call settle() so that posted work is done, and then
 * read pixels, window links or the calls recorded by the test host. The views list keeps the views
 * in the order they were opened, and an entry turns null once its widget is deleted, which is why
 * closing is checked after settle(). The print layout is also tested alone, as plain arithmetic.
 */
#include "app/screenwindows/cscreenview.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QTimer>
#include <QFile>
#include <QGuiApplication>
#include <QPaintEvent>
#include <QPalette>
#include <QCoreApplication>
#include <QPrinter>
#include <QStringList>
#include <QScrollBar>
#include <gtest/gtest.h>

#include "app/screenwindows/gprintlayout.h"
#include "app/screenwindows/viewtestsupport.h"
#include "platform/muldiv.h"
#include "platform/qt/menuresource.h"
#include "platform/testfolders.h"
#include "resources/stringids.h"

namespace {

using platform::DrawColor;
using viewtest::PaintedIndicator;
using viewtest::PaintRecorder;
using viewtest::pixel;

// The executor walks the screen table after every item: it stops before the tables go.
class StopExecutor : public ::testing::Environment {
public:
    void TearDown() override { gworkQueue::instance().stop(); }
};
// Registered during static initialisation, before the tests run. GoogleTest takes ownership of the
// environment, so nothing here deletes it.
[[maybe_unused]] ::testing::Environment* const g_stopExecutor = ::testing::AddGlobalTestEnvironment(new StopExecutor);

// Reads the palette at the moment of the call and drops the alpha channel, so the result compares
// directly with a pixel.
DrawColor viewSystemColour(QPalette::ColorRole role) {
    const QColor c = QGuiApplication::palette().color(role);
    return DrawColor{uint8_t(c.red()), uint8_t(c.green()), uint8_t(c.blue())};
}

// The view must also recognise the command: an id it does not handle fails the expectation, with
// the id in the message, rather than passing as disabled.
bool enabled(CScreenView& view, uint32_t id) {
    platform::CommandState state;
    EXPECT_TRUE(view.onUpdateCommand(id, state)) << id;
    return state.enabled;
}

using ScreenViewTest = viewtest::ViewTest;

TEST_F(ScreenViewTest, ADirtyRectangleIsRepaintedFromTheBackgroundWhereTheScrollPutsIt) {
    // The bounds are inclusive, so the screen is 400 x 300 pixels, and its corner (10, 20) is
    // pixel (0, 0) of the back buffer.
    gscreen* s = screen("S", {"BOUNDS 10,20,409,319", "BACKGROUND 00-33-66", "IN_MENU YES"});
    // Less the corner (10, 20), this indicator covers buffer pixels 100..109 both ways; the next
    // one covers 120..129 across and 100..109 down.
    auto* inside = new PaintedIndicator(*s, grect(110, 120, 119, 129), viewtest::blue);
    auto* outside = new PaintedIndicator(*s, grect(130, 120, 139, 129), viewtest::blue);
    CScreenView* view = open(*s);
    // The view has to be smaller than the screen, or the scroll bars would have no range for the
    // values set below.
    view->resize(200, 150);
    settle();
    view->horizontalScrollBar()->setValue(30);
    view->verticalScrollBar()->setValue(40);
    ASSERT_EQ(view->scrollPosition(), QPoint(30, 40));
    EXPECT_EQ(s->windowRef().originX(), 30);
    EXPECT_EQ(s->windowRef().originY(), 40);

    // Both change; only one's rectangle is posted (with an empty one, which is skipped).
    inside->colour = viewtest::red;
    outside->colour = viewtest::red;
    // In the buffer this is 94..109 across and 104..109 down, so the indicator now reaches past
    // the left edge of the rectangle posted below.
    inside->bounds = grect(104, 124, 119, 129);  // now over the background at its left
    PaintRecorder recorder;
    view->viewport()->installEventFilter(&recorder);
    // Paint events already waiting are delivered first and then forgotten, so the recorder holds
    // just what the posted list causes.
    QCoreApplication::processEvents();
    recorder.painted = QRegion();
    auto list = std::make_unique<gdirtyRectList>();
    // Dirty rectangles count from the screen's corner, not in BOUNDS coordinates. With the view
    // scrolled by (30, 40), 100..109 lands at client (70, 60) and is 10 pixels each way.
    list->rects = {grect(), grect(100, 100, 109, 109)};
    s->windowRef().post(std::move(list));
    settle();
    QCoreApplication::processEvents();
    // Only the rectangle is painted again, at client (70, 60).
    EXPECT_EQ(recorder.painted, QRegion(70, 60, 10, 10));

    const QImage& back = view->backBuffer();
    // The indicator used to cover this pixel and now starts four rows lower, so the background
    // must have been drawn over the old blue.
    EXPECT_EQ(pixel(back, 100, 100), (DrawColor{0x00, 0x33, 0x66}));
    EXPECT_EQ(pixel(back, 109, 109), viewtest::red);   // the indicator at (104..109, 104..109)
    // Beyond the rectangle everything stays as it was, changed or not.
    const DrawColor background{0x00, 0x33, 0x66};
    // The moved indicator covers this pixel too, but it lies one column left of the posted
    // rectangle and so must not have turned red.
    EXPECT_EQ(pixel(back, 99, 105), background);
    EXPECT_EQ(pixel(back, 110, 100), background);
    // This indicator's colour is already red, yet no rectangle was posted for it, so the buffer
    // keeps the old blue.
    EXPECT_EQ(pixel(back, 120, 100), viewtest::blue);
    // Grabbing makes the viewport paint once more, so it has to come after the recorded region has
    // been compared.
    const QImage shown = view->viewport()->grab().toImage();
    EXPECT_EQ(pixel(shown, 70 + 9, 60 + 9), viewtest::red);  // client (70, 60), 10 x 10
    EXPECT_EQ(pixel(shown, 70 + 10, 60 + 9), background);
    EXPECT_EQ(pixel(shown, 120 - 30, 100 - 40), viewtest::blue);

    // A list still on its way when the view goes is freed with it.
    auto pending = std::make_unique<gdirtyRectList>();
    pending->rects = {grect(0, 0, 5, 5)};
    // No events are processed between this post and closing the views, so the list is still
    // undelivered when its window goes.
    s->windowRef().post(std::move(pending));
    closeViews();
    EXPECT_EQ(s->windowRef().window(), nullptr);
}

TEST_F(ScreenViewTest, TheScreenSitsOnItsBackgroundFramedOnTheButtonFace) {
    // Both screens are 50 x 40 pixels, so x = 50 is the first column beyond the screen, where the
    // frame line is expected.
    gscreen* coloured = screen("C", {"BOUNDS 0,0,49,39", "BACKGROUND 00-33-66", "IN_MENU YES"});
    gscreen* plain = screen("P", {"BOUNDS 0,0,49,39", "IN_MENU NO"});
    for (gscreen* s : {coloured, plain}) {
        CScreenView* view = open(*s);
        view->resize(200, 150);
        settle();
        const QImage shown = view->viewport()->grab().toImage();
        EXPECT_EQ(pixel(shown, 10, 10), view->backgroundColor());
        EXPECT_EQ(pixel(shown, 50, 10), viewSystemColour(QPalette::WindowText));  // the frame line
        EXPECT_EQ(pixel(shown, 60, 10), viewSystemColour(QPalette::Button));
        EXPECT_EQ(pixel(shown, 10, 60), viewSystemColour(QPalette::Button));
    }
    EXPECT_EQ(views[0]->backgroundColor(), (DrawColor{0x00, 0x33, 0x66}));
    // Without a BACKGROUND line the view falls back to the palette's Base colour, even for a
    // screen that is not in the menu.
    EXPECT_EQ(views[1]->backgroundColor(), viewSystemColour(QPalette::Base));
}

TEST_F(ScreenViewTest, AutoSizeFitsTheClientAreaToTheScreenAndIsThenDisabled) {
    gscreen* s = screen("S", {"BOUNDS 0,0,149,99", "IN_MENU YES"});
    CScreenView* view = open(*s);
    settle();
    EXPECT_EQ(view->viewport()->size(), QSize(150, 100));  // fitted when opened
    EXPECT_FALSE(enabled(*view, commandAutoSize));
    // Any size other than the fitted one will do: the command is offered again as soon as the
    // client area differs from the screen.
    view->resize(120, 90);
    settle();
    EXPECT_TRUE(enabled(*view, commandAutoSize));
    view->onCommand(commandAutoSize);
    settle();
    EXPECT_EQ(view->viewport()->size(), QSize(150, 100));
    EXPECT_FALSE(enabled(*view, commandAutoSize));
    // A maximised view does not have the screen's size either, but its size is not free to change,
    // so the command stays disabled.
    view->showMaximized();
    settle();
    EXPECT_FALSE(enabled(*view, commandAutoSize));
}

TEST_F(ScreenViewTest, CloseOthersNeedsAnotherWindowAndClosesOnlyThose) {
    gscreen* one = screen("One", {"BOUNDS 0,0,49,49", "IN_MENU YES"});
    gscreen* two = screen("Two", {"BOUNDS 0,0,49,49", "IN_MENU YES"});
    CScreenView* first = open(*one);
    // The command depends on how many windows are open: it is disabled with one, enabled for both
    // views with two, and disabled again after the other has closed.
    EXPECT_FALSE(enabled(*first, commandCloseOthers));
    CScreenView* second = open(*two);
    EXPECT_TRUE(enabled(*first, commandCloseOthers));
    EXPECT_TRUE(enabled(*second, commandCloseOthers));

    second->onCommand(commandCloseOthers);
    settle();
    EXPECT_EQ(views[0], nullptr);  // gone with its frame
    // The screen must have let go of its window as well, while the remaining screen still points
    // at its own.
    EXPECT_EQ(one->windowRef().window(), nullptr);
    EXPECT_EQ(two->windowRef().window(), second);
    EXPECT_FALSE(enabled(*second, commandCloseOthers));

    // Closing everything is left to the host, which counts the request here. The view is still
    // open afterwards, and stationClosing() is what closes it.
    second->onCommand(commandCloseAll);
    EXPECT_EQ(host.closeAlls, 1);
    second->stationClosing();
    settle();
    EXPECT_EQ(views[1], nullptr);
    EXPECT_TRUE(CScreenDoc::openDocuments().empty());
}

TEST_F(ScreenViewTest, CaptureDrawsThePopupBackgroundAsAPopupShowsIt) {
    // If the two palette colours were equal, the first two rows could not tell a popup's
    // background from a main window's.
    ASSERT_NE(viewSystemColour(QPalette::Base), viewSystemColour(QPalette::Button));
    struct row {
        const char* inMenu;
        const char* background;
        DrawColor captured;
    };
    const row rows[] = {
        {"IN_MENU YES", nullptr, viewSystemColour(QPalette::Base)},
        {"IN_MENU NO", nullptr, viewSystemColour(QPalette::Button)},
        {"IN_MENU NO", "BACKGROUND 00-33-66", DrawColor{0x00, 0x33, 0x66}},
    };
    int i = 0;
    for (const row& r : rows) {
        // Inclusive bounds 5..64 and 5..44 give a 60 x 40 image, and the indicator at the corner
        // (5, 5) must appear at image pixel (0, 0).
        std::vector<std::string> lines = {"BOUNDS 5,5,64,44", r.inMenu};
        if (r.background) lines.push_back(r.background);
        gscreen* s = screen(("S" + std::to_string(i++)).c_str(), lines);
        new PaintedIndicator(*s, grect(5, 5, 14, 14), viewtest::red);
        CScreenView* view = open(*s);
        const QImage image = view->captureBitmap();
        EXPECT_EQ(image.size(), QSize(60, 40));
        EXPECT_EQ(pixel(image, 0, 0), viewtest::red);
        // Pixel (30, 30) is clear of the indicator, so it shows the background. The number in a
        // failure message counts rows from 1, because i has already been advanced.
        EXPECT_EQ(pixel(image, 30, 30), r.captured) << i;
    }
    views.back()->onCommand(commandCapture);
    EXPECT_EQ(QGuiApplication::clipboard()->image().size(), QSize(60, 40));
}

TEST(PrintLayout, TilesFitsAndCentresTheImage) {
    gpageSetup fit;
    // Zero margins make the printable area the whole page, which keeps the expected numbers
    // simple.
    fit.printMargins = {};
    // A page of 10 by 10 inches at 300 by 400 pixels per inch: an area of 3000 x 4000.
    const gprintMetrics square{254, 254, 300, 400, 96, 96};
    // The full height would need a width of 800 x 4000 / 600 = 5333, which is cut to 3000; the
    // height then follows as 600 x 3000 / 800 = 2250.
    gprintLayout layout = gcomputePrintLayout(800, 600, fit, square);
    EXPECT_EQ(layout.area, (platform::DrawRect{0, 0, 3000, 4000}));
    EXPECT_EQ(layout.image, (platform::DrawRect{0, 0, 3000, 2250}));
    EXPECT_EQ(layout.pageCount(), 1);
    fit.centreVertically = 1;
    // The height left over is 4000 - 2250 = 1750, and half of it, 875, goes above the image.
    EXPECT_EQ(gcomputePrintLayout(800, 600, fit, square).image, (platform::DrawRect{0, 875, 3000, 3125}));

    // At 100 % from a 96-dpi display on a 600-dpi printer: 5000 x 3750, two pages across.
    gpageSetup scaled;
    scaled.fitToPage = 0;
    // Margins are in thousandths of an inch: one inch off each side of a ten-inch page leaves
    // 600..5400, which is 4800 pixels across.
    scaled.printMargins = {1000, 0, 1000, 0};
    const gprintMetrics printer{254, 254, 600, 600, 96, 96};
    layout = gcomputePrintLayout(800, 600, scaled, printer);
    EXPECT_EQ(layout.area, (platform::DrawRect{600, 0, 5400, 6000}));
    EXPECT_EQ(layout.image, (platform::DrawRect{600, 0, 5600, 3750}));
    // The image is 5000 pixels wide and a page holds 4800, so the last 200 pixels need a second
    // page.
    EXPECT_EQ(layout.pagesAcross, 2);
    EXPECT_EQ(layout.pagesDown, 1);
    // Page 3 of a print two pages across is the first page of the second row.
    layout.pagesDown = 2;
    EXPECT_EQ(layout.imageOriginOnPage(3).x, 600);
    EXPECT_EQ(layout.imageOriginOnPage(3).y, -6000);
    // Page 2 is the second column, so the image starts one area width further left and its first
    // 4800 pixels fall outside the page.
    EXPECT_EQ(layout.imageOriginOnPage(2).x, 600 - 4800);

    // Margins that leave no area print nothing.
    scaled.printMargins = {6000, 0, 6000, 0};
    // The left edge comes to 3600 and the right edge to (10000 - 6000) x 600 / 1000 = 2400, so the
    // area is inside out and counts as empty.
    EXPECT_FALSE(gcomputePrintLayout(800, 600, scaled, printer).printable());

    EXPECT_EQ(platform::mulDiv(5, 3, 2), 8);    // 7.5 rounds away from zero
    EXPECT_EQ(platform::mulDiv(-5, 3, 2), -8);
    // A zero divisor and a result too large for 32 bits, such as 2^33 in the next line, both
    // answer -1.
    EXPECT_EQ(platform::mulDiv(1, 1, 0), -1);
    EXPECT_EQ(platform::mulDiv(1 << 30, 8, 1), -1);
}

// The pages of a PDF file: its page objects.
int pdfPages(const QString& path) {
    // A file that cannot be opened answers -1, which can never equal a page count.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return -1;
    const QByteArray bytes = file.readAll();
    int pages = 0;
    // This is a plain text search, so it relies on the page objects being written uncompressed and
    // with exactly one space in the key.
    for (qsizetype at = bytes.indexOf("/Type /Page"); at >= 0; at = bytes.indexOf("/Type /Page", at + 1)) {
        // The search text is 11 characters long, so this looks at the byte after it: an "s" means
        // a /Pages tree node, which is not a page.
        if (bytes.mid(at + 11, 1) != "s") ++pages;
    }
    return pages;
}

TEST_F(ScreenViewTest, PrintingPutsTheTilesOnAsManyPagesAsTheLayoutAsks) {
    gscreen* s = screen("S", {"BOUNDS 0,0,799,599", "IN_MENU YES"});
    new PaintedIndicator(*s, grect(0, 0, 799, 599), viewtest::red);
    CScreenView* view = open(*s);
    host.setup.fitToPage = 0;
    // At twice the size, 800 x 600 is too large for one A4 page, which the page count check below
    // confirms.
    host.setup.scale = 200;
    // A scaled print answers 0 here, whereas a fitted one answers 1, as checked further down.
    EXPECT_EQ(view->preparePrinting(), 0);

    const platform::TempFolder folder("orvant-print");
    const QString path = QString::fromStdString(folder.path() + "/screen.pdf");
    // A PDF file needs no printer system: without plugins the printer is the built-in PDF
    // writer, and no printer-discovery threads start (they upset the leak check at exit).
    const QStringList pluginFolders = QCoreApplication::libraryPaths();
    QCoreApplication::setLibraryPaths({});
    QPrinter printer(QPrinter::HighResolution);
    // The library paths belong to the whole process, so they are put back as soon as the printer
    // has been constructed.
    QCoreApplication::setLibraryPaths(pluginFolders);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(path);
    printer.setPageSize(QPageSize(QPageSize::A4));
    const gprintLayout layout = view->print(printer);
    EXPECT_GT(layout.pageCount(), 1);
    EXPECT_EQ(pdfPages(path), layout.pageCount());

    host.setup.fitToPage = 1;
    EXPECT_EQ(view->preparePrinting(), 1);
    // The second print goes to the same file and replaces it, so the page count read back is that
    // of this print alone.
    EXPECT_EQ(view->print(printer).pageCount(), 1);
    EXPECT_EQ(pdfPages(path), 1);
}

TEST_F(ScreenViewTest, ShiftF10OpensTheMenuForTheRegistersNearTheVisibleCornerAndRoutesTheChoice) {
    gscreen* s = screen("S", {"BOUNDS 0,0,399,299", "IN_MENU YES"});
    gregister* corner = bistate("Corner");
    gregister* origin = bistate("Origin");
    // With the view scrolled to (30, 40) this indicator lies at client 3..7 both ways, just inside
    // the visible corner. The next one lies near the screen's own corner, which is scrolled out of
    // sight.
    new PaintedIndicator(*s, grect(33, 43, 37, 47), viewtest::red, corner, gcontextCommand::mask);
    new PaintedIndicator(*s, grect(3, 3, 7, 7), viewtest::red, origin, gcontextCommand::mask);
    CScreenView* view = open(*s);
    view->resize(200, 150);
    settle();
    view->horizontalScrollBar()->setValue(30);
    view->verticalScrollBar()->setValue(40);

    // The menu opens; the test chooses Capture Screen in it as soon as it is up.
    std::vector<std::string> seen;
    QTimer chooser;
    // The key event does not return while the menu is open, so the choice has to come from a timer
    // started beforehand, which keeps polling until a popup is up.
    QObject::connect(&chooser, &QTimer::timeout, [&seen, &chooser] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu) return;
        // Stopped before the action is triggered, so that a further timeout cannot make the choice
        // twice.
        chooser.stop();
        for (QAction* a : menu->actions()) {
            if (!a->isSeparator()) seen.push_back(a->text().toStdString());
            if (platform::menuCommandId(a) == commandCapture) a->trigger();
        }
        // Closing the menu ends its event loop and lets sendEvent() below return.
        menu->close();
    });
    chooser.start(1);
    QKeyEvent shiftF10(QEvent::KeyPress, Qt::Key_F10, Qt::ShiftModifier);
    QCoreApplication::sendEvent(view, &shiftF10);
    EXPECT_TRUE(shiftF10.isAccepted());
    // Only the register near the visible corner is collected; finding Origin here would mean that
    // the scroll position was ignored.
    ASSERT_EQ(s->contextRegisters.size(), 1u);
    EXPECT_EQ(s->contextRegisters[0].reg, corner);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), "Mask Corner");
    // The choice must reach the host's command routing exactly once instead of being carried out
    // by the view directly.
    EXPECT_EQ(host.routed, (std::vector<uint32_t>{commandCapture}));
}

TEST_F(ScreenViewTest, InAMainWindowTheSubWindowIsTheFrameThatFitsAndCloses) {
    QMdiArea area;
    area.resize(800, 600);
    area.show();
    gscreen* one = screen("One", {"BOUNDS 0,0,149,99", "IN_MENU YES"});
    gscreen* two = screen("Two", {"BOUNDS 0,0,49,49", "IN_MENU YES"});
    // The area wraps each view in a subwindow, which then plays the part of the view's frame.
    auto place = [&area](CScreenView& v) { area.addSubWindow(&v)->show(); };
    views.push_back(gopenScreenWindow(host, *one, place));
    views.push_back(gopenScreenWindow(host, *two, place));
    settle();
    ASSERT_EQ(area.subWindowList().size(), 2);
    EXPECT_EQ(views[0]->viewport()->size(), QSize(150, 100));
    EXPECT_EQ(views[1]->viewport()->size(), QSize(50, 50));

    // Showing the first screen again brings its window forward.
    one->openInMdi();
    // The second window was opened last, so the first can be active only if it was raised. The
    // shell is not asked to show the screen again, because it already has a window.
    EXPECT_EQ(area.activeSubWindow(), area.subWindowList()[0]);
    EXPECT_TRUE(shell.shown.empty());

    QMdiSubWindow* second = area.subWindowList()[1];
    second->showMaximized();
    EXPECT_FALSE(enabled(*views[1], commandAutoSize));
    views[1]->stationClosing();
    settle();
    ASSERT_EQ(area.subWindowList().size(), 1);
    EXPECT_EQ(views[1], nullptr);
    EXPECT_EQ(two->windowRef().window(), nullptr);
}

TEST_F(ScreenViewTest, AWindowClosedWithItsStationOutlivesTheStationsScreens) {
    gscreen* s = screen("S", {"BOUNDS 0,0,49,49", "IN_MENU YES"});
    open(*s);
    // The order matters: the view lets go of its screen here, the screen table is cleared next,
    // and settle() deletes the widget last, when there is no screen left for it to use.
    views[0]->stationClosing();
    // The station is unloaded before the event loop deletes the frame.
    withExecutorStopped([] { localScreenTable().clear(); });
    settle();
    EXPECT_EQ(views[0], nullptr);
}

TEST_F(ScreenViewTest, TheScreenBarFollowsTheActiveView) {
    gscreen* s = screen("S", {"BOUNDS 0,0,49,49", "IN_MENU YES"});
    CScreenView* view = open(*s);
    // Activation must show the screen in the bar once, and deactivation must clear the bar once.
    view->activateView(true);
    view->activateView(false);
    EXPECT_EQ(host.shownInBar, (std::vector<gscreen*>{s}));
    EXPECT_EQ(host.barClears, 1);
}

}  // namespace
