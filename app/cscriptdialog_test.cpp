#include "app/cscriptdialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <atomic>
#include <mutex>
#include <set>
#include <thread>

#include "app/dialogs/apptestsupport.h"
#include "app/gguithread.h"
#include "foundation/gmemorystream.h"
#include "scl/scl_test_support.h"
#include "scl/scldialogruntime.h"
#include "scl/scldialogunits.h"

namespace {

class recordingDriver : public gscriptDialogDriver {
public:
    int32_t buttonPressed(uint32_t button, std::vector<uint8_t> values) override {
        presses.push_back(button);
        lastValues = std::move(values);
        return answer;
    }
    void cancel() override { ++cancels; }
    bool keepOpen() override { return open; }
    void ended(int32_t code) override { endCode = code; }

    int32_t answer = wait;
    bool open = true;
    int cancels = 0;
    int32_t endCode = 99;
    std::vector<uint32_t> presses;
    std::vector<uint8_t> lastValues;
};

// A program's dialog, built by its statements and shown in a window as this station shows
// its own: the window works on the copy that the program's side sends.
struct shownDialog {
    explicit shownDialog(const std::string& source) : run(source) {
        apptest::measureDialogUnits();
        EXPECT_EQ(run.run(), 1);
        EXPECT_EQ(run.errorNumber(), -1);
        runtime = run.task->takeDialogRuntime();
        runtime->addDefaultButtons();
        gmemoryStream out;
        runtime->transmit(out);
        runtime->transmitState(out);
        out.flush();
        gmemoryStream in(out.bytes());
        auto mirror = std::make_unique<sclDialogMirror>();
        mirror->receiveDialog(in);
        window = std::make_unique<CScriptDialog>(std::move(mirror), driver, nullptr);
        built = window->build();
        window->show();
    }
    // The program's side answers a press that kept the dialog open.
    void refresh() {
        gmemoryStream out;
        runtime->transmitState(out);
        runtime->transmitChanges(out);
        out.flush();
        gmemoryStream in(out.bytes());
        window->refresh(in);
    }
    template <class W>
    W* control(int32_t id) {
        return qobject_cast<W*>(window->control(id));
    }

    testRun run;
    std::unique_ptr<sclDialogRuntime> runtime;
    recordingDriver driver;
    std::unique_ptr<CScriptDialog> window;
    bool built = false;
};

int role(QWidget* w) { return w ? w->property(CScriptDialog::roleProperty).toInt() : -1; }
int roleOf(gscriptControlRole r) { return static_cast<int>(r); }

std::vector<std::string> lines(QListWidget* list) {
    std::vector<std::string> out;
    for (int i = 0; i < list->count(); ++i) out.push_back(list->item(i)->text().toStdString());
    return out;
}

}  // namespace

TEST(scriptDialogWindow, EveryObjectKindMakesItsControls) {
    shownDialog d(
        "I = 2.6\nC% = TRUE%\nG = 2\nL = 3\n"
        "DLGTEXT \"R&D\"\nDLGLINE\nINTEDIT \"Count\", I, \"pcs\", -100000, 5\nPWDEDIT \"Key\" + CHR$(13), P$\n"
        "CHKBOX C%, \"Sav_e\"\nRDGRP G, \"one\", \"two\"\nSLIST \"Pick\", L, \"b\", \"A\", \"c\"\nMENU0 \"Mode\", M, \"x\", \"y\"\n"
        "BUTTON \"Go\"\nBUTTON0 \"Any\"\nCANCELBTN\n");
    ASSERT_TRUE(d.built);
    auto* text = d.control<QLabel>(0);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->text(), "R&D");
    // The program's texts are shown as they stand, never read as markup: the captions too.
    for (QLabel* label : d.window->findChildren<QLabel*>())
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
    EXPECT_EQ(role(d.window->control(256)), roleOf(gscriptControlRole::line));
    auto* count = d.control<QLineEdit>(512);
    ASSERT_NE(count, nullptr);
    EXPECT_EQ(role(count), roleOf(gscriptControlRole::integerEdit));
    EXPECT_EQ(count->text(), "3");   // rounded
    EXPECT_EQ(role(d.window->control(512 + CScriptDialog::arrowsId)), roleOf(gscriptControlRole::arrows));
    auto* key = d.control<QLineEdit>(768);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(key->echoMode(), QLineEdit::Password);
    auto* box = d.control<QCheckBox>(1024);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), "Sa&ve");   // the character before "_" is the mnemonic
    EXPECT_TRUE(box->isChecked());
    auto* two = d.control<QRadioButton>(1280 + 2);
    ASSERT_NE(two, nullptr);
    EXPECT_TRUE(two->isChecked());
    auto* list = d.control<QListWidget>(1536);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(role(list), roleOf(gscriptControlRole::sortedList));
    EXPECT_EQ(lines(list), (std::vector<std::string>{"A", "b", "c"}));   // case ignored
    ASSERT_EQ(list->selectedItems().size(), 1);
    EXPECT_EQ(list->selectedItems().front()->text(), "c");              // entry 3
    auto* menu = d.control<QComboBox>(1792);
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->currentIndex(), -1);
    EXPECT_EQ(role(menu), roleOf(gscriptControlRole::optionalMenu));
    EXPECT_TRUE(d.window->button(1)->isDefault());
    EXPECT_EQ(role(d.window->button(0)), roleOf(gscriptControlRole::cancelButton));
    // The integer edit's arrows step within the range held to -32767..32767.
    count->setText("-40000");
    QTest::keyClick(count, Qt::Key_Up);
    EXPECT_EQ(count->text(), "-32767");
}

// BUTTON buttons wait for every required entry; BUTTON0 never waits. A press sends the
// entered values and the window waits until the program's side refreshes it.
TEST(scriptDialogWindow, ButtonsWaitForRequiredEntries) {
    shownDialog d(
        "STREDIT \"Name\", S$\nCHKBOX C%, \"c\"\nRDGRP0 R, \"r\"\nLIST \"L\", L, \"a\", \"b\"\n"
        "BUTTON \"Go\"\nBUTTON0 \"Any\"\n");
    QPushButton* go = d.window->button(1);
    QPushButton* any = d.window->button(2);
    EXPECT_FALSE(go->isEnabled());
    EXPECT_TRUE(any->isEnabled());
    auto* name = d.control<QLineEdit>(0);
    QTest::keyClicks(name, "ann");
    EXPECT_FALSE(go->isEnabled());
    auto* list = d.control<QListWidget>(3 * 256);
    list->setCurrentRow(1);
    EXPECT_TRUE(go->isEnabled());
    QTest::mouseClick(go, Qt::LeftButton);
    ASSERT_EQ(d.driver.presses, std::vector<uint32_t>{1});
    EXPECT_TRUE(d.window->isWaiting());
    EXPECT_FALSE(d.window->isEnabled());
    // The values, newest object first: the list's entry 2, no radio, unchecked, the text.
    gmemoryStream values(d.driver.lastValues);
    gvalue v;
    v.read(values);
    EXPECT_EQ(v.number.real, 2);
    v.read(values);
    EXPECT_EQ(v.number.real, 0);
    v.read(values);
    EXPECT_EQ(v.kind(), gvalue::kindBoolean);
    v.read(values);
    EXPECT_EQ(v.text, "ann");
    // The program keeps the dialog open with a new entry and its own text, naming the edit.
    sclDialogBinding& text = *d.runtime->bindings.front();
    text.reference.variable->setString(gstr("fixed"));
    int32_t index = -1;
    const gstr added("z");
    d.runtime->findItem(3)->editItems(false, index, &added);
    d.runtime->errorObject = d.runtime->findItem(0);
    d.refresh();
    EXPECT_FALSE(d.window->isWaiting());
    EXPECT_TRUE(d.window->isEnabled());
    EXPECT_EQ(name->text(), "fixed");
    EXPECT_EQ(lines(list), (std::vector<std::string>{"a", "b", "z"}));
    EXPECT_TRUE(name->hasFocus() || QApplication::focusWidget() == nullptr);
    EXPECT_EQ(name->selectedText(), "fixed");
}

// Esc cancels through the cancel operation and reads nothing; without a cancel button
// neither Esc nor Close ends the dialog.
TEST(scriptDialogWindow, EscapeCancelsOnlyWithACancelButton) {
    shownDialog withCancel("STREDIT \"s\", S$\nBUTTON \"Go\"\nCANCELBTN\n");
    QTest::keyClick(withCancel.window.get(), Qt::Key_Escape);
    EXPECT_EQ(withCancel.driver.cancels, 1);
    EXPECT_TRUE(withCancel.driver.presses.empty());
    EXPECT_EQ(withCancel.driver.endCode, 0);
    EXPECT_EQ(withCancel.window->result(), 0);
    EXPECT_FALSE(withCancel.window->isVisible());

    shownDialog without("BUTTON \"Go\"\n");
    QTest::keyClick(without.window.get(), Qt::Key_Escape);
    without.window->close();
    EXPECT_TRUE(without.window->isVisible());
    EXPECT_EQ(without.driver.cancels, 0);
    EXPECT_FALSE(without.window->windowFlags().testFlag(Qt::WindowCloseButtonHint));
}

// Check boxes that follow each other form one group: the arrow keys move within it, round
// from its last box to its first; a list before a check box starts a new group.
TEST(scriptDialogWindow, AdjacentCheckBoxesFormOneGroup) {
    shownDialog d("CHKBOX A%, \"a\"\nCHKBOX B%, \"b\"\nLIST0 \"l\", L, \"x\"\nCHKBOX C%, \"c\"\nCHKBOX D%, \"d\"\n"
                  "BUTTON0 \"Go\"\n");
    d.window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(d.window.get()));
    QCheckBox* boxes[4] = {d.control<QCheckBox>(0), d.control<QCheckBox>(256), d.control<QCheckBox>(3 * 256),
                           d.control<QCheckBox>(4 * 256)};
    for (QCheckBox* box : boxes) ASSERT_NE(box, nullptr);
    struct step {
        int from;
        Qt::Key key;
        int to;
    };
    for (const step& s : {step{0, Qt::Key_Down, 1}, step{1, Qt::Key_Down, 0}, step{1, Qt::Key_Left, 0},
                          step{2, Qt::Key_Up, 3}, step{2, Qt::Key_Right, 3}, step{3, Qt::Key_Down, 2}}) {
        SCOPED_TRACE(std::to_string(s.from) + " -> " + std::to_string(s.to));
        boxes[s.from]->setFocus();
        QTest::keyClick(boxes[s.from], s.key);
        EXPECT_EQ(QApplication::focusWidget(), boxes[s.to]);
    }
    // Every check box stays a tab stop.
    for (QCheckBox* box : boxes) EXPECT_TRUE(box->focusPolicy() & Qt::TabFocus);
}

// A menu's field keeps the object's height; its dropped list has the room of 20 lines of the
// font and 5 pixels, and shows as many whole lines as fit there.
TEST(scriptDialogWindow, MenusDropTheirListInAFixedRoom) {
    std::string source = "MENU \"m\", M";
    for (int i = 1; i <= 40; ++i) source += ", \"entry " + std::to_string(i) + "\"";
    shownDialog d(source + "\nBUTTON0 \"Go\"\n");
    auto* menu = d.control<QComboBox>(0);
    ASSERT_NE(menu, nullptr);
    const sclDialogBounds& bounds = d.window->dialog().findItem(0)->bounds;
    EXPECT_EQ(menu->height(), bounds.bottom - bounds.top);
    menu->showPopup();
    QWidget* dropped = menu->view()->window();
    ASSERT_TRUE(apptest::spinUntil([&] { return dropped->isVisible(); }));
    const int room = CScriptDialog::droppedListHeight();
    const int line = menu->view()->sizeHintForRow(0);
    const int shown = menu->view()->viewport()->height();
    EXPECT_LE(shown, room);
    EXPECT_GT(shown, room - 2 * line);
    menu->hidePopup();
}

TEST(scriptDialogWindow, DoubleClickPressesButtonOne) {
    shownDialog d("LIST0 \"L\", L, \"a\", \"b\"\nBUTTON0 \"Only\"\n");
    auto* list = d.control<QListWidget>(0);
    QListWidgetItem* line = list->item(1);
    list->setCurrentItem(line);
    emit list->itemDoubleClicked(line);
    EXPECT_EQ(d.driver.presses, std::vector<uint32_t>{1});
    EXPECT_TRUE(d.window->isWaiting());
    EXPECT_TRUE(d.window->isVisible());   // waiting, not ended
}

TEST(scriptDialogWindow, AGoneOwnerCancelsWithinTheKeepOpenPeriod) {
    shownDialog d("BUTTON \"Go\"\n");
    d.driver.open = false;
    EXPECT_TRUE(apptest::spinUntil([&] { return d.driver.cancels == 1; }));
    EXPECT_FALSE(d.window->isVisible());
}

TEST(scriptDialogWindow, NumberEditsFilterCharactersAndRefuseBadNumbers) {
    shownDialog d("NUMEDIT \"n\", V\nINTEDIT \"i\", I\nBUTTON0 \"Go\"\n");
    auto* real = d.control<QLineEdit>(0);
    auto* integer = d.control<QLineEdit>(256);
    real->clear();
    integer->clear();
    QTest::keyClicks(real, "1a.5e-2x");
    QTest::keyClicks(integer, "-1.5e");
    EXPECT_EQ(real->text(), "1.5e-2");
    EXPECT_EQ(integer->text(), "-15");
    real->setText("1e");
    QTest::mouseClick(d.window->button(1), Qt::LeftButton);
    EXPECT_TRUE(d.driver.presses.empty());   // the dialog stays open
    EXPECT_EQ(real->selectedText(), "1e");
    real->setText("-2.5");
    QTest::mouseClick(d.window->button(1), Qt::LeftButton);
    EXPECT_EQ(d.driver.presses, std::vector<uint32_t>{1});
}

// The window's size follows the font: the button column stands 22 X/4 after the object
// column, and a larger font makes a larger window.
TEST(scriptDialogWindow, SizeFollowsTheFont) {
    const QFont saved = QApplication::font();
    const int32_t savedWidth = guiCharWidth.load(), savedHeight = guiCharHeight.load();
    int widths[2] = {0, 0};
    int i = 0;
    for (int points : {8, 14}) {
        QFont font = saved;
        font.setPointSize(points);
        QApplication::setFont(font);
        const QFontMetrics metrics(font);
        guiCharWidth = metrics.averageCharWidth() + 1;
        guiCharHeight = metrics.height();
        shownDialog d("STREDIT \"Name\", S$\nBUTTON \"Go\"\n");
        const sclDialogGeometry g = d.window->dialog().geometry();
        EXPECT_EQ(d.window->size(), QSize(g.clientWidth, g.clientHeight));
        EXPECT_EQ(d.window->button(1)->x(), d.window->dialog().contentWidth + sclDialogUnits::x(22));
        EXPECT_EQ(d.window->button(1)->width(), d.window->dialog().buttonWidth);
        widths[i++] = d.window->width();
    }
    QApplication::setFont(saved);
    guiCharWidth = savedWidth;
    guiCharHeight = savedHeight;
    EXPECT_GT(widths[1], widths[0]);
}

namespace {

// A program task whose dialogs show in this station's windows; it notes the threads in
// which its statements run.
class windowTask : public testTask {
public:
    using testTask::testTask;
    int32_t doDialog(sclDialogRuntime& dialog) override {
        return gscriptDialogRun(dialog, [] { return true; });
    }
    int checkAbort(int32_t milliseconds) override {
        {
            std::lock_guard<std::mutex> hold(mutex);
            threads.insert(std::this_thread::get_id());
        }
        return testTask::checkAbort(milliseconds);
    }
    std::mutex mutex;
    std::set<std::thread::id> threads;
};

CScriptDialog* openDialog() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = dynamic_cast<CScriptDialog*>(w); d && d->isVisible()) return d;
    return nullptr;
}

}  // namespace

// The whole way on this station: the window shows in the GUI thread while the program waits
// in its own; its button subroutine runs there, keeps the dialog open once, and lets it end.
TEST(scriptDialogWindow, ButtonSubroutinesRunInTheProgramsThread) {
    apptest::measureDialogUnits();
    gguiThread gui;
    testRun run(
        "STREDIT \"Name\", S$\nBUTTON \"Go\"\nDIALOG R, 100\nEND\n"
        "100 N = N + 1\nIF N = 1 THEN\nR = 0\nS$ = S$ + \"!\"\nENDIF\nRETURN\n");
    run.task = std::make_unique<windowTask>(run.reference);
    auto& task = static_cast<windowTask&>(*run.task);
    std::atomic<bool> done{false};
    std::thread program([&] {
        run.run();
        done = true;
    });
    const std::thread::id programThread = program.get_id();
    CScriptDialog* window = nullptr;
    ASSERT_TRUE(apptest::spinUntil([&] { return (window = openDialog()) != nullptr; }));
    auto* name = qobject_cast<QLineEdit*>(window->control(0));
    QTest::keyClicks(name, "ann");
    QTest::mouseClick(window->button(1), Qt::LeftButton);
    ASSERT_TRUE(apptest::spinUntil([&] { return !window->isWaiting() && name->text() == "ann!"; }));
    QTest::mouseClick(window->button(1), Qt::LeftButton);
    ASSERT_TRUE(apptest::spinUntil([&] { return done.load(); }));
    program.join();
    EXPECT_EQ(run.number("R"), 1);
    EXPECT_EQ(run.number("N"), 2);
    EXPECT_EQ(run.text("S$"), "ann!");
    EXPECT_EQ(task.threads, std::set<std::thread::id>{programThread});
    EXPECT_TRUE(apptest::spinUntil([] { return openDialog() == nullptr; }));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}
