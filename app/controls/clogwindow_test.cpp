#include "app/controls/clogwindow.h"

#include <QApplication>
#include <QImage>
#include <QScreen>
#include <QScrollBar>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/gdatetime.h"
#include "foundation/gregistrykey.h"
#include "platform/testfolders.h"

namespace {

// A log line as the event log hands it over: the widest time stamp, " - ", the message.
gstr logText(const std::string& message) {
    const gstr stamp = gdateTime::widestText(0);
    return gstr(std::string_view(std::string(stamp.c_str()) + " - " + message));
}

gregistryKey settings() { return gregistryKey("Settings", gregistryKey::currentUser); }

class LogWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Text without smoothing, so that every inked pixel has the pen's own colour.
        QFont font = QApplication::font();
        font.setStyleStrategy(QFont::NoAntialias);
        QApplication::setFont(font);
    }

    // The window's inside as drawn now.
    static QImage paint(CLogWindow& window) {
        window.show();
        return window.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    }

    // The pixels of one line's message in a colour, and all its inked pixels.
    static int countIn(const QImage& image, const CLogWindow& window, int line, QRgb colour, bool anyInk = false) {
        const QRgb background = window.palette().color(QPalette::Base).rgb();
        int n = 0;
        for (int y = line * window.lineHeight(); y < (line + 1) * window.lineHeight() && y < image.height(); ++y)
            for (int x = 2 + window.prefixWidth(); x < image.width(); ++x) {
                const QRgb p = image.pixel(x, y);
                if (anyInk ? p != background : p == colour) ++n;
            }
        return n;
    }

    platform::TestHome home{"orvant-logwindow"};
};

TEST_F(LogWindowTest, RingKeepsTheNewestLinesInOrder) {
    CLogWindow window;
    ASSERT_EQ(window.getLineLimit(), CLogWindow::defaultLineLimit);
    for (int i = 1; i <= 150; ++i) window.addLine(logText("line " + std::to_string(i)), 0);
    ASSERT_EQ(window.lineCount(), 100);
    EXPECT_EQ(window.lineText(0), "line 51");
    EXPECT_EQ(window.lineText(99), "line 150");
}

// A line's message is the program's Latin-1 with the names the system spells between the
// marks the core put around them: each part is shown as it is meant, and bytes outside a
// mark are Latin-1 letters even where they would make UTF-8.
TEST_F(LogWindowTest, NamesInALineShowAsTheSystemSpellsThemAndTheRestAsLatin1) {
    struct row {
        const char* bytes;
        QString shown;
    };
    const row rows[] = {
        {"Opening station file \x0E/home/d\xc3\xa9mo/stations/demo.stn\x0F",
         QString::fromUtf8("Opening station file /home/démo/stations/demo.stn")},
        {"Opening station file \x0E/srv/\xd0\xbd\xd0\xb0\xd1\x81\xd0\xbe\xd1\x81.stn\x0F",
         QString::fromUtf8("Opening station file /srv/насос.stn")},
        {"Pump M\xfcller 25\xb0" "C \xe9t\xe9", QString::fromUtf8("Pump Müller 25°C été")},
        {"Caf\xe9: \x0E/home/d\xc3\xa9mo/\xf0\x9f\x98\x80.stn\x0F", QString::fromUtf8("Café: /home/démo/😀.stn")},
        // Unmarked, UTF-8's bytes are Latin-1 letters: an old-rule user name is not the user
        // whose one-byte name it spells (its NEL, a line break, shows as "?").
        {"Sign-on as \xc3\x85sa failed", QString::fromUtf8("Sign-on as Ã?sa failed")},
        {"25\xc2\xb0" "C", QString::fromUtf8("25Â°C")},
        // A mark without its pair marks nothing.
        {"a\x0F b \x0E\xc3\xa9", QString::fromUtf8("a? b ?Ã©")},
    };
    CLogWindow window;
    for (const row& r : rows) {
        SCOPED_TRACE(r.bytes);
        window.addLine(logText(r.bytes), 0);
        EXPECT_EQ(window.lineText(window.lineCount() - 1), r.shown);
    }
}

TEST_F(LogWindowTest, StoredCapacityIsBroughtIntoRange) {
    const struct {
        int stored;
        int capacity;
    } cases[] = {{0, 1}, {-7, 1}, {1, 1}, {37, 37}, {400, 400}, {100000, 400}};
    for (const auto& c : cases) {
        settings().writeInt("LogWindowSize", c.stored);
        CLogWindow window;
        EXPECT_EQ(window.getLineLimit(), c.capacity) << c.stored;
        window.addLine(logText("a"), 0);
        window.addLine(logText("b"), 0);
        EXPECT_EQ(window.lineText(window.lineCount() - 1), "b") << c.stored;
    }
}

TEST_F(LogWindowTest, ChangingTheLimitKeepsTheNewestLinesAndStoresIt) {
    CLogWindow window;
    for (int i = 1; i <= 100; ++i) window.addLine(logText(std::to_string(i)), 0);
    window.setLineLimit(10);
    EXPECT_EQ(settings().readInt("LogWindowSize", 0), 10);
    ASSERT_EQ(window.lineCount(), 10);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(window.lineText(i), QString::number(91 + i));
    window.addLine(logText("101"), 0);  // the ring was full: the oldest goes
    EXPECT_EQ(window.lineText(0), "92");
    EXPECT_EQ(window.lineText(9), "101");

    window.setLineLimit(20);  // raising keeps every line; the next goes into the first free slot
    ASSERT_EQ(window.lineCount(), 10);
    window.addLine(logText("102"), 0);
    ASSERT_EQ(window.lineCount(), 11);
    EXPECT_EQ(window.lineText(0), "92");
    EXPECT_EQ(window.lineText(10), "102");

    // The same limit again writes nothing.
    settings().deleteValue("LogWindowSize");
    window.setLineLimit(20);
    EXPECT_EQ(settings().hasValue("LogWindowSize"), 0);
}

TEST_F(LogWindowTest, LoweringTheLimitKeepsTheViewOnTheSameLines) {
    CLogWindow window;
    window.resize(300, 10 * window.lineHeight());
    window.show();
    for (int i = 1; i <= 100; ++i) window.addLine(logText(std::to_string(i)), 0);
    QScrollBar* vertical = window.verticalScrollBar();
    vertical->setValue(50);  // line 51 at the top
    window.setLineLimit(60);  // lines 41 to 100 stay: line 51 is now the eleventh
    EXPECT_EQ(vertical->value(), 10);
    window.setLineLimit(5);  // below the top line: the view goes as far up as it can
    EXPECT_EQ(window.lineText(0), "96");
    EXPECT_FALSE(vertical->isVisible());
}

TEST_F(LogWindowTest, KindsDrawInTheirColourAndWeight) {
    const QRgb colours[CLogWindow::kindCount] = {0,
                                                qRgb(255, 0, 0),
                                                qRgb(0, 153, 0),
                                                qRgb(255, 153, 0),
                                                0,
                                                qRgb(255, 0, 0),
                                                qRgb(0, 153, 0),
                                                qRgb(0, 0, 255),
                                                qRgb(255, 0, 0),
                                                qRgb(0, 153, 0),
                                                qRgb(0, 0, 255),
                                                qRgb(0, 204, 204),
                                                qRgb(255, 0, 255),
                                                qRgb(255, 153, 0)};
    CLogWindow window;
    window.resize(900, 700);
    const QRgb text = window.palette().color(QPalette::Text).rgb();
    for (int kind = 0; kind < CLogWindow::kindCount; ++kind) window.addLine(logText("WWWWWWWW"), kind);
    const QImage image = paint(window);
    int plainInk = 0;
    for (int kind = 0; kind < CLogWindow::kindCount; ++kind) {
        const QRgb expected = colours[kind] ? colours[kind] : text;
        EXPECT_EQ(window.kindColour(kind).rgb(), expected) << kind;
        const int ink = countIn(image, window, kind, 0, true);
        EXPECT_GT(ink, 0) << kind;
        EXPECT_EQ(countIn(image, window, kind, expected), ink) << "kind " << kind << " has ink of another colour";
        if (kind == 0) plainInk = ink;
    }
    // The same message in a bold kind carries more ink, and the bold ones are 1, 5 and 8.
    for (int kind = 0; kind < CLogWindow::kindCount; ++kind) {
        const bool bold = kind == 1 || kind == 5 || kind == 8;
        EXPECT_EQ(CLogWindow::kindIsBold(kind), bold) << kind;
        const int ink = countIn(image, window, kind, 0, true);
        if (bold) {
            EXPECT_GT(ink, plainInk) << kind;
        } else {
            EXPECT_EQ(ink, plainInk) << kind;
        }
    }
}

TEST_F(LogWindowTest, UnknownKindsAndShortLinesAreSafe) {
    CLogWindow window;
    window.resize(600, 300);
    window.addLine(logText("peer"), 14);
    window.addLine(logText("peer"), -3);
    window.addLine(gstr("12:0"), 1);  // shorter than a time stamp: no message at all
    window.addLine(gstr(""), 5);
    ASSERT_EQ(window.lineCount(), 4);
    EXPECT_EQ(window.lineKind(0), 0);
    EXPECT_EQ(window.lineKind(1), 0);
    EXPECT_EQ(window.lineText(2), "");
    EXPECT_EQ(window.kindColour(99), window.palette().color(QPalette::Text));
    const QImage image = paint(window);
    const QRgb text = window.palette().color(QPalette::Text).rgb();
    EXPECT_EQ(countIn(image, window, 0, text), countIn(image, window, 0, 0, true));
}

TEST_F(LogWindowTest, TheAreaPastTheRingIsGrey) {
    settings().writeInt("LogWindowSize", 3);
    CLogWindow window;
    window.resize(400, 300);
    window.addLine(logText("one"), 0);
    const QImage image = paint(window);
    const QRgb base = window.palette().color(QPalette::Base).rgb();
    const QRgb text = window.palette().color(QPalette::Text).rgb();
    const int limit = 3 * window.lineHeight() + 2;
    const int x = image.width() - 10;  // right of every line
    EXPECT_EQ(image.pixel(x, limit - 1), base);
    EXPECT_EQ(image.pixel(x, limit), text);
    // A halftone below: neighbours differ, every second pixel is inked.
    int inked = 0;
    for (int dx = 0; dx < 8; ++dx) inked += image.pixel(x - dx, limit + 5) == text ? 1 : 0;
    EXPECT_EQ(inked, 4);
    EXPECT_NE(image.pixel(x, limit + 5), image.pixel(x - 1, limit + 5));
    EXPECT_NE(image.pixel(x, limit + 5), image.pixel(x, limit + 6));
}

TEST_F(LogWindowTest, ANewLineBringsTheViewToTheNewestLineAndTheLeftEdge) {
    CLogWindow window;
    window.resize(200, 5 * window.lineHeight());
    window.show();
    for (int i = 1; i <= 40; ++i) window.addLine(logText("a rather long message number " + std::to_string(i)), 0);
    QScrollBar* vertical = window.verticalScrollBar();
    QScrollBar* horizontal = window.horizontalScrollBar();
    ASSERT_TRUE(vertical->isVisible());
    ASSERT_TRUE(horizontal->isVisible());
    EXPECT_EQ(vertical->value(), vertical->maximum());
    vertical->setValue(0);
    horizontal->setValue(horizontal->maximum());
    window.addLine(logText("newest"), 1);
    EXPECT_EQ(vertical->value(), vertical->maximum());
    EXPECT_EQ(horizontal->value(), 0);

    // A bold line is measured bold: the horizontal range covers its whole width.
    CLogWindow narrow;
    narrow.resize(100, 400);
    narrow.addLine(logText(std::string(60, 'W')), 0);
    const int plainRange = narrow.horizontalScrollBar()->maximum();
    narrow.setLineLimit(1);
    narrow.addLine(logText(std::string(60, 'W')), 8);
    EXPECT_GT(narrow.horizontalScrollBar()->maximum(), plainRange);
}

// Lines taken at once leave the window as the same lines taken one by one would: the ring
// (the newest, in order, a flood past the capacity included), the view at the newest line
// and the left edge, and what the screen shows.
TEST_F(LogWindowTest, LinesTakenAtOnceShowAsLinesTakenOneByOne) {
    settings().writeInt("LogWindowSize", 12);
    for (const int count : {2, 12, 40}) {
        std::vector<glogLine> batch;
        for (int i = 1; i <= count; ++i)
            batch.push_back(glogLine{logText("a rather long message number " + std::to_string(i)), i % CLogWindow::kindCount});
        CLogWindow oneByOne;
        CLogWindow atOnce;
        for (CLogWindow* window : {&oneByOne, &atOnce}) {
            window->resize(200, 5 * window->lineHeight());
            window->show();
            window->addLine(logText("before"), 0);
            window->horizontalScrollBar()->setValue(window->horizontalScrollBar()->maximum());
        }
        for (const glogLine& line : batch) oneByOne.addLine(line.text, line.kind);
        atOnce.addLines(batch);
        ASSERT_EQ(atOnce.lineCount(), oneByOne.lineCount()) << count;
        for (int i = 0; i < atOnce.lineCount(); ++i) {
            EXPECT_EQ(atOnce.lineText(i), oneByOne.lineText(i)) << count << " lines, line " << i;
            EXPECT_EQ(atOnce.lineKind(i), oneByOne.lineKind(i)) << count << " lines, line " << i;
        }
        EXPECT_EQ(atOnce.verticalScrollBar()->value(), atOnce.verticalScrollBar()->maximum()) << count;
        EXPECT_EQ(atOnce.horizontalScrollBar()->value(), 0) << count;
        QApplication::processEvents();
        EXPECT_EQ(paint(atOnce), paint(oneByOne)) << count;
    }
}

// A new line repaints only what it changes (one line's rectangle, or the contents scrolled
// by a line); what the screen then shows must be what drawing the whole window shows.
TEST_F(LogWindowTest, DrawingLineByLineMatchesDrawingAtOnce) {
    settings().writeInt("LogWindowSize", 12);
    for (int visibleLines : {20, 5}) {  // the whole ring fits; then only a part with a scroll bar
        CLogWindow window;
        window.resize(260, visibleLines * window.lineHeight() + 2 * window.frameWidth());
        window.show();
        QApplication::processEvents();
        for (int i = 1; i <= 30; ++i) {
            window.addLine(logText("line " + std::to_string(i)), i % CLogWindow::kindCount);
            if (i == 20) window.verticalScrollBar()->setValue(0);  // the operator looks back...
            QApplication::processEvents();                          // ...and the next line ends that
            const QPoint at = window.viewport()->mapTo(&window, QPoint(0, 0));
            const QSize size = window.viewport()->size();
            const QImage shown = window.screen()
                                     ->grabWindow(window.winId(), at.x(), at.y(), size.width(), size.height())
                                     .toImage()
                                     .convertToFormat(QImage::Format_RGB32);
            const QImage whole = window.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
            ASSERT_EQ(shown, whole) << visibleLines << " lines visible, after line " << i;
        }
    }
}

}  // namespace
