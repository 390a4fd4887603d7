// CAuthenticationDialog: the name and password that a remote computer demands before it
// sends its station. Each attempt goes to the connection (whose thread alone talks to the
// computer); a refused one leaves the dialog open for another, with the name selected and
// the password emptied. Enter in the name box goes on to the password; Enter in the
// password box makes the attempt.
#pragma once

#include <QDialog>
#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;

class CAuthenticationDialog : public QDialog {
public:
    // The dialog's results.
    enum : int { accepted = 1, cancelled = 2, socketFailed = 3 };

    CAuthenticationDialog(const QString& stationName, const QString& computerName, QWidget* parent = nullptr);

    // Called with the name and the password of each attempt; the dialog waits (OK disabled,
    // the wait cursor) until attemptRefused or done.
    std::function<void(const QString& name, const QString& password)> onAttempt;
    // The attempt was refused: another one may be made.
    void attemptRefused();

    QLabel* text = nullptr;
    QLineEdit* name = nullptr;
    QLineEdit* password = nullptr;
    QPushButton* okButton = nullptr;

    // Escape and closing the window cancel.
    void reject() override { done(cancelled); }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void attempt();
    void updateOk();

    bool m_waiting = false;
};
