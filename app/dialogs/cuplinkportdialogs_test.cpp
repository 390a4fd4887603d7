#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QRadioButton>
#include <QTimer>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "app/dialogs/cuplinkaddressedit.h"
#include "app/dialogs/cuplinkportdialogs.h"
#include "app/dialogs/dialogtestsupport.h"
#include "foundation/gregistrykey.h"
#include "platform/testfolders.h"
#include "platform/testwait.h"
#include "tools/supervisor/supervisor.h"
#include "uplink/guplinkport.h"
#include "uplink/uplinktestsupport.h"

namespace {

class UplinkDialogTest : public ::testing::Test {
protected:
    void TearDown() override { uplinkDeleteAll(); }

    // Types the text into the field, key by key, as the user does.
    static void type(QWidget* field, const QString& text) {
        for (QChar c : text) {
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
            QApplication::sendEvent(field, &press);
        }
    }
    // Makes one uplink port for each name, as the start-up does for the serial ports.
    static void startPorts(std::initializer_list<std::string> names) {
        std::vector<gstr> ports;
        for (const std::string& name : names) ports.emplace_back(name.c_str());
        uplinkStartAll(ports);
    }
    // Serves the window's events until the open that OK started has answered.
    static bool answered(const CUplinkPortSettingsDialog& dialog) {
        return platform::eventually([&] {
            QCoreApplication::processEvents();
            return !dialog.opening();
        });
    }
    static void backspace(QWidget* field) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier);
        QApplication::sendEvent(field, &press);
    }

    platform::TestHome home{"orvant-uplink-dialogs"};
    recordingGui gui;
    gservicesScope<gfoundationServices> services{{.gui = &gui}};
    supervisor::PtySupervisor sup;
};

TEST_F(UplinkDialogTest, TheAddressFieldKeepsItsBaseAndItsRange) {
    {
        CUplinkAddressEdit edit;
        ASSERT_TRUE(edit.isHex());   // the base without a stored choice
        type(&edit, QStringLiteral("7gE"));
        EXPECT_EQ(edit.text(), QStringLiteral("7E"));
        backspace(&edit);
        EXPECT_EQ(edit.text(), QStringLiteral("7"));
        edit.setHex(false);
        EXPECT_EQ(edit.text(), QStringLiteral("7"));
        edit.setText(QStringLiteral("32"));
        type(&edit, QStringLiteral("A"));
        backspace(&edit);
        EXPECT_EQ(edit.text(), QStringLiteral("3"));
        edit.setText(QStringLiteral("32"));
        edit.setHex(true);
        EXPECT_EQ(edit.text(), QStringLiteral("20"));
        edit.step(-1);
        EXPECT_EQ(edit.value(), 32u);
        edit.setValue(126);
        edit.step(1);
        EXPECT_EQ(edit.text(), QStringLiteral("7E"));
        edit.setText(QStringLiteral("x"));
        edit.step(5);
        EXPECT_EQ(edit.value(), 32u);
        edit.setHex(false);
    }
    // The base chosen last is the next field's.
    EXPECT_EQ(gregistryKey("Settings", gregistryKey::currentUser).readInt(CUplinkAddressEdit::hexValue, -1), 0);
    CUplinkAddressEdit next;
    EXPECT_FALSE(next.isHex());
}

TEST_F(UplinkDialogTest, TheSettingsDialogRefusesAnAddressOutOfRangeAndOpensThePort) {
    startPorts({sup.path()});
    guplinkPort& port = *uplinkPorts().front();
    // A stored rate the dialog does not offer leaves the rate unchosen.
    gsabusPortSettings::write(port.name(), guplinkSettings{115200, 7, 2, 2, 2, 3, 0x41}, 0);
    CUplinkPortSettingsDialog dialog(port);
    EXPECT_EQ(dialog.baud->currentIndex(), -1);
    EXPECT_EQ(dialog.dataBits->checkedId(), 0);
    EXPECT_EQ(dialog.parity->checkedId(), 2);
    EXPECT_EQ(dialog.flow->checkedId(), 2);
    EXPECT_EQ(dialog.clearance->currentText(), QStringLiteral("Supervisor"));
    EXPECT_EQ(dialog.address->text(), QStringLiteral("41"));
    EXPECT_TRUE(dialog.hex->isChecked());

    dialog.address->setText(QStringLiteral("7F"));
    dialog.accept();
    EXPECT_EQ(gui.boxes, std::vector<std::string>{CUplinkPortSettingsDialog::hexAddressMessage});
    EXPECT_FALSE(port.isOpen());
    gui.boxes.clear();
    dialog.decimal->click();
    dialog.address->setText(QStringLiteral("31"));
    dialog.accept();
    EXPECT_EQ(gui.boxes, std::vector<std::string>{CUplinkPortSettingsDialog::decimalAddressMessage});
    gui.boxes.clear();

    dialog.hex->click();
    dialog.address->setText(QStringLiteral("7E"));
    dialog.baud->setCurrentIndex(1);
    dialog.accept();
    ASSERT_TRUE(answered(dialog));
    EXPECT_TRUE(gui.boxes.empty());
    ASSERT_TRUE(port.isOpen());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    const guplinkSettings s = port.settings();
    EXPECT_EQ(s, (guplinkSettings{19200, 7, 2, 2, 2, 3, 0x7E}));
    // The port answers at its new address.
    ASSERT_TRUE(sup.sendFrame(0x7E, "U"));
    const auto reply = sup.readReply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->text, "-");
}

// OK on a port whose device's open never returns (a device path on a share that stopped
// answering): the window's thread goes on, says after the bound that the port does not answer,
// and the dialog ends; the port serves once its device answers.
TEST_F(UplinkDialogTest, OkOnAPortWhoseOpenNeverReturnsHoldsNeitherTheWindowNorTheDialog) {
    struct heldDevice {
        std::mutex lock;
        std::condition_variable answer;
        bool released = false;
        bool heldWindow = false;
    };
    const auto device = std::make_shared<heldDevice>();
    const std::thread::id window = std::this_thread::get_id();
    guplinkPort port(gstr(sup.path().c_str()), [device, window](const std::string& name, const guplinkSettings& s) {
        {
            std::unique_lock<std::mutex> hold(device->lock);
            if (std::this_thread::get_id() == window) device->heldWindow = true;
            // Past the patience the device answers, so that a failing test ends.
            device->answer.wait_for(hold, uplinktest::openPatience, [&] { return device->released; });
        }
        return guplinkPort::systemLineOpener()(name, s);
    });
    {
        CUplinkPortSettingsDialog dialog(port);
        dialog.openLimit = std::chrono::milliseconds(50);
        dialog.accept();
        {
            std::lock_guard<std::mutex> hold(device->lock);
            EXPECT_FALSE(device->heldWindow) << "the window's thread waited for the device";
        }
        bool served = false;
        QTimer::singleShot(0, [&served] { served = true; });
        ASSERT_TRUE(answered(dialog));
        EXPECT_TRUE(served);
        EXPECT_EQ(gui.boxes, std::vector<std::string>{CUplinkPortSettingsDialog::openNotAnsweredMessage});
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_FALSE(port.isOpen());
    }
    {
        std::lock_guard<std::mutex> hold(device->lock);
        device->released = true;
        device->answer.notify_all();
    }
    ASSERT_TRUE(platform::eventually([&] { return port.isOpen(); }));
    ASSERT_TRUE(sup.sendFrame(guplinkSettings{}.address, "U"));
    const auto reply = sup.readReply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->text, "-");
    EXPECT_TRUE(platform::eventually([&] {
        return gregistryKey(("SABus\\" + sup.path()).c_str()).readInt("Open", -1) == 1;
    }));
    QCoreApplication::processEvents();
    EXPECT_EQ(gui.boxes.size(), 1u);
}

TEST_F(UplinkDialogTest, ThePortsDialogShowsAndTogglesThePorts) {
    startPorts({"ttyNoSuchPort", sup.path()});
    CUplinkPortsDialog dialog;
    ASSERT_EQ(dialog.list->count(), 2);
    EXPECT_EQ(dialog.list->currentRow(), 0);
    EXPECT_FALSE(dialog.useAsUplink->isChecked());
    EXPECT_FALSE(dialog.values[0]->isEnabled());

    // Turning on a port that cannot be opened: the settings dialog says so and stays.
    dialog.runSettings = [&](CUplinkPortSettingsDialog& settings) {
        settings.accept();
        EXPECT_TRUE(answered(settings));
        return settings.result();
    };
    dialog.useAsUplink->click();
    EXPECT_EQ(gui.boxes, std::vector<std::string>{CUplinkPortSettingsDialog::openFailedMessage});
    EXPECT_FALSE(dialog.useAsUplink->isChecked());

    dialog.list->setCurrentRow(1);
    dialog.useAsUplink->click();
    guplinkPort& port = *uplinkPorts()[1];
    ASSERT_TRUE(port.isOpen());
    EXPECT_TRUE(dialog.useAsUplink->isChecked());
    EXPECT_EQ(dialog.values[0]->text(), QStringLiteral("19200"));
    EXPECT_EQ(dialog.values[2]->text(), QStringLiteral("none"));
    EXPECT_EQ(dialog.values[4]->text(), QStringLiteral("none"));
    EXPECT_EQ(dialog.values[5]->text(), QStringLiteral("20h (32)"));
    EXPECT_EQ(dialog.values[6]->text(), QStringLiteral("None"));
    EXPECT_EQ(dialog.list->shownPicture(1), CUplinkPortList::picture::open);

    dialog.useAsUplink->click();
    EXPECT_FALSE(port.isOpen());
    EXPECT_FALSE(dialog.useAsUplink->isChecked());
    EXPECT_EQ(dialog.values[0]->text(), QString());
    EXPECT_EQ(dialog.list->shownPicture(1), CUplinkPortList::picture::none);
}

// The list draws its own lines: one height for all; the picture of an open port and of a
// port the station uses in their column, none for a free port; the text after the column,
// grey for a port the station uses; the selection in the highlight colour.
TEST_F(UplinkDialogTest, ThePortListDrawsItsLines) {
    startPorts({"ttyNoSuchPort", sup.path(), "ttyUsedByTheStation"});
    guplinkPort& open = *uplinkPorts()[1];
    ASSERT_EQ(uplinktest::openAndWait(open, open.getSettings(), 0), 1);
    uplinkPorts()[2]->setInUseByStation(true);
    CUplinkPortsDialog dialog;
    dialog.show();
    CUplinkPortList& list = *dialog.list;
    ASSERT_EQ(list.currentRow(), 0);
    const QImage shown = list.viewport()->grab().toImage();
    const QPalette& colours = list.palette();
    const QColor base = colours.color(QPalette::Base);
    // The colours met in a part of a line.
    auto coloursIn = [&](int row, int left, int right) {
        const QRect line = list.visualItemRect(list.item(row));
        EXPECT_EQ(line.height(), list.lineHeight());
        std::set<QRgb> found;
        for (int y = line.top() + 2; y < line.bottom() - 1; ++y)
            for (int x = line.left() + left; x < std::min(line.left() + right, shown.width()); ++x) found.insert(shown.pixel(x, y) | 0xFF000000u);
        return found;
    };
    const int column = CUplinkPortList::pictureLeft + CUplinkPortList::pictureWidth;
    const QRgb text = colours.color(QPalette::Text).rgb();
    const QRgb grey = colours.color(QPalette::Disabled, QPalette::Text).rgb();
    const QRgb highlight = colours.color(QPalette::Highlight).rgb();
    EXPECT_TRUE(coloursIn(0, CUplinkPortList::pictureLeft, column).count(highlight));   // selected, no picture
    EXPECT_EQ(coloursIn(0, CUplinkPortList::pictureLeft, CUplinkPortList::textLeft), std::set<QRgb>{highlight});
    EXPECT_GT(coloursIn(1, CUplinkPortList::pictureLeft, column).size(), 1u);
    EXPECT_TRUE(coloursIn(1, 0, CUplinkPortList::pictureLeft).count(base.rgb()));
    EXPECT_GT(coloursIn(2, CUplinkPortList::pictureLeft, column).size(), 1u);
    const std::set<QRgb> usedText = coloursIn(2, CUplinkPortList::textLeft, shown.width());
    EXPECT_TRUE(usedText.count(grey));
    EXPECT_FALSE(usedText.count(text));
    EXPECT_TRUE(coloursIn(1, CUplinkPortList::textLeft, shown.width()).count(text));
    EXPECT_FALSE(coloursIn(1, column, CUplinkPortList::textLeft).count(text));
    EXPECT_GE(list.lineHeight(), 14);
}

}  // namespace
