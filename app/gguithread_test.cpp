// The hand-over between other threads and the GUI thread: boxes that worker threads wait
// for, their owners' cancelling, calls from the GUI thread itself, and posts to the main
// window with and without one.
#include "app/gguithread.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLayout>
#include <QScreen>
#include <QStyle>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QResizeEvent>
#include <QTextDocument>
#include <QTimer>
#include <QWindow>
#include <atomic>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "app/controls/clogwindow.h"
#include "app/controls/fakeopener.h"
#include "app/controls/ghelpfile.h"
#include "app/controls/gwindowplacement.h"
#include "app/controls/guitext.h"
#include "app/dialogs/apptestsupport.h"
#include "app/dialogs/cpassworddialogs.h"
#include "app/dialogs/dialogtestsupport.h"
#include "app/gmainframelink.h"
#include "app/gmessagebox.h"
#include "app/gqtguiservices.h"
#include "app/gsclprompts.h"
#include "foundation/gfoundationservices.h"
#include "foundation/gguiowner.h"
#include "foundation/gnamedtext.h"
#include "foundation/guiservices.h"
#include "platform/testfolders.h"
#include "platform/testwait.h"
#include "resources/stringids.h"

namespace {

using apptest::spinUntil;

QMessageBox* visibleBox() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) return box;
    }
    return nullptr;
}

// Clicks the button of that kind of the first box that shows, from the GUI thread's loop
// (which the box's own modal loop runs too). Counts the boxes it clicked.
class boxClicker {
public:
    explicit boxClicker(QMessageBox::StandardButton button) : m_button(button) {
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            if (QMessageBox* box = visibleBox()) {
                shownText = box->text();
                shownTitle = box->windowTitle();
                shownIcon = box->icon();
                if (QAbstractButton* b = box->button(m_button)) {
                    ++clicked;
                    b->click();
                }
            }
        });
        m_timer.start(5);
    }
    int clicked = 0;
    QString shownText;
    QString shownTitle;
    QMessageBox::Icon shownIcon = QMessageBox::NoIcon;

private:
    QMessageBox::StandardButton m_button;
    QTimer m_timer;
};

// Acts once when a box shows; a box's modal loop runs inside the GUI thread's own, so only
// timers reach it.
class onFirstBox {
public:
    explicit onFirstBox(std::function<void(QMessageBox*)> action) : m_action(std::move(action)) {
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            if (QMessageBox* box = visibleBox(); box && !seen) {
                seen = box;
                m_action(box);
            }
        });
        m_timer.start(5);
    }
    QPointer<QMessageBox> seen;

private:
    std::function<void(QMessageBox*)> m_action;
    QTimer m_timer;
};

// Shows the box and lets it lay itself out; false when it does not show.
bool showAndSettle(QMessageBox& box) {
    box.show();
    if (!spinUntil([&] { return box.isVisible() && box.windowHandle() != nullptr; })) return false;
    QCoreApplication::processEvents();
    return true;
}

// The widest of a box text's lines to type (those that start with a space), as shown.
QString widestLiteralLine(const QString& text) {
    QString widest;
    for (const QString& line : text.split(u'\n')) {
        if (line.startsWith(u' ') && line.trimmed().size() > widest.size()) widest = line.trimmed();
    }
    return widest;
}

template <class T>
bool ready(std::future<T>& f) {
    return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

// A main window that only collects what reaches it.
class fakeFrame : public gmainFrameReceiver {
public:
    QWidget* window() override { return nullptr; }
    void addLogLine(const gstr& line, int kind) override {
        lines.emplace_back(line.data(), static_cast<size_t>(line.length()));
        kinds.push_back(kind);
    }
    void addLogLines(const std::vector<glogLine>& batch) override {
        ++takes;
        gmainFrameReceiver::addLogLines(batch);
    }
    int takes = 0;
    std::vector<std::string> lines;
    std::vector<int> kinds;
};

class frameScope {
public:
    explicit frameScope(gmainFrameReceiver* frame) { setMainFrameReceiver(frame); }
    ~frameScope() { setMainFrameReceiver(nullptr); }
};

class GuiThreadTest : public ::testing::Test {
protected:
    void TearDown() override { EXPECT_FALSE(watchdog.fired()) << "a dialog stayed open"; }

    apptest::dialogWatchdog watchdog;
    gguiThread gui;
    gqtGuiServices services;
    gservicesScope<gfoundationServices> installed{{.gui = &services}};
};

// Counts runs and destructions, and where it ran.
class countingRequest : public gguiRequest {
public:
    countingRequest(std::atomic<int>& runs, std::atomic<int>& deaths) : m_runs(runs), m_deaths(deaths) {}
    ~countingRequest() override { ++m_deaths; }
    void runInGuiThread() override {
        ranInGui = gguiThread::isGuiThread();
        ++m_runs;
    }
    static inline bool ranInGui = false;

private:
    std::atomic<int>& m_runs;
    std::atomic<int>& m_deaths;
};

TEST_F(GuiThreadTest, AWorkerWaitsForTheBoxThatTheGuiThreadShows) {
    boxClicker clicker(QMessageBox::Yes);
    auto answer = std::async(std::launch::async, [] { return guiMessageBox(gstr("Stop the pump?"), gmbYesNo); });
    ASSERT_TRUE(spinUntil([&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    EXPECT_EQ(answer.get(), gidYes);
    EXPECT_EQ(clicker.clicked, 1);
    EXPECT_EQ(clicker.shownText, "Stop the pump?");
    EXPECT_EQ(clicker.shownTitle, "ORVANT");
    EXPECT_EQ(clicker.shownIcon, QMessageBox::Question);  // a Yes/No box without icon gets the question mark
}

// A message that names a file (one that could not be opened) shows the name as the file
// system spells it and the program's own text as Latin-1; a text that names nothing is
// Latin-1 throughout, also where its bytes would make UTF-8.
TEST_F(GuiThreadTest, ABoxShowsAFileNameAsTheFileSystemSpellsIt) {
    boxClicker clicker(QMessageBox::Ok);
    const gnamedText named = gnamedText::format(gstr("Could not open the file ^1 (25\xb0" ")."),
                                                {gsystemName(gstr("/home/d\xc3\xa9mo/\xd1\x81\xd1\x82.stn"))});
    EXPECT_EQ(guiMessageBox(named, gmbOk), gidOk);
    EXPECT_EQ(clicker.shownText, QString::fromUtf8("Could not open the file /home/démo/ст.stn (25°)."));
    EXPECT_EQ(guiMessageBox(gstr("Sign-on as \xc3\x85sa failed at 25\xc2\xb0"), gmbOk), gidOk);
    EXPECT_EQ(clicker.shownText, QString::fromUtf8("Sign-on as Ã?sa failed at 25Â°"));
}

TEST_F(GuiThreadTest, TheGuiThreadsOwnCallRunsAtOnce) {
    boxClicker clicker(QMessageBox::Ok);
    EXPECT_EQ(guiMessageBox(gstr("Done"), gmbOk | gmbIconInformation), gidOk);
    EXPECT_EQ(clicker.shownIcon, QMessageBox::Information);
    bool ranHere = false;
    EXPECT_EQ(gguiThread::call(
                  [&](gguiCall&) {
                      ranHere = true;
                      return 7;
                  },
                  nullptr, 0),
              7);
    EXPECT_TRUE(ranHere);
}

// The box that refuses Emergency Logon's short password belongs to that dialog (it opens
// over it, and the dialog is not left behind the main window); a box that another thread
// asks for meanwhile belongs to the main window, which outlives the dialog.
TEST_F(GuiThreadTest, ABoxThatADialogRaisesBelongsToTheDialog) {
    CNewPasswordDialog dialog(gstr("ADMINISTRATOR"));
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.show();
    QPointer<QWidget> owner;
    bool shown = false;
    {
        onFirstBox answer([&](QMessageBox* box) {
            shown = true;
            owner = box->parentWidget();
            box->button(QMessageBox::Ok)->click();
        });
        dialog.newPassword->setText(QStringLiteral("ab"));
        dialog.confirmation->setText(QStringLiteral("ab"));
        dialog.accept();
    }
    ASSERT_TRUE(shown);
    EXPECT_EQ(owner.data(), &dialog);
    EXPECT_TRUE(dialog.isVisible());

    shown = false;
    onFirstBox answer([&](QMessageBox* box) {
        shown = true;
        owner = box->parentWidget();
        box->button(QMessageBox::Ok)->click();
    });
    auto worker = std::async(std::launch::async, [] { return guiMessageBox(gstr("Port closed"), gmbOk); });
    ASSERT_TRUE(spinUntil([&] { return ready(worker); }));
    EXPECT_TRUE(shown);
    EXPECT_EQ(owner.data(), mainWindowWidget());
    dialog.reject();
}

TEST_F(GuiThreadTest, TheOwnersCancelEndsTheWaitAndTakesTheBoxAway) {
    auto owner = gguiOwner::make();
    // The owner (a lost connection, say) cancels from a thread of its own while the box shows.
    onFirstBox cancelOnShow([&](QMessageBox*) {
        std::thread([owner] { owner->cancel(); }).join();
    });
    auto answer = std::async(std::launch::async, [owner] {
        return gsclConfirmBox(gstr("Pump"), true, gstr("Start?"), owner);
    });
    ASSERT_TRUE(spinUntil([&] { return ready(answer); }));
    EXPECT_EQ(answer.get(), 0);
    EXPECT_TRUE(spinUntil([&] { return !cancelOnShow.seen; }));  // the box is gone
}

TEST_F(GuiThreadTest, AnOwnerThatStopsRunningTakesItsBoxAway) {
    std::atomic<bool> running{true};
    auto owner = gguiOwner::make([&] { return running.load(); });
    onFirstBox stopOnShow([&](QMessageBox*) { running = false; });
    auto answer = std::async(std::launch::async, [owner] {
        return gsclConfirmBox(gstr("Pump"), false, gstr("Start?"), owner);
    });
    ASSERT_TRUE(spinUntil([&] { return ready(answer); }));
    EXPECT_EQ(answer.get(), 0);
    EXPECT_TRUE(stopOnShow.seen.isNull());
}

TEST_F(GuiThreadTest, AnOwnerCancelledBeforehandShowsNothing) {
    auto owner = gguiOwner::make();
    owner->cancel();
    boxClicker clicker(QMessageBox::Yes);
    EXPECT_EQ(gsclConfirmBox(gstr("Pump"), true, gstr("Start?"), owner), 0);
    auto worker = std::async(std::launch::async, [owner] {
        return gsclConfirmBox(gstr("Pump"), true, gstr("Start?"), owner);
    });
    EXPECT_EQ(worker.get(), 0);  // no GUI events are run meanwhile: the wait ends on its own
    QCoreApplication::processEvents();
    EXPECT_EQ(clicker.clicked, 0);
}

TEST_F(GuiThreadTest, ConfirmationsCountOnlyTheirPositiveButton) {
    struct caseRow {
        bool yesNo;
        QMessageBox::StandardButton pressed;
        int expected;
    };
    const caseRow cases[] = {
        {true, QMessageBox::Yes, 1}, {true, QMessageBox::No, 0}, {false, QMessageBox::Ok, 1}, {false, QMessageBox::Cancel, 0},
    };
    for (const caseRow& c : cases) {
        boxClicker clicker(c.pressed);
        EXPECT_EQ(gsclConfirmBox(gstr("Pump"), c.yesNo, gstr("Start?"), nullptr), c.expected) << int(c.pressed);
        EXPECT_EQ(clicker.shownTitle, "Pump");
    }
}

// A control's PRINT and ASK boxes are at least as wide as their title in a title bar: the
// toolkit sizes a box for its text and buttons, and "Ask name" would show as "A...".
TEST_F(GuiThreadTest, AControlsBoxesAreAtLeastAsWideAsTheirTitles) {
    for (const bool ask : {false, true}) {
        SCOPED_TRACE(ask ? "ASK" : "PRINT");
        int width = 0;
        int titleWidth = 0;
        onFirstBox measure([&](QMessageBox* box) {
            width = box->width();
            titleWidth = gtitleWidth(*box);
            box->button(ask ? QMessageBox::Yes : QMessageBox::Ok)->click();
        });
        auto answer = std::async(std::launch::async, [ask] {
            const gstr caption("Ask name");
            if (ask) return gsclConfirmBox(caption, true, gstr("?"), nullptr);
            gsclMessageBox(caption, gsclMessageKind::plain, gstr("x"), nullptr);
            return 1;
        });
        ASSERT_TRUE(spinUntil([&] { return ready(answer); }));
        EXPECT_EQ(answer.get(), 1);
        EXPECT_GT(titleWidth, 0);
        EXPECT_GE(width, titleWidth);
    }
}

// A line of a box's text set apart by its indent, the Sounds message's example command, is
// shown whole on one line, never broken inside its path.
TEST_F(GuiThreadTest, TheSoundsMessageShowsItsExampleCommandOnOneLine) {
    const QString text = gui::withFileNames(gsoundsMessage().marked());
    const QString command = widestLiteralLine(text);
    ASSERT_TRUE(command.contains(QStringLiteral("--user set"))) << text.toStdString();
    std::unique_ptr<QMessageBox> box(makeMessageBox(nullptr, text, applicationCaption(), gmbOk));
    box->show();
    QCoreApplication::processEvents();
    const auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    ASSERT_NE(label, nullptr);
    EXPECT_GE(label->width(), QFontMetrics(label->font()).horizontalAdvance(command)) << command.toStdString();
    EXPECT_GE(label->height(), 3 * QFontMetrics(label->font()).height());  // the rest still wraps
    box->hide();
}

// A box fits itself to its text as it shows. On a busy machine the window system reports
// the size the window had before that fitting after it, and a layout request follows: the
// box keeps the size it fitted itself to (at least its title's width), never fixed at its
// title's width with its text broken word by word and its example command cut.
TEST_F(GuiThreadTest, ABoxKeepsItsTextsSizeThroughALateReportOfItsFormerSize) {
    // The report is made by resizing the platform's window, which a window manager refuses
    // for a box of a fixed size.
    if (QGuiApplication::platformName() != QLatin1String("offscreen")) GTEST_SKIP() << "needs the off-screen platform";
    const QString text = gui::withFileNames(gsoundsMessage().marked());
    const QString command = widestLiteralLine(text);
    ASSERT_FALSE(command.isEmpty());
    std::unique_ptr<QMessageBox> box(makeMessageBox(nullptr, text, QStringLiteral("ORVANT Help"), gmbOk | gmbIconInformation));
    ASSERT_TRUE(showAndSettle(*box));
    const QSize fitted = box->size();
    ASSERT_GE(fitted.width(), QFontMetrics(box->font()).horizontalAdvance(command));
    ASSERT_GE(fitted.width(), gtitleWidth(*box));

    // The window system tells of the window's former, small size, and the layout, resized
    // with the window, asks to be done again, before the box's own size is reported back.
    class formerSizeTold : public QObject {
    public:
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::Resize && e->spontaneous() && static_cast<QResizeEvent*>(e)->size() == size) told = true;
            return false;
        }
        const QSize size{100, 30};
        bool told = false;
    } former;
    box->installEventFilter(&former);
    box->windowHandle()->resize(former.size);
    ASSERT_TRUE(spinUntil([&] { return former.told; }));
    QCoreApplication::processEvents();
    box->removeEventFilter(&former);
    const auto sized = [](QSize s) { return std::to_string(s.width()) + "x" + std::to_string(s.height()); };
    EXPECT_EQ(sized(box->minimumSize()), sized(fitted));
    EXPECT_EQ(sized(box->maximumSize()), sized(fitted));
    box->hide();
}

// An example command that names a long data folder is wider than the toolkit lets a box be
// (all of the screen but 480 pixels): the box grows past that for it, as far as the screen
// allows, rather than cut the command.
TEST_F(GuiThreadTest, ABoxGrowsPastTheToolkitsShareOfTheScreenForALineToType) {
    QWidget probe;
    const QScreen* screen = probe.screen();
    ASSERT_NE(screen, nullptr);
    const int screenWidth = screen->availableGeometry().width();
    const QFontMetrics metrics(probe.font());
    QString command = QStringLiteral("ORVANT_HOME='/home/user");
    while (metrics.horizontalAdvance(command) < screenWidth - 400) command += QStringLiteral("/folder");
    command += QStringLiteral("' orvant-registry set");
    ASSERT_LT(metrics.horizontalAdvance(command), screenWidth - 150) << "the screen is too narrow for the case";
    const QString text = QStringLiteral("Name the folder, for example:\n\n  ") + command + QStringLiteral("\n\nand start again.");
    std::unique_ptr<QMessageBox> box(makeMessageBox(nullptr, text, applicationCaption(), gmbOk | gmbIconInformation));
    ASSERT_TRUE(showAndSettle(*box));
    const auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    ASSERT_NE(label, nullptr);
    // Under a window manager the box grows once its frame is reported, after the show.
    const int needed = QFontMetrics(label->font()).horizontalAdvance(command);
    EXPECT_TRUE(spinUntil([&] { return label->width() >= needed; }))
        << label->width() << " of " << needed << ", box " << box->width() << " of " << screenWidth;
    EXPECT_LE(box->width(), screenWidth);
    box->hide();
}

// A line to type wider than the whole screen (a command naming a very long data folder):
// the box grows for it only as far as the screen allows, and stays on the screen, placed as
// the program places its windows.
TEST_F(GuiThreadTest, ABoxStaysOnTheScreenForALineToTypeWiderThanIt) {
    QWidget mainWindow;
    const QRect screen = mainWindow.screen()->availableGeometry();
    mainWindow.setGeometry(screen.adjusted(screen.width() / 8, screen.height() / 8, -screen.width() / 8, -screen.height() / 8));
    mainWindow.show();
    gwindowPlacer placer(&mainWindow);
    qApp->installEventFilter(&placer);
    const QFontMetrics metrics(mainWindow.font());
    QString command = QStringLiteral("ORVANT_HOME='/home/user");
    while (metrics.horizontalAdvance(command) < screen.width() * 3 / 2) command += QStringLiteral("/folder");
    command += QStringLiteral("' orvant-registry set");
    const QString text = QStringLiteral("Name the folder, for example:\n\n  ") + command + QStringLiteral("\n\nand start again.");
    std::unique_ptr<QMessageBox> box(makeMessageBox(&mainWindow, text, applicationCaption(), gmbOk | gmbIconInformation));
    ASSERT_TRUE(showAndSettle(*box));
    // Frame and all, once the window manager (if any) has framed it.
    EXPECT_TRUE(spinUntil([&] { return screen.contains(box->frameGeometry()); }))
        << box->frameGeometry().x() << "," << box->frameGeometry().y() << " " << box->frameGeometry().width() << "x"
        << box->frameGeometry().height();
    box->hide();
    qApp->removeEventFilter(&placer);
}

// A change of style makes the box's layout anew, and the room held for its title goes with
// the old one: the box holds its title's width in the new layout (and never reaches into the
// old one, which is freed).
TEST_F(GuiThreadTest, ABoxHoldsItsTitlesWidthThroughAChangeOfStyle) {
    std::unique_ptr<QMessageBox> box(makeMessageBox(nullptr, QStringLiteral("x"), QStringLiteral("A title wider than its text"),
                                                    gmbOk | gmbIconInformation));
    ASSERT_TRUE(showAndSettle(*box));
    const auto heldWidth = [&] { return box->layout()->totalMinimumSize().width(); };
    // Under a window manager, once its frame is known.
    ASSERT_TRUE(spinUntil([&] { return heldWidth() >= gtitleWidth(*box); })) << heldWidth() << " for " << gtitleWidth(*box);
    box->setStyleSheet(QStringLiteral("QLabel { padding: 1px; }"));
    box->move(box->pos() + QPoint(1, 1));
    EXPECT_TRUE(spinUntil([&] {
        QCoreApplication::processEvents();
        return heldWidth() >= gtitleWidth(*box);
    })) << heldWidth() << " for a title of " << gtitleWidth(*box);
    box->hide();
}

// A run of a box's text with no place to break (a digest, names run together) wider than a
// box breaks at the box's edge, every letter shown, instead of widening the box to the whole
// screen and being cut there.
TEST_F(GuiThreadTest, ABoxBreaksARunWiderThanItCanBe) {
    QWidget probe;
    const int screenWidth = probe.screen()->availableGeometry().width();
    const QString run = QString(QStringLiteral("x")).repeated(301);
    const QString text = QStringLiteral("The digest ") + run + QStringLiteral(" is not known.");
    std::unique_ptr<QMessageBox> box(makeMessageBox(nullptr, text, applicationCaption(), gmbOk | gmbIconInformation));
    ASSERT_TRUE(showAndSettle(*box));
    const auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    ASSERT_NE(label, nullptr);
    const QFontMetrics metrics(label->font());
    const int runWidth = metrics.horizontalAdvance(run);
    ASSERT_GT(runWidth, screenWidth) << "the case needs a run wider than the screen";
    EXPECT_LT(box->width(), screenWidth * 3 / 4);
    const int lines = (runWidth + label->width() - 1) / label->width();
    EXPECT_GE(label->height(), lines * metrics.height()) << "the run is cut at the box's edge";
    QTextDocument shown;
    shown.setPlainText(label->text());
    EXPECT_EQ(shown.toPlainText().remove(QChar(0x200B)), text);
    box->hide();
}

// A run with no place to break wider than the box's share of the screen (half of it, at
// most 500 pixels: the width the toolkit gives a box of a long text) breaks at the box's
// share, every letter shown, also where the run would fit on the screen: left whole it would
// widen the box up to the screen, and past the toolkit's limit be cut there. A run within the
// share stays whole on its line.
TEST_F(GuiThreadTest, ABoxBreaksARunWiderThanItsShareOfTheScreen) {
    QWidget probe;
    const int screenWidth = probe.screen()->availableGeometry().width();
    constexpr int shareDivisor = 2;
    constexpr int shareLimit = 500;
    const int share = std::min(screenWidth / shareDivisor, shareLimit);
    const QFontMetrics metrics(probe.font());
    const int letter = metrics.horizontalAdvance(QLatin1Char('x'));
    constexpr int fewLetters = 4;
    struct runCase {
        const char* name;
        int width;  // about, in pixels
        bool broken;
    };
    const runCase cases[] = {
        {"within the share", share - fewLetters * letter, false},
        {"just past the share", share + fewLetters * letter, true},
        {"halfway from the share to the screen's width", (share + screenWidth) / 2, true},
        {"just short of the screen's width", screenWidth - fewLetters * letter, true},
    };
    for (const runCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QString run = QString(QLatin1Char('x')).repeated(c.width / letter);
        const QString text = QStringLiteral("The digest ") + run + QStringLiteral(" is not known.");
        std::unique_ptr<QMessageBox> box(makeMessageBox(nullptr, text, applicationCaption(), gmbOk | gmbIconInformation));
        ASSERT_TRUE(showAndSettle(*box));
        const auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
        ASSERT_NE(label, nullptr);
        const QFontMetrics shown(label->font());
        const int runWidth = shown.horizontalAdvance(run);
        QTextDocument document;
        document.setPlainText(label->text());
        const QString letters = document.toPlainText();
        constexpr char16_t invisibleBreak = 0x200B;  // the zero width space
        EXPECT_EQ(QString(letters).remove(QChar(invisibleBreak)), text) << "a letter is lost";
        if (c.broken) {
            EXPECT_LE(box->width(), share) << "a run of " << runWidth << " px widened the box";
            const int lines = (runWidth + label->width() - 1) / label->width();
            EXPECT_GE(label->height(), lines * shown.height()) << "the run is cut at the box's edge";
        } else {
            EXPECT_EQ(letters, text) << "a run within the share was broken";
            EXPECT_GE(label->width(), runWidth) << "a run within the share does not fit its line";
        }
        box->hide();
    }
}

// The least width of a title bar of that height that shows the whole title: the title in
// bold beside the bar's icon and its three buttons, each a square as high as the bar, with a
// quarter of the bar's height before, between and after them. Worked out here, apart from
// the code under test, so that a slip there (the title measured in the regular weight) shows.
int titleBarNeeds(const QString& title, const QFont& font, int bar) {
    constexpr int squares = 4;
    constexpr int gaps = squares + 1;
    constexpr int gapsPerBar = 4;
    QFont bold = font;
    bold.setBold(true);
    return QFontMetrics(bold).horizontalAdvance(title) + squares * bar + gaps * (bar / gapsPerBar);
}

// Tells the window of a frame as a window manager does, on the window itself (its frame's
// sides: left, right, top, bottom), through the X server; false when that could not be done.
bool tellFrame(const QWidget& window, const QMargins& frame) {
    QProcess xprop;
    const QString sides = QStringLiteral("%1,%2,%3,%4").arg(frame.left()).arg(frame.right()).arg(frame.top()).arg(frame.bottom());
    xprop.start(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(window.winId()), QStringLiteral("-f"),
                                          QStringLiteral("_NET_FRAME_EXTENTS"), QStringLiteral("32c"), QStringLiteral("-set"),
                                          QStringLiteral("_NET_FRAME_EXTENTS"), sides});
    return xprop.waitForFinished(apptest::patienceMs) && xprop.exitStatus() == QProcess::NormalExit && xprop.exitCode() == 0;
}

// Under a window manager (the window-manager run of these tests: the off-screen platform
// reports no frame), a box is as wide as its title needs in the window manager's own title
// bar, which is known only once the box is mapped and is taller than the style's: the box
// takes that width once the frame is reported ("Ask name" showed as "Ask…me" otherwise). A
// frame told later, after the box has shown, fitted itself and painted (as on a busy machine,
// or after a change of the window manager's theme), is taken as well: a taller bar, and sides
// that change beside a bar that does not. The frame is the platform window's, read as the box
// must read it: the widget's frame geometry keeps the frame of its last move or resize.
TEST_F(GuiThreadTest, ABoxTakesItsTitlesWidthInTheWindowManagersTitleBar) {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) GTEST_SKIP() << "needs a window manager";
    std::unique_ptr<QMessageBox> box(makeMessageBox(nullptr, QStringLiteral("?"), QStringLiteral("Ask name"), gmbYesNo));
    box->show();
    QMargins frame;
    ASSERT_TRUE(spinUntil([&] {
        frame = box->windowHandle() != nullptr ? box->windowHandle()->frameMargins() : QMargins();
        return box->isVisible() && frame.top() > 0;
    })) << "no frame was reported";
    const int bar = frame.top();
    ASSERT_GT(bar, box->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, box.get()))
        << "the window manager's title bar is no taller than the style's: the case shows nothing";
    const QFont font = QApplication::font(box.get());
    const int needed = titleBarNeeds(box->windowTitle(), font, bar) - frame.left() - frame.right();
    EXPECT_TRUE(spinUntil([&] { return box->width() >= needed; }))
        << box->width() << " px wide where a title bar " << bar << " px high needs " << needed;

    // The box has shown, fitted itself and taken its frame by now.
    constexpr int tallerBy = 16;
    const QMargins taller = frame + QMargins(0, tallerBy, 0, 0);
    ASSERT_TRUE(tellFrame(*box, taller)) << "xprop could not tell the frame";
    const int neededLater = titleBarNeeds(box->windowTitle(), font, taller.top()) - taller.left() - taller.right();
    EXPECT_TRUE(spinUntil([&] { return box->width() >= neededLater; }))
        << box->width() << " px wide where a title bar " << taller.top() << " px high told later needs " << neededLater;

    // Then a taller bar still, with sides so wide that the box needs no more room (a box that
    // grew would have its frame told anew by the window manager), and once the box has seen
    // it, the same bar with the sides it had: only the sides change, and the box must widen
    // by what they gave up.
    const auto neededIn = [&](const QMargins& f) {
        return titleBarNeeds(box->windowTitle(), font, f.top()) - f.left() - f.right();
    };
    constexpr int wideSides = 64;
    const QMargins narrowSides = taller + QMargins(0, tallerBy, 0, 0);
    const QMargins wide = narrowSides + QMargins(wideSides, 0, wideSides, 0);
    ASSERT_LE(neededIn(wide), box->width()) << "the bar between the wide sides needs room already: the case shows nothing";
    ASSERT_GT(neededIn(narrowSides), box->width()) << "the box has the room already: the case shows nothing";
    ASSERT_TRUE(tellFrame(*box, wide)) << "xprop could not tell the frame";
    ASSERT_TRUE(spinUntil([&] { return box->windowHandle()->frameMargins() == wide; })) << "the wide sides were not reported";
    // The box looks at a frame once the event that told it has been handled.
    QCoreApplication::processEvents();
    ASSERT_TRUE(tellFrame(*box, narrowSides)) << "xprop could not tell the frame";
    EXPECT_TRUE(spinUntil([&] { return box->width() >= neededIn(narrowSides); }))
        << box->width() << " px wide where sides of " << narrowSides.left() << " and " << narrowSides.right()
        << " px told after sides of " << wideSides << " px need " << neededIn(narrowSides);
    box->hide();
}

// Every box opens centred on the window it belongs to, F1's too: its example command (the
// data folder and the registry tool named as a shell runs them) goes over lines of its own,
// so that the box is no wider than the main window it is centred on.
TEST_F(GuiThreadTest, HelpsBoxOpensCentredOnTheMainWindowAndNoWiderThanIt) {
    platform::TestHome home{"orvant-centred help"};
    recordingGui recorder;
    gstr text;
    {
        gservicesScope<gfoundationServices> recording{{.gui = &recorder}};
        apptest::openHelpPatiently(gstr(home.at("nowhere/").c_str()));
        ASSERT_TRUE(spinUntil([&] { return !recorder.boxes.empty(); }));
        ASSERT_EQ(recorder.boxes.size(), 1u);
        text = gstr(recorder.boxes[0].c_str());
    }
    QWidget probe;
    const QRect screen = probe.screen()->availableGeometry();
    // The demo's window on its screen: not centred on the screen, as wide as the box might be.
    QWidget mainWindow;
    mainWindow.setWindowTitle(QStringLiteral("demo.stn - ORVANT"));
    mainWindow.setGeometry(screen.left() + screen.width() / 16, screen.top() + screen.height() / 10, screen.width() * 5 / 6,
                           screen.height() * 2 / 3);
    mainWindow.show();
    ASSERT_TRUE(spinUntil([&] { return mainWindow.isVisible() && mainWindow.windowHandle() != nullptr; }));
    gwindowPlacer placer(&mainWindow);
    qApp->installEventFilter(&placer);
    std::unique_ptr<QMessageBox> box(
        makeMessageBox(&mainWindow, gui::withFileNames(text), applicationCaption(), gmbOk | gmbIconInformation));
    box->show();
    // Placed once the window manager, if any, has framed it.
    const auto framed = [&] {
        return QGuiApplication::platformName() != QLatin1String("xcb") || box->windowHandle()->frameMargins().top() > 0;
    };
    ASSERT_TRUE(spinUntil([&] { return box->isVisible() && box->windowHandle() != nullptr && framed(); }));
    const auto offCentre = [&] { return (box->geometry().center() - mainWindow.geometry().center()).manhattanLength(); };
    // Within the frame's title bar, which the window manager may count in the centring.
    const int tolerance = box->windowHandle()->frameMargins().top() + 2;
    EXPECT_TRUE(spinUntil([&] { return offCentre() <= tolerance; }))
        << "box at " << box->geometry().center().x() << "," << box->geometry().center().y() << ", window at "
        << mainWindow.geometry().center().x() << "," << mainWindow.geometry().center().y();
    // A window as wide as the demo's (1066 pixels) holds the box; a narrower one, on a small
    // screen, may not.
    constexpr int demoWindowWidth = 1066;
    if (mainWindow.width() >= demoWindowWidth) {
        EXPECT_LE(box->frameGeometry().width(), mainWindow.frameGeometry().width());
    }
    const auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    ASSERT_NE(label, nullptr);
    const QString command = widestLiteralLine(gui::withFileNames(text));
    const int needed = QFontMetrics(label->font()).horizontalAdvance(command);
    EXPECT_TRUE(spinUntil([&] { return label->width() >= needed; })) << label->width() << " of " << needed;
    // A frame read while the window manager resizes its frame and the box in two steps, around
    // the box's former size (a few pixels: the size of its window before it was first fitted),
    // has right and bottom sides about as thick as the box is wide and high, which no frame has:
    // the box keeps its place and its width through such a reading.
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        const QMargins real = box->windowHandle()->frameMargins();
        const QRect before = box->geometry();
        const QMargins midResize(real.left(), real.top(), before.width(), before.height());
        ASSERT_TRUE(tellFrame(*box, midResize)) << "xprop could not tell the frame";
        ASSERT_TRUE(spinUntil([&] { return box->windowHandle()->frameMargins() == midResize; }))
            << "the frame was not reported";
        // The box looks at a frame once the event that told it has been handled.
        QCoreApplication::processEvents();
        const QRect after = box->geometry();
        EXPECT_TRUE(after == before) << "a frame read mid-way through a resize took the box from " << before.x() << ","
                                     << before.y() << " " << before.width() << " px wide to " << after.x() << ","
                                     << after.y() << " " << after.width() << " px wide";
        ASSERT_TRUE(tellFrame(*box, real)) << "xprop could not tell the frame";
        ASSERT_TRUE(spinUntil([&] { return box->windowHandle()->frameMargins() == real; }));
    }
    box->hide();
    qApp->removeEventFilter(&placer);
}

// A box's text is a program's or a peer's: a control's PRINT text that looks like markup is
// shown as it stands, also beside an example command, whose box the program builds as markup.
TEST_F(GuiThreadTest, ABoxShowsAControlsTextAsItStandsEvenWhenItLooksLikeMarkup) {
    const QString markup = QStringLiteral("Press <b> to begin");
    for (const QString& text : {markup, markup + QStringLiteral("\n\n  run <pump> now")}) {
        SCOPED_TRACE(text.toStdString());
        QString shown;
        int shownWidth = 0;
        onFirstBox measure([&](QMessageBox* box) {
            const auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
            if (label != nullptr) {
                QTextDocument document;
                if (label->textFormat() == Qt::PlainText) document.setPlainText(label->text());
                else document.setHtml(label->text());
                shown = document.toPlainText();
                shownWidth = label->width();
            }
            box->button(QMessageBox::Ok)->click();
        });
        auto answer = std::async(std::launch::async, [&] {
            gsclMessageBox(gstr("Pump"), gsclMessageKind::plain, gui::toLatin1(text), nullptr);
        });
        ASSERT_TRUE(spinUntil([&] { return ready(answer); }));
        EXPECT_TRUE(shown.startsWith(markup)) << shown.toStdString();
        EXPECT_EQ(shown.contains(QStringLiteral("run <pump> now")), text.contains(QStringLiteral("<pump>")));
        EXPECT_GE(shownWidth, QFontMetrics(QApplication::font()).horizontalAdvance(markup));
    }
}

TEST_F(GuiThreadTest, TheInputDialogReturnsItsTextOnlyAfterOk) {
    for (const bool ok : {true, false}) {
        QTimer driver;
        QObject::connect(&driver, &QTimer::timeout, [&] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* d = dynamic_cast<gsclControlDialog*>(w);
                if (!d || !d->isVisible()) continue;
                EXPECT_EQ(d->windowTitle(), "Setpoint");
                EXPECT_EQ(d->value(), "12");
                d->edit()->setText("42");
                if (ok) d->accept();
                else d->reject();
            }
        });
        driver.start(5);
        gstr value("12");
        auto answer = std::async(std::launch::async, [&] {
            return gsclInputDialog(gstr("Setpoint"), gstr("New setpoint:"), value, nullptr);
        });
        ASSERT_TRUE(spinUntil([&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
        EXPECT_EQ(answer.get(), ok ? 1 : 0);
        EXPECT_EQ(value, ok ? "42" : "12");
    }
}

TEST_F(GuiThreadTest, PostsWithoutAMainWindowFreeTheirPayloadUnrun) {
    std::atomic<int> runs{0};
    std::atomic<int> deaths{0};
    std::thread([&] {
        postRequestToGui(std::make_unique<countingRequest>(runs, deaths));
        postLogLine(gstr("lost line"), 1);
        guiPostMessageBox(gstr("lost box"), gmbOk);
    }).join();
    EXPECT_EQ(deaths.load(), 1);  // freed by the poster, at once
    boxClicker clicker(QMessageBox::Ok);
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(runs.load(), 0);
    EXPECT_EQ(clicker.clicked, 0);
}

TEST_F(GuiThreadTest, PostsReachTheMainWindowInTheGuiThread) {
    fakeFrame frame;
    frameScope registered(&frame);
    std::atomic<int> runs{0};
    std::atomic<int> deaths{0};
    countingRequest::ranInGui = false;
    const char withNul[] = {'a', '\0', 'b'};
    std::thread([&] {
        postRequestToGui(std::make_unique<countingRequest>(runs, deaths));
        postLogLine(gstr(withNul, 3), 5);
    }).join();
    ASSERT_TRUE(spinUntil([&] { return deaths.load() == 1 && frame.lines.size() == 1; }));
    EXPECT_EQ(runs.load(), 1);
    EXPECT_TRUE(countingRequest::ranInGui);
    EXPECT_EQ(frame.lines[0], std::string(withNul, 3));  // the whole line, past its NUL
    EXPECT_EQ(frame.kinds[0], 5);
}

// A flood of log lines that came while the window's thread was busy costs it one take,
// whose lines are the newest a log window can show, in order; a take that never ran (the
// window went first) holds no later line back.
TEST_F(GuiThreadTest, AFloodOfLogLinesReachesTheWindowInOneTake) {
    constexpr int flood = 3 * CLogWindow::largestLineLimit;
    {
        fakeFrame frame;
        frameScope registered(&frame);
        std::thread([] {
            for (int i = 1; i <= flood; ++i) postLogLine(gstr(std::to_string(i).c_str()), i % 14);
        }).join();
        ASSERT_TRUE(spinUntil([&] { return frame.takes > 0; }));
        QCoreApplication::processEvents();
        EXPECT_EQ(frame.takes, 1);
        ASSERT_EQ(frame.lines.size(), size_t(CLogWindow::largestLineLimit));
        for (size_t i = 0; i < frame.lines.size(); ++i) {
            const int number = flood - CLogWindow::largestLineLimit + 1 + static_cast<int>(i);
            ASSERT_EQ(frame.lines[i], std::to_string(number)) << i;
            ASSERT_EQ(frame.kinds[i], number % 14) << i;
        }
        std::thread([] { postLogLine(gstr("unseen"), 0); }).join();
    }
    // The window went before its take ran: the take is dropped, and the next window gets
    // the next line.
    QCoreApplication::processEvents();
    fakeFrame next;
    frameScope registered(&next);
    std::thread([] { postLogLine(gstr("seen"), 2); }).join();
    ASSERT_TRUE(spinUntil([&] { return !next.lines.empty(); }));
    EXPECT_EQ(next.lines, std::vector<std::string>{"seen"});
}

TEST_F(GuiThreadTest, WorkPostedBeforeTheWindowShutsDownIsFreedUnrun) {
    std::atomic<int> runs{0};
    std::atomic<int> deaths{0};
    {
        fakeFrame frame;
        frameScope registered(&frame);
        postRequestToGui(std::make_unique<countingRequest>(runs, deaths));
    }
    ASSERT_TRUE(spinUntil([&] { return deaths.load() == 1; }));
    EXPECT_EQ(runs.load(), 0);
}

TEST(GuiThreadGone, CallsAreAnsweredAsCancelledAndPostsFreed) {
    std::atomic<int> runs{0};
    std::atomic<int> deaths{0};
    {
        gguiThread gui;
        gguiThread::post(makeGuiTask([&, r = std::make_unique<countingRequest>(runs, deaths)] { ++runs; }));
    }  // its undelivered work goes with it
    EXPECT_EQ(deaths.load(), 1);
    EXPECT_EQ(runs.load(), 0);
    EXPECT_EQ(gguiThread::call([](gguiCall&) { return 1; }, nullptr, 9), 9);
    EXPECT_FALSE(gguiThread::post(makeGuiTask([] {})));
}

// Once the display has gone the GUI thread runs no event loop and answers nothing more: the
// dialog a worker waits for goes with the cancelled answer, a later call is answered so at
// once without its body (from either thread), and posted work is freed unrun.
TEST(GuiThreadRefusing, WaitingCallsAreCancelledAndNoneRunsAfterwards) {
    // A refusal that leaves the dialog up fails the test rather than holding it in that loop.
    apptest::dialogWatchdog watchdog;
    gguiThread gui;
    constexpr int cancelled = 7;
    bool shownAtRefusal = false;
    bool bodyReturned = false;
    apptest::boundedWorker<int> asking([&] {
        return gguiThread::call(
            [&](gguiCall& call) {
                QDialog dialog;
                // Refused from the dialog's own loop, as the toolkit's loop finds the display gone.
                QTimer::singleShot(0, &dialog, [&] {
                    shownAtRefusal = dialog.isVisible();
                    gguiThread::refuseFromNow();
                });
                const int answer = call.exec(dialog);
                bodyReturned = true;
                return answer;
            },
            nullptr, cancelled);
    });
    ASSERT_TRUE(spinUntil([&] { return asking.ended() && bodyReturned; })) << "the refused call is still waited for";
    EXPECT_EQ(asking.value(), cancelled);
    EXPECT_TRUE(shownAtRefusal) << "the call was not refused while its dialog showed";
    EXPECT_FALSE(watchdog.fired()) << "the refusal left the dialog up";

    bool ran = false;
    EXPECT_EQ(gguiThread::call([&](gguiCall&) { return ran = true; }, nullptr, cancelled), cancelled);
    // No event runs meanwhile: the worker is answered at once.
    apptest::boundedWorker<int> late(
        [&] { return gguiThread::call([&](gguiCall&) { return ran = true; }, nullptr, cancelled); });
    ASSERT_TRUE(late.waitFor(platform::conditionWait)) << "a call after the refusal waits for the GUI thread";
    EXPECT_EQ(late.value(), cancelled);
    EXPECT_FALSE(ran);
    std::atomic<int> runs{0};
    std::atomic<int> deaths{0};
    EXPECT_FALSE(gguiThread::post(makeGuiTask([&, r = std::make_unique<countingRequest>(runs, deaths)] { ++runs; })));
    EXPECT_EQ(deaths.load(), 1);
    QCoreApplication::processEvents();
    EXPECT_EQ(runs.load(), 0);
}

}  // namespace
