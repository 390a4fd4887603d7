// A dialog that waits for its work item while the executor, ahead of that item, waits for a
// message box in the GUI thread: the box shows and is answered, then the dialog's item runs.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "app/controls/cnumberedit.h"
#include "app/dialogs/climitsdialog.h"
#include "app/gguithread.h"
#include "app/gqtguiservices.h"
#include "foundation/gfoundationservices.h"
#include "foundation/guiservices.h"
#include "registers/ganalogsupplement.h"
#include "registers/registertestsupport.h"

namespace {

// Two threads that wait for each other forever cannot be failed from either of them: after
// the limit the whole test program stops with the message.
class hangAlarm {
public:
    explicit hangAlarm(const char* what) : m_what(what), m_thread([this] { watch(); }) {}
    ~hangAlarm() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_done = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }

private:
    void watch() {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_changed.wait_for(lock, std::chrono::seconds(30), [this] { return m_done; })) {
            std::fprintf(stderr, "%s: still waiting after 30 s\n", m_what);
            std::abort();
        }
    }

    const char* m_what;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_done = false;
    std::thread m_thread;
};

class WaitingDialogTest : public regtest::RegisterTest {
protected:
    gguiThread gui;
    gqtGuiServices services;
    gservicesScope<gfoundationServices> installed{{.gui = &services}};
};

TEST_F(WaitingDialogTest, AMessageBoxFromTheExecutorShowsWhileADialogWaits) {
    gregister* reg = define("ANALOG_REG", "FLOW", {"SET_LIMITS YES", "MAXIMUM 20"});
    ASSERT_NE(reg, nullptr);
    auto* flow = static_cast<ganalogSupplement*>(reg->getSupplement());
    CLimitsDialog dialog(reg, nullptr);

    // Answers the box once it shows; only the GUI thread can show it.
    QString shown;
    QTimer answerer;
    QObject::connect(&answerer, &QTimer::timeout, [&shown] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(w);
            if (!box || !box->isVisible()) continue;
            shown = box->text();
            box->button(QMessageBox::Ok)->click();
        }
    });
    answerer.start(5);

    int answer = 0;
    gworkQueue::instance().post(
        new regtest::RunOnExecutor([&answer] { answer = guiMessageBox(gstr("Pump 2 tripped"), gmbOk); }));
    dialog.high->selectAll();
    dialog.high->insert(QStringLiteral("30"));
    {
        hangAlarm alarm("the dialog's apply and the executor's message box");
        dialog.pressApply();
    }
    EXPECT_EQ(shown, "Pump 2 tripped");
    EXPECT_EQ(answer, gidOk);
    EXPECT_EQ(flow->getHighLimit(), 30);
}

}  // namespace
