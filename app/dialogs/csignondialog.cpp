#include "app/dialogs/csignondialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/dialogs/cpassworddialogs.h"
#include "security/gsignon.h"

CSignOnDialog::CSignOnDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Sign On"));
    name = new QLineEdit(this);
    password = new QLineEdit(this);
    password->setEchoMode(QLineEdit::Password);
    auto* fields = new QFormLayout;
    fields->addRow(QStringLiteral("&Name:"), name);
    fields->addRow(QStringLiteral("&Password:"), password);
    auto* buttons = new QDialogButtonBox(this);
    signOnButton = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::ActionRole);
    QPushButton* cancel = buttons->addButton(QDialogButtonBox::Cancel);
    // Enter is this dialog's own: neither button is a default one.
    signOnButton->setAutoDefault(false);
    cancel->setAutoDefault(false);
    signOnButton->setEnabled(false);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(fields);
    layout->addWidget(buttons);
    connect(name, &QLineEdit::textChanged, this, [this] { textChanged(); });
    connect(password, &QLineEdit::textChanged, this, [this] { textChanged(); });
    connect(signOnButton, &QPushButton::clicked, this, [this] { signOn(); });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    name->setFocus();
}

void CSignOnDialog::textChanged() {
    signOnButton->setEnabled(!name->text().isEmpty() && !password->text().isEmpty());
}

void CSignOnDialog::keyPressEvent(QKeyEvent* event) {
    if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter) {
        QDialog::keyPressEvent(event);
        return;
    }
    if (focusWidget() == name) {
        focusNextChild();
    } else if (signOnButton->isEnabled()) {
        signOn();
    }
}

void CSignOnDialog::signOn() {
    if (signOnLocal(gfieldText(*name), gfieldText(*password)) == 1) accept();
}
