// The uplink port dialogs: Uplink Ports lists the computer's serial ports, shows each one's
// settings and turns it into an uplink port or back; Uplink Port Settings takes the line
// settings, SABus address and clearance of a port that is being turned on, and opens it.
#pragma once

#include <QDialog>
#include <QListWidget>
#include <QPixmap>
#include <array>
#include <chrono>
#include <functional>
#include <memory>

#include "uplink/gsabusportsettings.h"

class CUplinkAddressEdit;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QRadioButton;
class QToolButton;
class guplinkPort;

class CUplinkPortSettingsDialog : public QDialog {
public:
    // The rates offered, in the order shown.
    static constexpr std::array<uint32_t, 7> baudRates{38400, 19200, 9600, 4800, 2400, 1200, 300};
    static constexpr const char* hexAddressMessage = "Please enter a hexadecimal SABus address between 20 and 7E.";
    static constexpr const char* decimalAddressMessage = "Please enter an SABus address between 32 and 126.";
    static constexpr const char* openFailedMessage = "Could not open the port.";
    static constexpr const char* openNotAnsweredMessage =
        "The port does not answer its open: its device may have stopped answering. ORVANT goes on without it; "
        "the port serves as an uplink port if its open ends.";
    // How long OK waits for the port's open before it says that the port does not answer.
    static constexpr std::chrono::milliseconds openAnswerLimit{3000};

    explicit CUplinkPortSettingsDialog(guplinkPort& port, QWidget* parent = nullptr);
    ~CUplinkPortSettingsDialog() override;

    // The dialog's values; false (and the field's message shown) for an address out of range.
    bool readSettings(guplinkSettings& out);
    // OK: starts the port's open with the values, which saves them, and returns at once; the
    // dialog ends once the port serves, and stays open when the address is refused or the
    // port does not open. An open that has not answered within the limit is said, and the
    // dialog ends: the port serves if its open ends later.
    void accept() override;
    // Whether an open started by OK is still awaited.
    bool opening() const { return m_opening; }
    // The bound before the box (tests shorten it).
    std::chrono::milliseconds openLimit = openAnswerLimit;

    QComboBox* baud = nullptr;
    QButtonGroup* dataBits = nullptr;
    QButtonGroup* parity = nullptr;
    QButtonGroup* stopBits = nullptr;
    QButtonGroup* flow = nullptr;
    CUplinkAddressEdit* address = nullptr;
    QToolButton* addressUp = nullptr;
    QToolButton* addressDown = nullptr;
    QRadioButton* hex = nullptr;
    QRadioButton* decimal = nullptr;
    QComboBox* clearance = nullptr;

private:
    struct openAnswers;
    // The window's thread: the open's answer, 1 when the port serves.
    void openAnswered(int opened);

    guplinkPort& m_port;
    // What the open's thread posts its answer to while the dialog lives.
    std::shared_ptr<openAnswers> m_answers;
    bool m_opening = false;
};

// The list of uplink ports, drawn by itself in lines of one height: an open port is marked
// with its picture, a closed port that the station's own polling uses with another picture
// and grey text, a free closed port with none; the text stands after the pictures' column.
class CUplinkPortList : public QListWidget {
public:
    // The pictures, 15 by 12 pixels, drawn 3 pixels from the left and centred in the line;
    // the text starts 21 pixels from the left.
    enum class picture { none, open, usedByStation };
    static constexpr int pictureWidth = 15;
    static constexpr int pictureHeight = 12;
    static constexpr int pictureLeft = 3;
    static constexpr int textLeft = 21;

    explicit CUplinkPortList(QWidget* parent = nullptr);
    // Fills the list with every uplink port in order.
    void fill();
    // Draws each item again from its port's state.
    void refresh();
    guplinkPort* portAt(int row) const;
    // The picture the line of the row shows now.
    picture shownPicture(int row) const;
    // The height of every line: the font's line and 2 pixels, at least 14.
    int lineHeight() const;
    // The picture of that kind, in the list's colours.
    QPixmap pictureOf(picture kind) const;
};

class CUplinkPortsDialog : public QDialog {
public:
    explicit CUplinkPortsDialog(QWidget* parent = nullptr);

    // Shows the selected port's state and settings.
    void showSelected();
    // The check box was clicked: closes an open port, or offers a closed one to the
    // settings dialog (run is how that dialog runs: modally unless a test replaces it).
    void toggleSelected();
    std::function<int(CUplinkPortSettingsDialog&)> runSettings = [](CUplinkPortSettingsDialog& d) { return d.exec(); };

    CUplinkPortList* list = nullptr;
    QCheckBox* useAsUplink = nullptr;
    // The values: baud rate, data bits, parity, stop bits, flow control, address, clearance.
    std::array<QLabel*, 7> values{};
    std::array<QLabel*, 7> captions{};
};
