// CTerminalDialog: the terminal on a serial port, its text window and its settings (local
// echo, line mode with an entry field). CTerminalThread takes the port away from polling,
// shows the dialog and gives the port back when it closes.
#pragma once

#include <memory>

#include <QDialog>
#include <QRect>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class CTerminalWnd;
class jserialPort;

class gterminalTyping;

class CTerminalDialog : public QDialog {
public:
    static constexpr int stopCheckMs = 100;
    // The dialog's size in dialog units before the terminal window takes the size it needs;
    // the dialog grows by as much as the window does.
    static constexpr int widthUnits = 149;
    static constexpr int heightUnits = 110;
    // Where the description puts the terminal window and the settings group, in dialog units.
    static constexpr QRect terminalUnits{7, 7, 135, 60};
    static constexpr QRect settingsUnits{7, 70, 135, 36};

    // typing: as the terminal window takes it.
    explicit CTerminalDialog(jserialPort& port, QWidget* parent = nullptr,
                             std::shared_ptr<gterminalTyping> typing = nullptr);

    CTerminalWnd* terminal = nullptr;
    QCheckBox* localEcho = nullptr;
    QCheckBox* lineMode = nullptr;
    QLabel* entryLabel = nullptr;
    QLineEdit* entry = nullptr;
    QGroupBox* settings = nullptr;

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void timerEvent(QTimerEvent* e) override;

private:
    void lineModeClicked(bool on);
    void sendEntry();

    jserialPort& m_port;
};

// Starts the terminal's thread for the port: it grabs the port (polling waits), shows the
// dialog (application modal) in the GUI thread and releases the port once the dialog is gone. The thread counts
// as one of the station's port threads, so the station is not freed under it; the dialog
// closes itself when the port is told to stop. The thread waits for the GUI thread a bound
// only once the port is told to stop: past it the thread gives the port back and ends, and
// the terminal counts among the port threads until its dialog has gone too (none is made
// after that). False when the thread could not start.
bool gstartTerminal(jserialPort& port);
