#include "app/gremoteshell.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPointer>
#include <map>

#include "app/cmainframe.h"
#include "app/cscriptdialog.h"
#include "app/controls/guitext.h"
#include "app/geventsounds.h"
#include "app/gguithread.h"
#include "app/gmainframelink.h"
#include "app/gmessagebox.h"
#include "app/gsclprompts.h"
#include "foundation/gguiowner.h"
#include "foundation/gmemorystream.h"
#include "screens/gscreen.h"
#include "security/guserrecord.h"

namespace {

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
    int32_t buttonPressed(uint32_t button, std::vector<uint8_t> values) override {
        if (!gremoteDialogs::answer(*m_connection, m_generation, m_handle, button, values, m_values)) return endedByLoss;
        return wait;
    }
    void cancel() override { gremoteDialogs::answer(*m_connection, m_generation, m_handle, 0, {}, 0); }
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
    static std::map<std::pair<const gremoteConnection*, int32_t>, QPointer<CScriptDialog>> windows;
    return windows;
}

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
        auto driver = std::make_shared<remoteDialogDriver>(connection, generation, handle, mirror->values.size());
        auto* window = new CScriptDialog(std::move(mirror), *driver, mainWindowWidget());
        QObject::connect(window, &QObject::destroyed, [driver] {});
        QObject::connect(window, &QDialog::finished, window, &QObject::deleteLater);
        const std::pair<const gremoteConnection*, int32_t> key{connection.get(), handle};
        remoteWindows()[key] = window;
        QObject::connect(window, &QObject::destroyed, [key] { remoteWindows().erase(key); });
        window->setWindowModality(Qt::ApplicationModal);
        const bool built = window->build();
        window->show();
        if (!built) {
            driver->cancel();
            window->endFromOwner();
        }
    }));
    if (!posted) gremoteDialogs::answer(*connection, generation, handle, 0, {}, 0);
}

void gappRemoteShell::updateDialog(gremoteConnection& connection, int32_t handle, std::vector<uint8_t> update) {
    const std::pair<const gremoteConnection*, int32_t> key{&connection, handle};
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

int gappRemoteShell::askCredentials(gremoteConnection& c, int32_t) {
    gstr captionText;
    captionText.assignFrom(c.stationName);
    captionText.append(" - Authentication");
    const QString caption = gui::latin1(captionText);
    for (;;) {
        auto entered = std::make_shared<std::pair<QString, QString>>();
        const int ok = gguiThread::call(
            [caption, entered](gguiCall& call) {
                gcredentialsDialog dialog(caption, entered->first, mainWindowWidget());
                if (call.exec(dialog) != QDialog::Accepted) return 0;
                *entered = {dialog.name(), dialog.password()};
                return 1;
            },
            c.guiOwner, 0);
        if (!ok) return 0;
        // The exchange runs in the connection's thread, on its stream; a refusal is warned
        // of there and the dialog comes again.
        if (c.signOnAtConnect(fromQString(entered->first), fromQString(entered->second))) return 1;
    }
}

void gappRemoteShell::showStation(const std::shared_ptr<gremoteConnection>& connection) {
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

void gappRemoteShell::closeScreenWindows(gremoteConnection& c) {
    // Waits for the GUI thread: the screens go once this returns.
    gremoteConnection* connection = &c;
    gguiThread::call(
        [connection](gguiCall&) {
            auto* frame = dynamic_cast<CMainFrame*>(getMainFrameReceiver());
            if (!frame) return 0;
            forEachScreen(*connection, [&](gscreen& screen) {
                if (gscreenWindow* window = screen.windowRef().window()) frame->closeScreenWindow(window);
            });
            return 1;
        },
        c.guiOwner, 0);
}

void gappRemoteShell::postSignOnResult(int accepted) { gpostToMainFrame(accepted); }

void gappRemoteShell::messageBox(const gstr& caption, int kind, const gstr& text, const std::shared_ptr<gguiOwner>& owner) {
    gsclMessageBox(caption, static_cast<gsclMessageKind>(kind), text, owner);
}

int gappRemoteShell::confirmBox(const gstr& caption, bool yesNo, const gstr& text, const std::shared_ptr<gguiOwner>& owner) {
    return gsclConfirmBox(caption, yesNo, text, owner);
}

int gappRemoteShell::inputBox(const gstr& caption, const gstr& text, gstr& value, const std::shared_ptr<gguiOwner>& owner) {
    return gsclInputDialog(caption, text, value, owner);
}

gcredentialsDialog::gcredentialsDialog(const QString& caption, const QString& name, QWidget* parent)
    : QDialog(parent), m_name(new QLineEdit(name, this)), m_password(new QLineEdit(this)) {
    setWindowTitle(caption);
    m_password->setEchoMode(QLineEdit::Password);
    auto* form = new QFormLayout(this);
    form->addRow(tr("&Name:"), m_name);
    form->addRow(tr("&Password:"), m_password);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    form->addRow(buttons);
    (name.isEmpty() ? m_name : m_password)->setFocus();
}

QString gcredentialsDialog::name() const { return m_name->text(); }
QString gcredentialsDialog::password() const { return m_password->text(); }
