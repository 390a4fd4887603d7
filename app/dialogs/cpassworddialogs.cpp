#include "app/dialogs/cpassworddialogs.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <utility>

#include "app/controls/guitext.h"
#include "app/dialogs/cusersdialog.h"
#include "foundation/gthread.h"
#include "foundation/guiservices.h"
#include "resources/stringids.h"
#include "security/guserdatabase.h"
#include "security/guserentry.h"
#include "security/guserrecord.h"
#include "security/gsignon.h"
#include "security/gsignonsession.h"

CPasswordFormDialog::CPasswordFormDialog(const QString& caption, QWidget* parent) : QDialog(parent) {
    setWindowTitle(caption);
    auto* layout = new QVBoxLayout(this);
    m_fields = new QVBoxLayout;
    layout->addLayout(m_fields);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    okButton = buttons->button(QDialogButtonBox::Ok);
    okButton->setDefault(true);
    okButton->setEnabled(false);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

QLineEdit* CPasswordFormDialog::addField(const QString& label, bool password) {
    auto* edit = new QLineEdit(this);
    if (password) edit->setEchoMode(QLineEdit::Password);
    auto* row = new QFormLayout;
    row->addRow(label, edit);
    m_fields->addLayout(row);
    // The buttons were made first, so the focus chain reaches them before the fields: the
    // form opens with the keyboard in its first field all the same, as typing expects.
    if (m_edits.empty()) edit->setFocus();
    m_edits.push_back(edit);
    connect(edit, &QLineEdit::textChanged, this, [this] { textChanged(); });
    return edit;
}

void CPasswordFormDialog::textChanged() {
    bool allFilled = true;
    for (QLineEdit* edit : m_edits) allFilled = allFilled && !edit->text().isEmpty();
    okButton->setEnabled(allFilled);
}

uint32_t CPasswordFormDialog::newPasswordProblem(const gstr& password, const gstr& confirmation) {
    if (password.view() != confirmation.view()) return stringPasswordMismatch;
    if (password.length() < gminimumPasswordLength) return stringPasswordTooShort;
    return 0;
}

void CPasswordFormDialog::refuse(uint32_t message, std::initializer_list<QLineEdit*> emptied) {
    gui::showTableText(message, gmbOk);
    for (QLineEdit* edit : emptied) edit->clear();
    okButton->setEnabled(false);
    (*emptied.begin())->setFocus();
}

CNewUserDialog::CNewUserDialog(guserTable& table, QWidget* parent)
    : CPasswordFormDialog(QStringLiteral("New User"), parent), m_table(table) {
    name = addField(QStringLiteral("&Name:"), false);
    password = addField(QStringLiteral("&Password:"), true);
    confirmation = addField(QStringLiteral("&Confirm password:"), true);
}

void CNewUserDialog::accept() {
    if (gui::refusedOutsideLatin1({name, password, confirmation})) return;
    const gstr userName = gui::toLatin1(name->text());
    const gstr first = gui::toLatin1(password->text());
    if (m_table.find(userName)) {
        gui::showTableText(stringUserExists, gmbOk);
        return;
    }
    if (const uint32_t problem = newPasswordProblem(first, gui::toLatin1(confirmation->text()))) {
        gui::showTableText(problem, gmbOk);
        return;
    }
    auto* user = new guserEntry(false);
    user->name.assignFrom(userName);
    passwordDigest(gsecuritySession().salt, user->userId, first, user->digest);
    m_table.insert(user);
    newEntry = user;
    QDialog::accept();
}

CChangePasswordDialog::CChangePasswordDialog(guserEntry& user, QWidget* parent)
    : CPasswordFormDialog(QStringLiteral("Change Password"), parent), m_user(user) {
    oldPassword = addField(QStringLiteral("&Old password:"), true);
    newPassword = addField(QStringLiteral("&New password:"), true);
    confirmation = addField(QStringLiteral("&Confirm new password:"), true);
}

void CChangePasswordDialog::accept() {
    if (gui::refusedOutsideLatin1({oldPassword, newPassword, confirmation})) return;
    uint8_t digest[guserDigestSize];
    passwordDigest(gsecuritySession().salt, m_user.userId, gui::toLatin1(oldPassword->text()), digest);
    if (!gdigestsEqual(digest, m_user.digest)) {
        refuse(stringOldPasswordIncorrect, {oldPassword});
        return;
    }
    const gstr password = gui::toLatin1(newPassword->text());
    if (const uint32_t problem = newPasswordProblem(password, gui::toLatin1(confirmation->text()))) {
        refuse(problem, {newPassword, confirmation});
        return;
    }
    passwordDigest(gsecuritySession().salt, m_user.userId, password, m_user.digest);
    QDialog::accept();
}

CNewPasswordDialog::CNewPasswordDialog(const gstr& userName, QWidget* parent)
    : CPasswordFormDialog(userName.isNull() ? QStringLiteral("Change Password") : QStringLiteral("Emergency Logon"),
                          parent) {
    if (!userName.isNull()) {
        notice = new QLabel(QStringLiteral("You will be signed on as \"%1,\" the built-in user. Please enter a new "
                                           "password for that user to proceed.")
                                .arg(gui::latin1(userName)),
                            this);
        notice->setTextFormat(Qt::PlainText);
        notice->setWordWrap(true);
        m_fields->addWidget(notice);
    }
    newPassword = addField(QStringLiteral("&New password:"), true);
    confirmation = addField(QStringLiteral("&Confirm new password:"), true);
}

void CNewPasswordDialog::accept() {
    if (gui::refusedOutsideLatin1({newPassword, confirmation})) return;
    password = gui::toLatin1(newPassword->text());
    if (const uint32_t problem = newPasswordProblem(password, gui::toLatin1(confirmation->text()))) {
        refuse(problem, {newPassword, confirmation});
        return;
    }
    QDialog::accept();
}

int gaskEmergencyPassword(const gstr& userName, gstr& password) {
    CNewPasswordDialog dialog(userName);
    if (dialog.exec() != QDialog::Accepted) return 0;
    password.assignFrom(dialog.password);
    return 1;
}

void grunChangePassword(QWidget* parent) {
    gsignOnSession& session = gsecuritySession();
    // The dialog works on a copy: the signed-on user may be replaced while it is open.
    std::unique_ptr<guserEntry> copy;
    {
        gmutexLock lock(session.mutex(), gtimeout::infinite);
        if (!session.signedOnUser) return;
        copy = std::make_unique<guserEntry>(*session.signedOnUser);
    }
    // The password the dialog checks the old one against.
    uint8_t checked[guserDigestSize];
    std::copy(std::begin(copy->digest), std::end(copy->digest), std::begin(checked));
    CChangePasswordDialog dialog(*copy, parent);
    if (dialog.exec() != QDialog::Accepted) return;
    bool stored = false;
    guserDatabase::pendingSave save;
    {
        gmutexLock lock(session.mutex(), gtimeout::infinite);
        // The password is the user's, not the sign-on's: a user who was pushed out, signed
        // off or whose shift ended while the dialog was open changed it all the same, and
        // may be changing it because it is known. Only an entry that is gone, or whose
        // password is no longer the one the dialog checked, is left alone.
        if (guserEntry* user = gfindUserById(session.users, copy->userId);
            user != nullptr && gdigestsEqual(user->digest, checked)) {
            std::copy(std::begin(copy->digest), std::end(copy->digest), std::begin(user->digest));
            save = guserDatabase::prepareSave(session);
            stored = true;
        }
    }
    // Written after the lock and off the window's thread: neither the threads that ask who is
    // signed on nor the window wait on the disk.
    if (stored) guserDatabase::storeAway(std::move(save));
    if (!stored) gui::showTableText(stringPasswordNotStored, gmbOk);
}
