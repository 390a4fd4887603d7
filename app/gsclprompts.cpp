#include "app/gsclprompts.h"

#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include "app/controls/guitext.h"
#include "app/gguithread.h"
#include "app/gmainframelink.h"
#include "app/gmessagebox.h"
#include "app/gqtguiservices.h"
#include "foundation/gguiowner.h"
#include "foundation/guiservices.h"

namespace {

// The share of the screen's width that the Scl Control dialog takes.
constexpr double controlDialogWidthShare = 0.6;

uint32_t typeOf(gsclMessageKind kind) {
    switch (kind) {
    case gsclMessageKind::information: return gmbOk | gmbIconInformation;
    case gsclMessageKind::error: return gmbOk | gmbIconError;
    case gsclMessageKind::plain: break;
    }
    return gmbOk | gmbNoDefaultIcon;
}

}  // namespace

void gsclMessageBox(const gstr& caption, gsclMessageKind kind, const gstr& text, const std::shared_ptr<gguiOwner>& owner) {
    guiOwnedMessageBox(text, caption, typeOf(kind), owner);
}

int gsclConfirmBox(const gstr& caption, bool yesNo, const gstr& text, const std::shared_ptr<gguiOwner>& owner) {
    const uint32_t type = yesNo ? gmbYesNo : gmbOkCancel;
    const int answer = guiOwnedMessageBox(text, caption, type, owner);
    return answer == (yesNo ? gidYes : gidOk) ? 1 : 0;
}

int gsclInputDialog(const gstr& caption, const gstr& prompt, gstr& value, const std::shared_ptr<gguiOwner>& owner) {
    const QString qcaption = gui::latin1(caption);
    const QString qprompt = gui::latin1(prompt);
    const QString initial = gui::latin1(value);
    // Filled in the GUI thread, read here after the answer: a cancelled wait leaves value.
    auto entered = std::make_shared<QString>();
    const int answer = gguiThread::call(
        [=](gguiCall& call) {
            gsclControlDialog dialog(qcaption, qprompt, initial, mainWindowWidget());
            if (call.exec(dialog) != QDialog::Accepted) return 0;
            *entered = dialog.value();
            return 1;
        },
        owner, 0);
    if (answer) value = fromQString(*entered);
    return answer;
}

gsclControlDialog::gsclControlDialog(const QString& caption, const QString& prompt, const QString& value,
                                     QWidget* parent)
    : QDialog(parent), m_prompt(new QLabel(prompt, this)), m_edit(new QLineEdit(value, this)) {
    setWindowTitle(caption);
    m_prompt->setTextFormat(Qt::PlainText);
    m_prompt->setWordWrap(true);
    auto* ok = new QPushButton(tr("OK"), this);
    auto* cancel = new QPushButton(tr("Cancel"), this);
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    auto* grid = new QGridLayout(this);
    auto* left = new QVBoxLayout;
    left->addWidget(m_prompt);
    left->addWidget(m_edit);
    left->addStretch();
    auto* right = new QVBoxLayout;
    right->addWidget(ok);
    right->addWidget(cancel);
    right->addStretch();
    grid->addLayout(left, 0, 0);
    grid->addLayout(right, 0, 1);
    grid->setColumnStretch(0, 1);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        resize(static_cast<int>(screen->geometry().width() * controlDialogWidthShare), sizeHint().height());
    }
    m_edit->setFocus();
}

QString gsclControlDialog::value() const { return m_edit->text(); }
