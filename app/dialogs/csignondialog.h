// CSignOnDialog: name and password of a user who signs on at this computer. Enter in the
// name field moves to the password field; Enter anywhere else signs on. While the data
// folder holds the emergency flag file, an Emergency Logon button signs the built-in
// administrator on with a new password (the first sign-on of an installation, or a lost
// password). The data folder may be on a share that stops answering: the dialog looks at
// the flag file, and the logon checks and removes it, on threads of their own, and the
// dialog answers meanwhile.
// CSignOnStationDialog: the same with a station chooser, for a program that knows remote
// stations. A sign-on at a remote station waits for the station's answer: the fields are
// locked, Cancel stays usable, and the wait ends with the answer, a lost connection or a
// time-out.
#pragma once

#include <QDialog>
#include <QElapsedTimer>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <memory>

#include "app/controls/gfilesystemaway.h"
#include "foundation/gstr.h"
#include "security/guserdatabase.h"
#include "station/greference.h"

class QLineEdit;
class QPushButton;
class QVBoxLayout;
class CStationComboBox;
class gknownStations;

class CSignOnDialog : public QDialog {
public:
    explicit CSignOnDialog(QWidget* parent = nullptr);
    ~CSignOnDialog() override;

    // Signs on with the texts; closes the dialog when that succeeds, else keeps the texts
    // (the sign-on has told the user why).
    virtual void signOn();
    // A step of the emergency logon still out is given up as the dialog closes: the logon
    // does not happen.
    void done(int result) override;

    // Whether a look at the flag file, or a step of the emergency logon, is still out.
    bool flagStepOut() const { return m_flagStep != nullptr; }

    QLineEdit* name = nullptr;
    QLineEdit* password = nullptr;
    QPushButton* signOnButton = nullptr;
    QPushButton* cancelButton = nullptr;
    // Shown only while the emergency logon is offered: hidden until the look at the flag file
    // that the dialog's opening starts has answered that it is there.
    QPushButton* emergencyButton = nullptr;
    // How long a step of the emergency logon waits for the flag file before the user is told
    // that it does not answer, and the logon does not happen. A new bound holds for the step
    // out too, counted from its start (tests shorten it once a step waits where they want).
    void setFlagAnswerLimit(std::chrono::milliseconds limit);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    QVBoxLayout* layoutBox = nullptr;
    // A step of the emergency logon still out is given up: the user signs on otherwise, or
    // the dialog closes. The opening's look at the flag file goes on.
    void giveUpFlagStep();

private:
    struct flagStep;
    enum class flagStepKind : uint8_t;

    void textChanged();
    // Asks for the built-in administrator's new password and signs it on; the dialog closes
    // when that succeeds. A cancelled logon changes nothing.
    void emergencyLogonClicked();
    // Starts a look at the flag file or its take, on a thread of its own.
    void startFlagStep(flagStepKind what);
    // The window's thread, once the step's thread has ended (in time or not).
    void flagStepAnswered(const std::shared_ptr<flagStep>& step);
    void flagStepTimedOut(const std::shared_ptr<flagStep>& step);
    void tellFlagNotAnswering();

    std::shared_ptr<flagStep> m_flagStep;
    // The new password between the form and the flag's take; wiped once used or given up.
    gstr m_newPassword;
    gawayAsker m_flagAsker;
    std::chrono::milliseconds m_flagAnswerLimit = guserDatabase::fileAnswerLimit;
    // The bound of the step out, from its start; goes with the dialog.
    QTimer m_flagBound;
    QElapsedTimer m_flagStepClock;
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
