#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QRadioButton>
#include <gtest/gtest.h>

#include "app/dialogs/cuplinkaddressedit.h"
#include "app/dialogs/cuplinkportdialogs.h"
#include "app/dialogs/dialogtestsupport.h"
#include "foundation/gregistrykey.h"
#include "platform/testfolders.h"
#include "tools/supervisor/supervisor.h"
#include "uplink/guplinkport.h"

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
    EXPECT_FALSE(dialog.list->item(1)->icon().isNull());

    dialog.useAsUplink->click();
    EXPECT_FALSE(port.isOpen());
    EXPECT_FALSE(dialog.useAsUplink->isChecked());
    EXPECT_EQ(dialog.values[0]->text(), QString());
    EXPECT_TRUE(dialog.list->item(1)->icon().isNull());
}

}  // namespace
