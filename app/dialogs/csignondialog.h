// CSignOnDialog: name and password of a user who signs on at this computer. Enter in the
// name field moves to the password field; Enter anywhere else signs on.
#pragma once

#include <QDialog>

class QLineEdit;
class QPushButton;

class CSignOnDialog : public QDialog {
public:
    explicit CSignOnDialog(QWidget* parent = nullptr);

    // Signs on with the texts; closes the dialog when that succeeds, else keeps the texts
    // (the sign-on has told the user why).
    void signOn();

    QLineEdit* name = nullptr;
    QLineEdit* password = nullptr;
    QPushButton* signOnButton = nullptr;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void textChanged();
};
