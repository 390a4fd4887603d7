#include "app/gmessagebox.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <memory>

#include "app/controls/guitext.h"
#include "app/gguithread.h"
#include "foundation/guiservices.h"
#include "resources/stringids.h"

namespace {

constexpr uint32_t buttonBits = 0x0F;
constexpr uint32_t iconBits = 0xF0;

struct buttonAnswer {
    QMessageBox::StandardButton button;
    int answer;
};

constexpr buttonAnswer answers[] = {
    {QMessageBox::Ok, gidOk},         {QMessageBox::Cancel, gidCancel}, {QMessageBox::Abort, gidAbort},
    {QMessageBox::Retry, gidRetry},   {QMessageBox::Ignore, gidIgnore}, {QMessageBox::Yes, gidYes},
    {QMessageBox::No, gidNo},
};

QMessageBox::StandardButtons buttonsOf(uint32_t type) {
    switch (type & buttonBits) {
    case gmbOkCancel: return QMessageBox::Ok | QMessageBox::Cancel;
    case gmbAbortRetryIgnore: return QMessageBox::Abort | QMessageBox::Retry | QMessageBox::Ignore;
    case gmbYesNoCancel: return QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
    case gmbYesNo: return QMessageBox::Yes | QMessageBox::No;
    case gmbRetryCancel: return QMessageBox::Retry | QMessageBox::Cancel;
    default: return QMessageBox::Ok;
    }
}

QMessageBox::Icon iconOf(uint32_t type) {
    switch (type & iconBits) {
    case gmbIconError: return QMessageBox::Critical;
    case gmbIconQuestion: return QMessageBox::Question;
    case gmbIconExclamation: return QMessageBox::Warning;
    case gmbIconInformation: return QMessageBox::Information;
    default: return QMessageBox::NoIcon;
    }
}

}  // namespace

int cancellingAnswer(uint32_t type) {
    switch (type & buttonBits) {
    case gmbOk: return gidOk;
    case gmbAbortRetryIgnore: return gidAbort;
    case gmbYesNo: return gidNo;
    default: return gidCancel;
    }
}

gstr fromQString(const QString& text) {
    const QByteArray bytes = text.toLatin1();
    return gstr(bytes.constData(), static_cast<int32_t>(bytes.size()));
}

uint32_t withDefaultIcon(uint32_t type) {
    if (type & (iconBits | gmbNoDefaultIcon)) return type;
    switch (type & buttonBits) {
    case gmbOk:
    case gmbOkCancel:
    case gmbYesNoCancel: return type | gmbIconExclamation;
    case gmbYesNo: return type | gmbIconQuestion;
    default: return type;
    }
}

QString applicationCaption() { return gui::stringText(stringApplicationName); }

QMessageBox* makeMessageBox(QWidget* owner, const QString& text, const QString& caption, uint32_t type) {
    type = withDefaultIcon(type);
    auto* box = new QMessageBox(iconOf(type), caption, text, buttonsOf(type), owner);
    box->setWindowModality(Qt::ApplicationModal);
    return box;
}

int messageBoxAnswer(const QMessageBox& box, uint32_t type) {
    const QAbstractButton* clicked = box.clickedButton();
    if (clicked) {
        const QMessageBox::StandardButton which = box.standardButton(const_cast<QAbstractButton*>(clicked));
        for (const buttonAnswer& a : answers) {
            if (a.button == which) return a.answer;
        }
    }
    return cancellingAnswer(type);
}

int runMessageBox(gguiCall* call, QWidget* owner, const QString& text, const QString& caption, uint32_t type) {
    std::unique_ptr<QMessageBox> box(makeMessageBox(owner, text, caption, type));
    if (!call) {
        box->exec();
        return messageBoxAnswer(*box, type);
    }
    call->exec(*box);
    if (call->currentState() == gguiCall::state::cancelled) return call->cancelledAnswer();
    return messageBoxAnswer(*box, type);
}
