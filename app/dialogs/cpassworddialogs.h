// The dialogs that take passwords: New User (a name and a password, inserted into a user
// table), Change Password (the old password, then a new one, for one user entry) and the
// new-password form (a new password alone; with a user name, the Emergency Logon form).
// A password has at least five bytes and is typed twice; OK is enabled while every field
// holds something.
#pragma once

#include <QDialog>
#include <initializer_list>
#include <vector>

#include "foundation/gstr.h"
#include "security/guserentry.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;
class guserEntry;
class guserTable;

// The shared frame: a column of fields above OK and Cancel.
class CPasswordFormDialog : public QDialog {
public:
    QPushButton* okButton = nullptr;

protected:
    CPasswordFormDialog(const QString& caption, QWidget* parent);
    QLineEdit* addField(const QString& label, bool password);
    // Message 114 or 132 for a new password and its confirmation; 0 when they are fine.
    static uint32_t newPasswordProblem(const gstr& password, const gstr& confirmation);
    // Shows the message, empties the fields, focuses the first and disables OK.
    void refuse(uint32_t message, std::initializer_list<QLineEdit*> emptied);

    QVBoxLayout* m_fields = nullptr;

private:
    void textChanged();
    std::vector<QLineEdit*> m_edits;
};

class CNewUserDialog : public CPasswordFormDialog {
public:
    CNewUserDialog(guserTable& table, QWidget* parent = nullptr);
    // Checks the name and the passwords; inserts the new user and closes when they pass.
    void accept() override;

    QLineEdit* name = nullptr;
    QLineEdit* password = nullptr;
    QLineEdit* confirmation = nullptr;
    // The user inserted by OK (owned by the table); null before.
    guserEntry* newEntry = nullptr;

private:
    guserTable& m_table;
};

class CChangePasswordDialog : public CPasswordFormDialog {
public:
    CChangePasswordDialog(guserEntry& user, QWidget* parent = nullptr);
    // Checks the old password, then the new one; gives the entry the new digest and closes
    // when they pass. Nothing is saved here.
    void accept() override;

    QLineEdit* oldPassword = nullptr;
    QLineEdit* newPassword = nullptr;
    QLineEdit* confirmation = nullptr;

private:
    guserEntry& m_user;
};

class CNewPasswordDialog : public CPasswordFormDialog {
public:
    // userName null: the Change Password form; else the Emergency Logon form, which names
    // the built-in user the operator will be signed on as.
    explicit CNewPasswordDialog(const gstr& userName = gstr(), QWidget* parent = nullptr);
    void accept() override;

    QLineEdit* newPassword = nullptr;
    QLineEdit* confirmation = nullptr;
    QLabel* notice = nullptr;  // the Emergency Logon form's text; null in the other form
    // The new password, after OK.
    gstr password;
};

// The Emergency Logon form, as the sign-on asks for it: 1 with the new password, 0 when
// cancelled.
int gaskEmergencyPassword(const gstr& userName, gstr& password);

// The Change Password command: a new password for the signed-on user, saved on OK. The
// user is found again by id when the dialog closes, since a sign-on from elsewhere may
// have replaced it meanwhile; the new password is stored for that user whether or not it
// is still signed on. When the entry is gone, or its password changed meanwhile, nothing
// is stored and the user is told so.
void grunChangePassword(QWidget* parent);
