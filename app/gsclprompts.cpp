#include "app/gsclprompts.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>

#include "app/controls/gdialogunits.h"
#include "app/controls/guitext.h"
#include "app/gguithread.h"
#include "app/gmainframelink.h"
#include "app/gmessagebox.h"
#include "app/gqtguiservices.h"
#include "foundation/gguiowner.h"
#include "foundation/guiservices.h"

namespace {

// The share of the screen's width that the Scl Control dialog takes at most.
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
    if (answer) value = gui::toLatin1(*entered);
    return answer;
}

gsclControlDialog::gsclControlDialog(const QString& caption, const QString& prompt, const QString& value,
                                     QWidget* parent)
    : QDialog(parent), m_prompt(new QLabel(this)), m_edit(new QLineEdit(value, this)) {
    setWindowTitle(caption);
    m_prompt->setTextFormat(Qt::PlainText);
    m_prompt->setWordWrap(true);
    // The standard buttons of a button box, with the icons the style gives them in every
    // other dialog.
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Vertical, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* grid = new QGridLayout(this);
    auto* left = new QVBoxLayout;
    left->addWidget(m_prompt);
    left->addWidget(m_edit);
    left->addStretch();
    auto* right = new QVBoxLayout;
    right->addWidget(buttons);
    right->addStretch();
    grid->addLayout(left, 0, 0);
    grid->addLayout(right, 0, 1);
    grid->setColumnStretch(0, 1);

    // The prompt is measured as it wraps within the room that 60% of the screen leaves
    // beside the buttons, and the dialog takes the prompt's width, never less than the
    // entry's own: a short prompt gets a small dialog, a long one wraps across the room.
    const gdialogUnits units(font());
    const int entryWidth = units.x(entryWidthUnits);
    int room = entryWidth;
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QMargins margins = grid->contentsMargins();
        const int besideText =
            margins.left() + grid->horizontalSpacing() + buttons->sizeHint().width() + margins.right();
        room = std::max(entryWidth, static_cast<int>(screen->geometry().width() * controlDialogWidthShare) - besideText);
    }
    // A run with no place to break (a path without separators) breaks anywhere within the room.
    const QString shown = gbreakLongRuns(prompt, m_prompt->fontMetrics(), room);
    m_prompt->setText(shown);
    const int measured = m_prompt->fontMetrics()
                             .boundingRect(QRect(0, 0, room, QWIDGETSIZE_MAX), Qt::TextWordWrap | Qt::TextExpandTabs, shown)
                             .width();
    m_prompt->setMinimumWidth(std::clamp(measured, entryWidth, room));
    const int width = grid->totalMinimumSize().width();
    resize(width, grid->hasHeightForWidth() ? grid->totalHeightForWidth(width) : sizeHint().height());
    m_edit->setFocus();
}

QString gsclControlDialog::value() const { return m_edit->text(); }

void gsclControlDialog::accept() {
    // The control waits on: it gets the text once the text can be handed over as typed.
    if (gui::refusedOutsideLatin1({m_edit})) return;
    QDialog::accept();
}
