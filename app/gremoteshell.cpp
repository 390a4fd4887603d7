/*
 * Carries requests from connection threads over to the GUI thread and brings the operator's
 * answers back. Dialog, sound and screen requests are posted as tasks and the caller goes on at
 * once; closing a station's windows and asking for credentials make the caller wait. Remote
 * dialogs are found again through a map keyed by connection and handle, so later updates and ends
 * reach the right window. Tasks that may run after a connection has changed compare the generation
 * number noted when they were made. Credentials pass through a small locked exchange, which lets
 * the attempts run in the waiting thread while the dialog stays responsive.
 */
#include "app/gremoteshell.h"

#include <QPointer>
#include <condition_variable>
#include <map>
#include <mutex>

#include "app/cmainframe.h"
#include "app/cscreenbar.h"
#include "app/cscriptdialog.h"
#include "app/controls/guitext.h"
#include "app/dialogs/cauthenticationdialog.h"
#include "app/geventsounds.h"
#include "app/gguithread.h"
#include "app/gmainframelink.h"
#include "app/gsclprompts.h"
#include "app/screenwindows/gclosestationwindows.h"
#include "foundation/gguiowner.h"
#include "foundation/gmemorystream.h"
#include "screens/gscreen.h"
#include "security/guserrecord.h"

namespace {

// The return after the switch serves loseConnection and also a value that the switch does not
// name.
gsoundEvent eventOf(gremoteClientShell::sound which) {
    switch (which) {
    case gremoteClientShell::sound::connect: return gsoundEvent::connect;
    case gremoteClientShell::sound::disconnect: return gsoundEvent::disconnect;
    case gremoteClientShell::sound::loseConnection: break;
    }
    return gsoundEvent::loseConnection;
}

template <class Visit>
void forEachScreen(gremoteConnection& c, Visit visit) {
    jhashIterator it(&c.screenTable);
    gscreen* screen = nullptr;
    while (it.get(screen)) visit(*screen);
}

// A remote station's dialog shown here: presses and cancels go back on the connection it
// came on, while that connection is the same.
class remoteDialogDriver final : public gscriptDialogDriver {
public:
    remoteDialogDriver(std::shared_ptr<gremoteConnection> c, int32_t generation, int32_t handle, size_t values)
        : m_connection(std::move(c)), m_generation(generation), m_handle(handle), m_values(values) {}
    // A press that could be sent leaves the window waiting for the station's reply; one that could
    // not returns -1, so the dialog ends as lost. m_values, the number of values the dialog
    // arrived with, goes along with the entered ones.
    int32_t buttonPressed(uint32_t button, std::vector<uint8_t> values) override {
        if (!gremoteDialog::answer(*m_connection, m_generation, m_handle, button, values, m_values)) return endedByLoss;
        return wait;
    }
    // Button 0 with no values stands for a cancel; real buttons count from 1.
    void cancel() override { gremoteDialog::answer(*m_connection, m_generation, m_handle, 0, {}, 0); }
    // All three conditions are needed: a connection that dropped and came up again is connected
    // and running, but its generation differs, and the old dialog's handle means nothing to it.
    bool keepOpen() override {
        return m_connection->state() == gremoteConnection::connected &&
               m_connection->connectionGeneration.load() == m_generation && m_connection->runningFlag.load() != 0;
    }

private:
    static constexpr int32_t endedByLoss = -1;
    std::shared_ptr<gremoteConnection> m_connection;
    int32_t m_generation;
    int32_t m_handle;
    size_t m_values;
};

// The windows of remote dialogs by connection and handle; GUI thread only.
std::map<std::pair<const gremoteConnection*, int32_t>, QPointer<CScriptDialog>>& remoteWindows() {
    // The connection pointer serves as a key for comparison and is not dereferenced through the
    // map, so a lookup is harmless after the connection has gone.
    static std::map<std::pair<const gremoteConnection*, int32_t>, QPointer<CScriptDialog>> windows;
    return windows;
}

// What the authentication dialog (GUI thread) and the waiting thread hand each other: the
// attempts, and the end.
class credentialsExchange {
public:
    // An attempt not yet taken is overwritten, so the waiting thread gets the latest name and
    // password.
    void offer(gstr name, gstr password) {
        {
            std::lock_guard<std::mutex> hold(m_mutex);
            m_name = std::move(name);
            m_password = std::move(password);
            m_offered = true;
        }
        m_changed.notify_all();
    }
    // The end is final, since nothing resets m_ended. Calling it again changes nothing, which
    // matters because a closing dialog reports both finished and destroyed.
    void end() {
        {
            std::lock_guard<std::mutex> hold(m_mutex);
            m_ended = true;
        }
        m_changed.notify_all();
    }
    // Waits for the next attempt (true) or the end (false).
    bool next(gstr& name, gstr& password) {
        std::unique_lock<std::mutex> hold(m_mutex);
        // The predicate also catches an offer or end made before the wait began, whose
        // notification would otherwise be missed.
        m_changed.wait(hold, [this] { return m_offered || m_ended; });
        // The end wins over a pending offer: if the operator offers an attempt and cancels before
        // it is taken, it is dropped.
        if (m_ended) return false;
        // Cleared under the lock so that one offer gives one attempt; the next call waits again.
        m_offered = false;
        name = std::move(m_name);
        password = std::move(m_password);
        return true;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_offered = false;
    bool m_ended = false;
    gstr m_name;
    gstr m_password;
};

}  // namespace

void gappRemoteShell::showDialog(const std::shared_ptr<gremoteConnection>& connection, int32_t generation,
                                 int32_t handle, const gstr& caption, std::vector<uint8_t> dialog) {
    auto title = std::make_shared<gstr>();
    title->assignFrom(caption);
    const bool posted = gguiThread::post(makeGuiTask([connection, generation, handle, title, bytes = std::move(dialog)]() mutable {
        auto mirror = std::make_unique<sclDialogMirror>();
        gmemoryStream in(std::move(bytes));
        mirror->receiveDialog(in);
        mirror->title = std::move(*title);
        // The number of values has to be read here, before the mirror is moved into the window on
        // the next statement.
        auto driver = std::make_shared<remoteDialogDriver>(connection, generation, handle, mirror->values.size());
        auto* window = new CScriptDialog(std::move(mirror), *driver, mainWindowWidget());
        // The window holds the driver by reference. This empty handler owns a share of it, which
        // keeps the driver alive until the window is destroyed.
        QObject::connect(window, &QObject::destroyed, [driver] {});
        QObject::connect(window, &QDialog::finished, window, &QObject::deleteLater);
        const std::pair<const gremoteConnection*, int32_t> key{connection.get(), handle};
        remoteWindows()[key] = window;
        // Finishing leads to deleteLater and then to this handler, so the map entry goes with its
        // window.
        QObject::connect(window, &QObject::destroyed, [key] { remoteWindows().erase(key); });
        window->setWindowModality(Qt::ApplicationModal);
        const bool built = window->build();
        window->show();
        // A dialog that could not be built is still answered, as a cancel, before its window is
        // closed.
        if (!built) {
            driver->cancel();
            window->endFromOwner();
        }
    }));
    // With no task posted there will be no window to answer, so the cancel is sent from the
    // calling thread.
    if (!posted) gremoteDialog::answer(*connection, generation, handle, 0, {}, 0);
}

void gappRemoteShell::updateDialog(gremoteConnection& connection, int32_t handle, std::vector<uint8_t> update) {
    const std::pair<const gremoteConnection*, int32_t> key{&connection, handle};
    // The task takes the address as a key and not the connection itself. An update whose window
    // has already gone finds no entry and is dropped.
    gguiThread::post(makeGuiTask([key, bytes = std::move(update)]() mutable {
        auto it = remoteWindows().find(key);
        if (it == remoteWindows().end() || !it->second) return;
        gmemoryStream in(std::move(bytes));
        it->second->refresh(in);
    }));
}

void gappRemoteShell::endDialog(gremoteConnection& connection, int32_t handle) {
    const std::pair<const gremoteConnection*, int32_t> key{&connection, handle};
    gguiThread::post(makeGuiTask([key] {
        auto it = remoteWindows().find(key);
        if (it != remoteWindows().end() && it->second) it->second->endFromOwner();
    }));
}

void gappRemoteShell::playSound(sound which, bool allowDefault) {
    const gsoundEvent event = eventOf(which);
    gguiThread::post(makeGuiTask([event, allowDefault] {
        if (geventSounds* sounds = geventSounds::instance()) sounds->play(event, allowDefault);
    }));
}

int gappRemoteShell::askCredentials(gremoteConnection& c, int32_t addressIndex) {
    QString computer;
    {
        // The lock covers just the copying of the name. It is released before the dialog is shown,
        // so it is not held while the operator types.
        std::lock_guard<std::recursive_mutex> hold(c.mutex);
        // An index outside the list leaves the computer name empty: with one name, 0 picks it,
        // while -1 and 1 do not.
        if (addressIndex >= 0 && addressIndex < static_cast<int32_t>(c.computerNames.size()))
            computer = gui::fromComputerName(c.computerNames[static_cast<size_t>(addressIndex)]);
    }
    // The exchange runs in the connection's thread, on its stream; a refusal is warned of
    // there and the dialog stays for another attempt.
    return gaskCredentials(
        gui::stationName(c.stationName), computer,
        [&c](const gstr& name, const gstr& password) { return c.signOnAtConnect(name, password); }, c.guiOwner);
}

void gappRemoteShell::showStation(const std::shared_ptr<gremoteConnection>& connection) {
    // Noted now and compared when the task runs: if the connection has been renewed in between,
    // this request no longer opens screens.
    const int32_t generation = connection->connectionGeneration.load();
    postToMainFrame(makeMainFrameTask([connection, generation](gmainFrameReceiver&) {
        if (connection->connectionGeneration.load() != generation) return;
        gscreenShell* shell = gscreenServices::installed().shell;
        if (!shell) return;
        forEachScreen(*connection, [&](gscreen& screen) {
            if (screen.showFlag == 1) shell->openInMdi(screen);
        });
    }));
}

bool gappRemoteShell::closeScreenWindows(gremoteConnection& c) {
    // Waits for the GUI thread: the screens go once this answers true. The windows close
    // by themselves, so they do after the main window has shut down too (the program's end
    // closes the connections after it).
    constexpr int closed = 1, notRun = 0;
    gremoteConnection* connection = &c;
    // The call waits, so the bare pointer stays valid for the task. A task that ran gives 1, which
    // equals closed; one that did not gives the fallback 0, and the method answers false.
    return gguiThread::call(
               [connection](gguiCall&) {
                   gcloseStationWindows(*connection);
                   // Nor may the screen bar's list keep them.
                   if (auto* frame = dynamic_cast<CMainFrame*>(getMainFrameReceiver()))
                       frame->screenBar()->chooser()->forgetStation(connection);
                   return closed;
               },
               c.guiOwner, notRun) == closed;
}

void gappRemoteShell::postSignOnResult(int accepted) { gpostToMainFrame(accepted); }

void gappRemoteShell::messageBox(const gstr& caption, int kind, const gstr& text, const std::shared_ptr<gguiOwner>& owner) {
    // kind must already hold a gsclMessageKind value, as the cast converts it without a check.
    gsclMessageBox(caption, static_cast<gsclMessageKind>(kind), text, owner);
}

int gappRemoteShell::confirmBox(const gstr& caption, bool yesNo, const gstr& text, const std::shared_ptr<gguiOwner>& owner) {
    return gsclConfirmBox(caption, yesNo, text, owner);
}

int gappRemoteShell::inputBox(const gstr& caption, const gstr& text, gstr& value, const std::shared_ptr<gguiOwner>& owner) {
    return gsclInputDialog(caption, text, value, owner);
}

// Must not be called in the GUI thread: the caller blocks in next, while the dialog needs that
// thread to serve its events. The exchange and the window pointer are shared, so tasks and
// handlers that outlive this call still find them.
int gaskCredentials(const QString& stationName, const QString& computerName,
                    const std::function<int(const gstr&, const gstr&)>& attempt,
                    const std::shared_ptr<gguiOwner>& owner) {
    auto exchange = std::make_shared<credentialsExchange>();
    // The dialog; only the GUI thread touches the pointer.
    auto window = std::make_shared<QPointer<CAuthenticationDialog>>();
    const bool posted = gguiThread::post(makeGuiTask([=] {
        auto* dialog = new CAuthenticationDialog(stationName, computerName, mainWindowWidget());
        // Deletion on close sets the QPointer to null, and later tasks for the dialog then do
        // nothing.
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setWindowModality(Qt::ApplicationModal);
        dialog->onAttempt = [exchange](const QString& name, const QString& password) {
            exchange->offer(gui::toLatin1(name), gui::toLatin1(password));
        };
        // Ended by a button, or gone with the main window.
        QObject::connect(dialog, &QDialog::finished, [exchange] { exchange->end(); });
        QObject::connect(dialog, &QObject::destroyed, [exchange] { exchange->end(); });
        *window = dialog;
        dialog->show();
    }));
    if (!posted) return 0;
    // A cancelled owner wakes the waiting thread through the same end as a closed dialog. Hook 0
    // means that none was set.
    const gguiOwner::hookId hook = owner ? owner->onCancel([exchange] { exchange->end(); }) : 0;
    // act is a plain function pointer, so the lambdas passed in may capture nothing; what they
    // need must come from the dialog.
    const auto toDialog = [window](void (*act)(CAuthenticationDialog&)) {
        gguiThread::post(makeGuiTask([window, act] {
            if (*window) act(**window);
        }));
    };
    const auto leave = [&] {
        if (owner && hook) owner->removeHook(hook);
    };
    int accepted = 0;
    try {
        gstr name;
        gstr password;
        while (exchange->next(name, password)) {
            // Runs without the exchange's lock, so the dialog can still be cancelled meanwhile. An
            // accepted attempt stands even then, because the loop ends before the exchange is
            // asked again; after a refusal, next reports the end.
            accepted = attempt(name, password);
            if (accepted) break;
            toDialog([](CAuthenticationDialog& d) { d.attemptRefused(); });
        }
    } catch (...) {
        // The dialog is closed and the hook removed before the exception goes on, since the code
        // after the loop is not reached.
        toDialog([](CAuthenticationDialog& d) { d.done(CAuthenticationDialog::socketFailed); });
        leave();
        throw;
    }
    if (accepted) {
        // Closing the dialog here makes it call end on the exchange once more, which has no effect
        // as the loop is over.
        toDialog([](CAuthenticationDialog& d) { d.done(CAuthenticationDialog::accepted); });
    } else {
        toDialog([](CAuthenticationDialog& d) { d.done(CAuthenticationDialog::cancelled); });
    }
    leave();
    // Any nonzero result counts as accepted and is returned as 1, so an attempt that gives 2 also
    // yields 1.
    return accepted ? 1 : 0;
}
