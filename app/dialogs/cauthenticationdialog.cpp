/*
 * Asks for a name and a password and hands each attempt to the onAttempt callback. Both a click on
 * OK and Enter lead to attempt, which sets m_waiting and so locks out a second attempt. The owner
 * of the callback then either calls attemptRefused, which unlocks the dialog, or ends it with
 * done.
 */
#include "app/dialogs/cauthenticationdialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/controls/gdialogbuttons.h"
#include "app/controls/guitext.h"

CAuthenticationDialog::CAuthenticationDialog(const QString& stationName, const QString& computerName, QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(QStringLiteral("%1 - Authentication").arg(stationName));
    text = new QLabel(
        QStringLiteral("You must enter your user name and password to connect to the remote computer %1.").arg(computerName),
        this);
    // The computer's name is inserted into this text, and markup in it must show as typed.
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    name = new QLineEdit(this);
    password = new QLineEdit(this);
    password->setEchoMode(QLineEdit::Password);
    auto* fields = new QFormLayout;
    fields->addRow(QStringLiteral("&Name:"), name);
    fields->addRow(QStringLiteral("&Password:"), password);
    auto* buttons = new QDialogButtonBox(this);
    okButton = gaddOwnOkButton(*buttons);
    QPushButton* cancel = buttons->addButton(QDialogButtonBox::Cancel);
    // Enter is the dialog's own (see keyPressEvent): neither button is a default one.
    okButton->setAutoDefault(false);
    cancel->setAutoDefault(false);
    okButton->setEnabled(false);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(text);
    layout->addLayout(fields);
    layout->addWidget(buttons);
    connect(name, &QLineEdit::textChanged, this, &CAuthenticationDialog::updateOk);
    connect(password, &QLineEdit::textChanged, this, &CAuthenticationDialog::updateOk);
    connect(okButton, &QPushButton::clicked, this, &CAuthenticationDialog::attempt);
    // The result cancelled is 2, not zero, so callers must compare with the enum: a plain truth
    // test would take it for success.
    connect(cancel, &QPushButton::clicked, this, [this] { done(cancelled); });
    name->setFocus();
}

void CAuthenticationDialog::updateOk() {
    // Typing during an attempt also comes here, and m_waiting keeps OK disabled then.
    okButton->setEnabled(!m_waiting && !name->text().isEmpty() && !password->text().isEmpty());
}

void CAuthenticationDialog::keyPressEvent(QKeyEvent* event) {
    if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter) {
        QDialog::keyPressEvent(event);
        return;
    }
    if (focusWidget() == name) {
        focusNextChild();
    } else if (okButton->isEnabled()) {
        attempt();
    }
}

void CAuthenticationDialog::attempt() {
    if (m_waiting || !onAttempt || gui::refusedOutsideLatin1({name, password})) return;
    // Set before the callback runs: if that calls attemptRefused at once, the flag is cleared
    // afterwards and not left set.
    m_waiting = true;
    updateOk();
    setCursor(Qt::WaitCursor);
    onAttempt(name->text(), password->text());
}

void CAuthenticationDialog::attemptRefused() {
    m_waiting = false;
    unsetCursor();
    // With the password empty, OK stays disabled until a new one is typed.
    password->clear();
    name->setFocus();
    name->selectAll();
    updateOk();
}
