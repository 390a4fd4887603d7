// CPortDiagnosticsDialog: the station's serial ports one at a time: the chosen port's line
// settings, its thread's status, its command lists with each step's last result, and the
// actions close/reopen, suspend/resume, data capture and terminal. It shows the station's
// ports, so the station's close closes it and it lets go of its port first. gportNoticeRelay is the
// user interface's receiver of the ports' step notices, which it hands to the dialog shown.
#pragma once

#include <QPointer>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include "app/dialogs/cstationbounddialog.h"
#include "devices/jserialport.h"
#include "platform/qt/commandtarget.h"

class QLabel;
class QPushButton;
class QTabBar;
class CExtentListBox;
class CPortStatusList;

class CPortDiagnosticsDialog : public CStationBoundDialog {
public:
    static constexpr int timerPeriodMs = 200;
    // The dialog's size in dialog units.
    static constexpr int widthUnits = 440;
    static constexpr int heightUnits = 258;
    static constexpr int statusCount = 11;

    explicit CPortDiagnosticsDialog(QWidget* parent = nullptr);
    ~CPortDiagnosticsDialog() override;

    // A step notice of the port shown (the port thread's start or end of a step).
    void takeNotice(const gstepNotice& notice);
    jserialPort* selectedPort() const { return m_port; }

    CExtentListBox* ports = nullptr;
    QLabel* devicePath = nullptr;
    QLabel* baudRate = nullptr;
    QLabel* dataBits = nullptr;
    QLabel* parity = nullptr;
    QLabel* stopBits = nullptr;
    QLabel* flowControl = nullptr;
    QLabel* status = nullptr;
    QTabBar* tabs = nullptr;
    CPortStatusList* commands = nullptr;
    QPushButton* ok = nullptr;
    QPushButton* closePort = nullptr;
    QPushButton* suspend = nullptr;
    QPushButton* capture = nullptr;
    QPushButton* terminal = nullptr;

    // Runs the timer's step at once (tests).
    void poll();
    // Where the data capture windows opened from here send the application's commands
    // (the main window's route); none greys them.
    platform::CommandTarget* applicationCommands = nullptr;

protected:
    void timerEvent(QTimerEvent* e) override;
    // The contents' sizes change with the port shown and its status.
    bool event(QEvent* e) override;
    void forgetStation() override;

private:
    void selectionChanged();
    void leavePort();
    void fitToContents();
    void suspendClicked();
    void closeClicked();
    void captureClicked();
    void terminalClicked();
    bool terminalOffered() const;

    jserialPort* m_port = nullptr;
    int32_t m_statusShown = -1;
    int32_t m_suspended = 0;
    bool m_closedByDialog = false;
    int m_timer = 0;
};

// Receives the step notices from the port threads (installed in the device services) and
// hands them, in the GUI thread, to the Port Diagnostics dialog while one is shown; every
// notice is marked handled, shown or not.
class gportNoticeRelay : public QObject, public gportDiagnosticsSink {
public:
    void postStepNotice(std::shared_ptr<gstepNotice> notice) override;
    void setDialog(CPortDiagnosticsDialog* dialog) { m_dialog = dialog; }

private:
    QPointer<CPortDiagnosticsDialog> m_dialog;
    // Counts the notices handed over: the port thread's release and the dialog's acquire
    // order each notice's fields before their reading where the thread checker can see it
    // (Qt's own queue is invisible to it).
    std::atomic<uint64_t> m_handedOver{0};
};

// Opens the data capture window of the port, or brings the one open to the front; a new
// window sends the application's commands to that route.
void gopenCaptureWindow(jserialPort& port, platform::CommandTarget* applicationCommands = nullptr);
