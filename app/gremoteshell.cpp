#include "app/gremoteshell.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>

#include "app/cmainframe.h"
#include "app/controls/guitext.h"
#include "app/geventsounds.h"
#include "app/gguithread.h"
#include "app/gmainframelink.h"
#include "app/gmessagebox.h"
#include "app/gsclprompts.h"
#include "foundation/gguiowner.h"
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

}  // namespace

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
