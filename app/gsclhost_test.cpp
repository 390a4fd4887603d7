// A control that talks to the operator through the application's prompts: the input
// dialog, the question boxes and the message boxes with their icons.
#include "app/gsclhost.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <vector>

#include "app/controls/gdialogunits.h"
#include "app/controls/gwindowplacement.h"
#include "app/dialogs/apptestsupport.h"
#include "app/gguithread.h"
#include "app/gscripterrordialog.h"
#include "app/gsclprompts.h"
#include "foundation/gservices.h"
#include "scl/gcodetable.h"
#include "scl/sclthreadtask.h"

namespace {

// Answers each prompt as it shows: enters "Ann" in the input dialog, says Yes to a
// question, and records every box's text, icon and buttons.
class operatorAtTheScreen {
public:
    struct shownBox {
        QString text;
        QMessageBox::Icon icon;
        QMessageBox::StandardButtons buttons;
    };

    operatorAtTheScreen() {
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (!w->isVisible()) continue;
                if (auto* input = dynamic_cast<gsclControlDialog*>(w)) {
                    inputs.push_back(input->edit()->text());
                    input->edit()->setText("Ann");
                    input->accept();
                } else if (auto* box = qobject_cast<QMessageBox*>(w)) {
                    boxes.push_back({box->text(), box->icon(), box->standardButtons()});
                    QAbstractButton* yes = box->button(QMessageBox::Yes);
                    (yes ? yes : box->button(QMessageBox::Ok))->click();
                }
            }
        });
        m_timer.start(5);
    }

    std::vector<QString> inputs;   // the entry's initial text of each input dialog
    std::vector<shownBox> boxes;

private:
    QTimer m_timer;
};

TEST(SclHostPrompts, AControlAsksAndShowsThroughTheScreen) {
    apptest::dialogWatchdog watchdog;
    gguiThread gui;
    operatorAtTheScreen user;
    gqtSclInterface screen;
    gservicesScope<gsclServices> scl({.ui = &screen});
    sclThreadTask::resetRunState();
    gcodeTable program("GREET");
    program.setText("N$ = \"?\"\nPROMPT \"Name?\"\nINPUT N$\nASK\nPRINT N$\nINFO \"i\"\nERRMSG \"e\"");
    gprogramReference reference(&program);
    ASSERT_TRUE(sclThreadTask::start(new sclEventTask(reference, 0)));
    ASSERT_TRUE(apptest::spinUntil([&] { return user.boxes.size() == 4; }));
    EXPECT_TRUE(sclThreadTask::waitForNoneRunning(gtimeout(5000)));

    ASSERT_EQ(user.inputs.size(), 1u);
    EXPECT_EQ(user.inputs[0], "?");
    EXPECT_EQ(user.boxes[0].buttons, QMessageBox::Yes | QMessageBox::No);
    const struct {
        const char* text;
        QMessageBox::Icon icon;
    } shown[] = {{"Ann", QMessageBox::NoIcon}, {"i", QMessageBox::Information}, {"e", QMessageBox::Critical}};
    for (size_t i = 0; i < std::size(shown); ++i) {
        EXPECT_EQ(user.boxes[i + 1].text, shown[i].text);
        EXPECT_EQ(user.boxes[i + 1].icon, shown[i].icon) << shown[i].text;
        EXPECT_EQ(user.boxes[i + 1].buttons, QMessageBox::Ok) << shown[i].text;
    }
    sclThreadTask::stopAll(0);
    EXPECT_FALSE(watchdog.fired());
}

// Keeps the last answer a control's question or input got.
class answerRecorder : public gqtSclInterface {
public:
    int confirm(const gstr& caption, bool yesNo, const gstr& text) override {
        return keep(gqtSclInterface::confirm(caption, yesNo, text));
    }
    int input(const gstr& caption, const gstr& prompt, gstr& value) override {
        return keep(gqtSclInterface::input(caption, prompt, value));
    }
    std::atomic<int> lastAnswer{-1};

private:
    int keep(int answer) {
        lastAnswer = answer;
        return answer;
    }
};

bool aPromptShows() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (!w->isVisible()) continue;
        if (dynamic_cast<gsclControlDialog*>(w) || dynamic_cast<gscriptErrorDialog*>(w)) return true;
        if (qobject_cast<QMessageBox*>(w)) return true;
    }
    return false;
}

// A station closes while a control waits for the operator: in an input, a question, a
// message or the report of its error. The close stops the controls from the GUI thread,
// inside the prompt's own loop, and waits for them there as a kill does: nothing may wait
// for the GUI thread to answer the prompt. The prompt goes, answered as cancelled, and the
// control ends at once, far within the controls' stop time (the fault waits all of it and
// then hangs on the kill).
TEST(SclHostPrompts, StoppingTheControlsTakesAnOpenPromptAway) {
    apptest::dialogWatchdog watchdog;
    gguiThread gui;
    answerRecorder screen;
    gservicesScope<gsclServices> scl({.ui = &screen});
    const struct {
        const char* text;
        bool answers;  // an input or a question, whose answer the control gets
    } programs[] = {{"INPUT N$", true}, {"ASK", true}, {"PRINT \"Pump\"", false}, {"N = 1 +", false}};
    for (const auto& [text, answers] : programs) {
        SCOPED_TRACE(text);
        screen.lastAnswer = -1;
        sclThreadTask::resetRunState();
        gcodeTable program("SETPOINT");
        program.setText(text);
        gprogramReference reference(&program);
        ASSERT_TRUE(sclThreadTask::start(new sclEventTask(reference, 0)));

        bool closed = false;
        bool ended = false;
        qint64 tookMs = 0;
        QTimer closer;
        QObject::connect(&closer, &QTimer::timeout, [&] {
            if (closed || !aPromptShows()) return;
            closed = true;
            QElapsedTimer clock;
            clock.start();
            ended = sclThreadTask::stopAll();
            tookMs = clock.elapsed();
            if (ended) return;
            // The prompt outlived the stop: closed here, so that the test goes on.
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible()) d->reject();
            }
        });
        closer.start(5);
        ASSERT_TRUE(apptest::spinUntil([&] { return closed; }));
        EXPECT_TRUE(ended);
        EXPECT_LT(tookMs, sclThreadTask::stopWaitMs / 2);
        if (answers) {
            EXPECT_EQ(screen.lastAnswer.load(), 0);
        }
        EXPECT_TRUE(apptest::spinUntil([] { return !aPromptShows(); }));
        EXPECT_TRUE(apptest::spinUntil([] { return sclThreadTask::runningCount() == 0; }));
    }
    EXPECT_FALSE(watchdog.fired());
}

// The input dialog is as wide as its prompt: a long prompt wraps above the entry within 60 %
// of the screen, a run with no place to break (a path without separators) breaks within it
// too, a one-line prompt keeps the dialog to its own width, and without a prompt the entry
// keeps a useful width. The entry follows the prompt at once and takes its width, and the
// buttons stay at the right, with the icons that the style gives a dialog's buttons. Shown as
// the program shows it: over its main window, placed by the program's window placer.
TEST(SclHostPrompts, TheInputDialogIsAsWideAsItsPromptWithinThreeFifthsOfTheScreen) {
    const apptest::buttonIconsStyle icons;
    const int screenWidth = QGuiApplication::primaryScreen()->geometry().width();
    const int entryWidth = gdialogUnits(QApplication::font()).x(gsclControlDialog::entryWidthUnits);
    QWidget mainWindow;
    mainWindow.resize(screenWidth * 3 / 4, 400);
    mainWindow.show();
    gwindowPlacer placer(&mainWindow);
    qApp->installEventFilter(&placer);
    struct row {
        QString prompt;
        bool wraps;
    };
    const row rows[] = {
        {QString("Enter the setting for the pump station. ").repeated(12), true},
        {QString("/data/") + QString("pumpstation").repeated(40) + QString(".csv"), true},
        {QString("Name of the new pump station, as the operators will see it:"), false},
        {QString(), false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.prompt.size());
        gsclControlDialog dialog("Setting", r.prompt, "7", &mainWindow);
        dialog.show();
        ASSERT_TRUE(apptest::spinUntil([&] { return dialog.isVisible(); }));
        QCoreApplication::processEvents();
        QLineEdit* edit = dialog.edit();
        QLabel* label = dialog.findChild<QLabel*>();
        ASSERT_NE(label, nullptr);
        const QFontMetrics metrics = label->fontMetrics();
        const int promptWidth = metrics.horizontalAdvance(r.prompt);
        EXPECT_LE(dialog.width(), screenWidth * 0.6 + 2);
        EXPECT_GE(edit->width(), entryWidth);
        EXPECT_EQ(edit->width(), label->width());
        if (r.wraps) {
            EXPECT_GE(dialog.width(), screenWidth * 0.5) << "a long prompt takes the room it has";
            // Every line of it shown: as many as its width needs at the label's width, at least.
            const int lines = (promptWidth + label->width() - 1) / label->width();
            EXPECT_GE(label->height(), lines * metrics.lineSpacing()) << "the prompt is cut";
            EXPECT_GE(label->height(), label->heightForWidth(label->width()));
        } else {
            // One line, and no wider than the prompt or the entry asks.
            EXPECT_LT(label->height(), 2 * metrics.height());
            EXPECT_LE(label->width(), std::max(promptWidth, entryWidth) + 2);
        }
        const auto buttons = dialog.findChildren<QPushButton*>();
        EXPECT_EQ(buttons.size(), 2);
        for (QPushButton* button : buttons) {
            EXPECT_GE(button->mapTo(&dialog, QPoint(0, 0)).x(), edit->geometry().right()) << button->text().toStdString();
            EXPECT_FALSE(button->icon().isNull()) << button->text().toStdString();
        }
        if (!r.prompt.isEmpty()) {
            // Below the prompt, and no line's gap between them.
            EXPECT_GE(edit->geometry().top(), label->geometry().bottom());
            EXPECT_LT(edit->geometry().top() - label->geometry().bottom(), metrics.lineSpacing());
        }
        dialog.reject();
    }
    qApp->removeEventFilter(&placer);
}

}  // namespace
