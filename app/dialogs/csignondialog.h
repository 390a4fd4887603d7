// CSignOnDialog: name and password of a user who signs on at this computer. Enter in the
// name field moves to the password field; Enter anywhere else signs on. While the data
// folder holds the emergency flag file, an Emergency Logon button signs the built-in
// administrator on with a new password (the first sign-on of an installation, or a lost
// password).
// CSignOnStationDialog: the same with a station chooser, for a program that knows remote
// stations. A sign-on at a remote station waits for the station's answer: the fields are
// locked, Cancel stays usable, and the wait ends with the answer, a lost connection or a
// time-out.
#pragma once

#include <QDialog>
#include <QElapsedTimer>
#include <QTimer>

#include "station/greference.h"

class QLineEdit;
class QPushButton;
class QVBoxLayout;
class CStationComboBox;
class gknownStations;

class CSignOnDialog : public QDialog {
public:
    explicit CSignOnDialog(QWidget* parent = nullptr);

    // Signs on with the texts; closes the dialog when that succeeds, else keeps the texts
    // (the sign-on has told the user why).
    virtual void signOn();

    QLineEdit* name = nullptr;
    QLineEdit* password = nullptr;
    QPushButton* signOnButton = nullptr;
    QPushButton* cancelButton = nullptr;
    // Shown only while the emergency logon is offered, checked when the dialog opens.
    QPushButton* emergencyButton = nullptr;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    QVBoxLayout* layoutBox = nullptr;

private:
    void textChanged();
    // Asks for the built-in administrator's new password and signs it on; the dialog closes
    // when that succeeds. A cancelled logon changes nothing.
    void emergencyLogonClicked();
};

class CSignOnStationDialog : public CSignOnDialog {
public:
    // How often the wait looks at the connection, and how long it waits for an answer.
    static constexpr int pollPeriodMs = 500;
    static constexpr int answerTimeoutMs = 30000;

    explicit CSignOnStationDialog(gknownStations& stations, QWidget* parent = nullptr);
    ~CSignOnStationDialog() override;

    // At this computer: closes when that succeeds, else empties the password for another
    // try. At a remote station: sends the request and, from a station that answers, waits.
    void signOn() override;
    // The remote station's answer (1 signed on, 0 not) while the dialog waits for it:
    // accepted closes the dialog; refused lets the user try again (the station's own
    // message has said why).
    void signOnResult(int accepted);
    bool isWaiting() const { return !m_waiting.isNull(); }
    // Cancel: a wait ends unanswered, and the dialog closes.
    void reject() override;

    CStationComboBox* stationChooser = nullptr;
    // Tests shorten these.
    int pollMs = pollPeriodMs;
    int timeoutMs = answerTimeoutMs;

private:
    void startWaiting(gstationConnection* connection);
    void poll();
    void stopWaiting();
    void resetForRetry();
    void setEditing(bool editing);

    greference m_waiting;
    QTimer m_poll;
    QElapsedTimer m_waited;
};
