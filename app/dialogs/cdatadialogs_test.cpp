#include <QCheckBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <gtest/gtest.h>

#include "app/controls/cextentlistbox.h"
#include "app/controls/cunsignededit.h"
#include "app/controls/cupdown.h"
#include "app/dialogs/cconfiguredatadialog.h"
#include "app/dialogs/cmaskdatadialog.h"
#include "app/dialogs/dialogtestsupport.h"
#include "registers/ganalogsupplement.h"
#include "registers/registertestsupport.h"
#include "screens/gindobject.h"
#include "screens/gindregister.h"
#include "resources/stringids.h"

namespace {

using platform::RegistryRoot;
using platform::RegistryStore;

// Registers that allow every kind of operator setting, and some that allow none.
class DataDialogTest : public regtest::RegisterTest {
protected:
    void SetUp() override {
        RegisterTest::SetUp();
        // ASK_MASK would follow SET_TITLE: these start unmasked and are never offered a mask.
        plain = define("ANALOG_REG", "PLAIN", {"SET_TITLE YES", "ASK_MASK NO"});
        flow = define("ANALOG_REG", "FLOW",
                      {"TITLE Flow", "SET_TITLE YES", "ASK_MASK NO", "SET_UNITS YES", "SET_DECIMALS YES"});
        pump = define("BISTATE_REG", "PUMP", {"TITLE Pump", "LEVEL ALARM", "SET_TITLE YES", "ASK_MASK NO",
                                              "SET_LOG_STRINGS YES", "SET_POLARITY YES", "ON_LOG_STR \"% is running\""});
        define("ANALOG_REG", "FIXED", {"MASK NO"});
        ASSERT_TRUE(plain && flow && pump);
        drain();
        log->take();
        clients.connections = {&peer};
    }

    bool stored(const char* reg, const char* value) {
        return RegistryStore::instance()
            .getValue(RegistryRoot::localMachine, std::string(registerDataKey(reg).view()), value)
            .has_value();
    }
    std::vector<std::string> logged() {
        drain();
        std::vector<std::string> out;
        for (const regtest::LogLine& line : log->take()) out.push_back(line.text);
        return out;
    }
    // Types into a field as the user does.
    static void edit(QLineEdit* field, const QString& text) {
        field->setText(text);
        emit field->textEdited(field->text());
    }
    static void edit(QLineEdit* field, const char* text) { edit(field, QString::fromLatin1(text)); }
    static void select(CRegisterListDialog& dialog, const char* text) {
        const QList<QListWidgetItem*> found = dialog.list->findItems(QString::fromLatin1(text), Qt::MatchExactly);
        ASSERT_EQ(found.size(), 1) << text;
        dialog.list->setCurrentItem(found[0]);
    }
    // The message the peer would read of a register's custom name.
    std::vector<uint8_t> titleMessage(gregister& reg) {
        regtest::TestConnection expected(600);
        reg.writeMessage(expected.stream, gregister::messageTitle);
        return expected.take();
    }

    gregister* plain = nullptr;
    gregister* flow = nullptr;
    gregister* pump = nullptr;
    regtest::TestConnection peer{600};
    recordingGui gui;
    gservicesScope<gfoundationServices> guiServices{{.gui = &gui}};
};

TEST_F(DataDialogTest, PanelsSuitTheRegisterAndStackFromTheTop) {
    CConfigureDataDialog dialog(pump, nullptr);
    dialog.show();
    // Only registers with SET_TITLE, by title, never by a custom name.
    EXPECT_EQ(listTexts(dialog.list), (QStringList{"Flow", "PLAIN", "Pump"}));
    EXPECT_EQ(dialog.selectedText(), "Pump");
    EXPECT_FALSE(dialog.defaults->isVisible());

    // Greyed, the fields show what is used without custom values.
    EXPECT_FALSE(dialog.nameCheck->isChecked());
    EXPECT_FALSE(dialog.nameEdit->isEnabled());
    EXPECT_EQ(dialog.nameEdit->text(), "Pump");
    EXPECT_FALSE(dialog.logPanel->onEdit->isEnabled());
    EXPECT_EQ(dialog.logPanel->onEdit->text(), "Pump is running");
    EXPECT_EQ(dialog.logPanel->offEdit->text(), "Pump alarm clear");

    const struct {
        const char* reg;
        std::vector<QWidget*> stacked;  // top down
    } cases[] = {
        {"Pump", {dialog.logPanel, dialog.invertPanel}},
        {"Flow", {dialog.unitsPanel, dialog.precisionPanel}},
        {"PLAIN", {}},
    };
    for (const auto& c : cases) {
        select(dialog, c.reg);
        dialog.layout()->activate();
        int y = 0;
        int visible = 0;
        for (QWidget* panel : {static_cast<QWidget*>(dialog.logPanel), static_cast<QWidget*>(dialog.unitsPanel),
                               static_cast<QWidget*>(dialog.precisionPanel), static_cast<QWidget*>(dialog.invertPanel)})
            visible += panel->isVisible();
        EXPECT_EQ(visible, int(c.stacked.size())) << c.reg;
        for (QWidget* panel : c.stacked) {
            EXPECT_TRUE(panel->isVisible()) << c.reg;
            EXPECT_EQ(panel->y(), y) << c.reg;
            y += panel->height();
        }
        EXPECT_FALSE(dialog.applyButton->isEnabled()) << c.reg;
    }
}

TEST_F(DataDialogTest, ApplyStoresTheValuesAndTellsPeers) {
    CConfigureDataDialog dialog(flow, nullptr);
    // Nothing changed: nothing stored, sent or asked.
    dialog.pressApply();
    EXPECT_TRUE(peer.take().empty());

    dialog.nameCheck->click();
    EXPECT_TRUE(dialog.nameEdit->isEnabled());
    EXPECT_TRUE(dialog.applyButton->isEnabled());
    edit(dialog.nameEdit, "Main flow");
    dialog.unitsPanel->check->click();
    edit(dialog.unitsPanel->edit, "l/s");
    dialog.precisionPanel->check->click();
    EXPECT_TRUE(dialog.precisionPanel->upDown->isEnabled());
    edit(dialog.precisionPanel->edit, "0");  // no decimals at all is a custom precision
    dialog.pressApply();
    EXPECT_TRUE(gui.boxes.empty());
    EXPECT_FALSE(dialog.applyButton->isEnabled());
    auto* analog = static_cast<ganalogSupplement*>(flow->getSupplement());
    EXPECT_EQ(flow->userName(), "Main flow");
    EXPECT_EQ(*analog->getUnits(), "l/s");
    EXPECT_EQ(analog->getDecimals(), 0);
    for (const char* value : {"Name", "Units", "Decimals"}) EXPECT_TRUE(stored("FLOW", value)) << value;
    const std::vector<uint8_t> sent = peer.take();
    const std::vector<uint8_t> title = titleMessage(*flow);
    EXPECT_NE(std::search(sent.begin(), sent.end(), title.begin(), title.end()), sent.end());
    // The list keeps the station's name.
    EXPECT_EQ(dialog.selectedText(), "Flow");

    // A step of the arrows is a change; clearing the checks deletes the values.
    dialog.precisionPanel->upDown->step(1);
    EXPECT_EQ(dialog.precisionPanel->edit->text(), "1");
    EXPECT_TRUE(dialog.modified());
    dialog.pressRevert();
    EXPECT_EQ(dialog.precisionPanel->edit->text(), "0");
    dialog.nameCheck->click();
    dialog.unitsPanel->check->click();
    dialog.precisionPanel->check->click();
    dialog.pressOk();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_TRUE(flow->userName().isNull());
    EXPECT_EQ(analog->getDecimals(), -1);
    for (const char* value : {"Name", "Units", "Decimals"}) EXPECT_FALSE(stored("FLOW", value)) << value;

    // The log texts and the polarity of a bistate register.
    CConfigureDataDialog bistate(pump, nullptr);
    bistate.logPanel->offCheck->click();
    edit(bistate.logPanel->offEdit, "Pump stopped");
    bistate.invertPanel->check->click();
    bistate.pressApply();
    EXPECT_EQ(pump->userOffLogText(), "Pump stopped");
    EXPECT_TRUE(pump->userOnLogText().isNull());
    EXPECT_EQ(pump->getSupplement()->getPolarity(), 1);
    EXPECT_TRUE(stored("PUMP", "OffLogString"));
    EXPECT_TRUE(stored("PUMP", "Inverted"));
    EXPECT_FALSE(stored("PUMP", "OnLogString"));
}

TEST_F(DataDialogTest, RefusedValuesStoreNothingAndKeepTheDialogOpen) {
    const struct {
        const char* what;
        gregister* reg;
        std::function<QLineEdit*(CConfigureDataDialog&)> enter;
        uint32_t message;
    } cases[] = {
        {"empty name", flow,
         [](CConfigureDataDialog& d) {
             d.nameCheck->click();
             edit(d.nameEdit, "");
             return d.nameEdit;
         },
         stringCustomNameEmpty},
        {"empty off text", pump,
         [](CConfigureDataDialog& d) {
             d.logPanel->offCheck->click();
             edit(d.logPanel->offEdit, "");
             return d.logPanel->offEdit;
         },
         stringCustomLogTextEmpty},
        {"empty units", flow,
         [](CConfigureDataDialog& d) {
             d.unitsPanel->check->click();
             return d.unitsPanel->edit;
         },
         stringCustomUnitsEmpty},
        {"no custom precision's number", flow,
         [](CConfigureDataDialog& d) {
             d.precisionPanel->check->click();
             edit(d.precisionPanel->edit, "4294967295");
             return static_cast<QLineEdit*>(d.precisionPanel->edit);
         },
         stringCustomPrecisionRange},
        {"letters in the precision", flow,
         [](CConfigureDataDialog& d) {
             d.precisionPanel->check->click();
             edit(d.precisionPanel->edit, "2x");
             return static_cast<QLineEdit*>(d.precisionPanel->edit);
         },
         stringCustomPrecisionRange},
        // A name or text holds only what the station keeps (ISO 8859-1).
        {"a name past Latin-1", flow,
         [](CConfigureDataDialog& d) {
             edit(d.nameEdit, QString::fromUtf8("Fl\xC3\xB6" "de \xE2\x82\xAC"));
             return d.nameEdit;
         },
         stringOutsideLatin1},
        {"units past Latin-1", flow,
         [](CConfigureDataDialog& d) {
             d.unitsPanel->check->click();
             edit(d.unitsPanel->edit, QString::fromUtf8("m\xC2\xB3/\xE2\x84\x8E"));
             return d.unitsPanel->edit;
         },
         stringOutsideLatin1},
    };
    for (const auto& c : cases) {
        gregister* reg = c.reg;
        CConfigureDataDialog dialog(reg, nullptr);
        dialog.show();
        dialog.activateWindow();
        // A valid name goes with the refused value: it is not stored either.
        if (c.message != stringCustomNameEmpty) {
            dialog.nameCheck->click();
            edit(dialog.nameEdit, "Renamed");
        }
        QLineEdit* field = c.enter(dialog);
        dialog.pressOk();
        EXPECT_TRUE(gui.showedOnly(c.message)) << c.what;
        EXPECT_EQ(dialog.result(), QDialog::Rejected) << c.what;
        EXPECT_TRUE(dialog.isVisible()) << c.what;
        EXPECT_EQ(dialog.focusWidget(), field) << c.what;
        EXPECT_TRUE(reg->userName().isNull()) << c.what;
        EXPECT_FALSE(stored(reg->name.c_str(), "Name")) << c.what;
        EXPECT_TRUE(peer.take().empty()) << c.what;
    }
}

TEST_F(DataDialogTest, ANameGoesWithUnmaskingWhereTheRegisterAsksForIt) {
    // ASK_MASK: masked from the start while it has no name of the user's.
    gregister* valve = define("BISTATE_REG", "VALVE", {"LEVEL ALARM", "SET_TITLE YES", "ASK_MASK YES"});
    ASSERT_TRUE(valve);
    drain();
    ASSERT_EQ(valve->maskedByUser(), 1);

    CConfigureDataDialog dialog(valve, nullptr);
    dialog.nameCheck->click();
    edit(dialog.nameEdit, "Inlet valve");
    gui.replies = {gidYes};
    dialog.pressApply();
    ASSERT_EQ(gui.boxes.size(), 1u);
    EXPECT_EQ(gui.boxes[0], "VALVE is masked. Would you like to unmask it?");
    gui.boxes.clear();
    EXPECT_EQ(valve->maskedByUser(), 0);  // the dialog waited for it
    EXPECT_EQ(logged(), (std::vector<std::string>{"Inlet valve unmasked"}));

    // Without a name it is offered the mask; No leaves it unmasked.
    dialog.nameCheck->click();
    gui.replies = {gidNo};
    dialog.pressApply();
    ASSERT_EQ(gui.boxes.size(), 1u);
    EXPECT_EQ(gui.boxes[0], "Would you like to mask VALVE?");
    gui.boxes.clear();
    EXPECT_EQ(valve->maskedByUser(), 0);

    // Nothing changed: no question. A register that does not ask is never asked about.
    dialog.pressApply();
    CConfigureDataDialog other(pump, nullptr);
    other.nameCheck->click();
    edit(other.nameEdit, "Main pump");
    other.pressApply();
    EXPECT_TRUE(gui.boxes.empty());
}

TEST_F(DataDialogTest, MaskMarksAreAppliedTogetherOnOk) {
    gregister* door = bistate("DOOR", {"TITLE Door", "LEVEL ALARM"});
    ASSERT_TRUE(door);
    {
        gmutexLock hold(pump->dataMutex(), gtimeout::infinite);
        pump->assumeUserName(gstr("Main pump"));
    }
    gworkQueue::instance().post(new regtest::RunOnExecutor([this] { flow->setMaskedByUser(true, gregister::tell::quietly); }));
    drain();

    CMaskDataDialog dialog;
    // Every register that may be masked, by the name the user sees; MASK NO is left out.
    ASSERT_EQ(listTexts(dialog.list), (QStringList{"Door", "Flow", "Main pump", "PLAIN"}));
    const std::vector<bool> marks = {false, true, false, false};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(dialog.list->isChecked(i), marks[i]) << i;
    EXPECT_EQ(dialog.list->selectionMode(), QAbstractItemView::NoSelection);

    // Marks changed; meanwhile another path masks the door: the marks shown win.
    dialog.list->item(1)->setCheckState(Qt::Unchecked);
    dialog.list->item(2)->setCheckState(Qt::Checked);
    gworkQueue::instance().post(new regtest::RunOnExecutor([door] { door->setMaskedByUser(true, gregister::tell::quietly); }));
    drain();
    EXPECT_TRUE(logged().empty());  // nothing before OK
    dialog.pressOk();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(logged(), (std::vector<std::string>{"Door unmasked", "Flow unmasked", "Main pump masked"}));
    EXPECT_EQ(pump->maskedByUser(), 1);
    EXPECT_EQ(flow->maskedByUser(), 0);
    EXPECT_TRUE(stored("PUMP", "Masked"));

    // OK without a change changes and logs nothing.
    CMaskDataDialog again;
    again.pressOk();
    EXPECT_TRUE(logged().empty());
}

// One rule says whether an operator may mask a register: the screen's context menu offers the
// command, Mask Data lists the register and the mask takes effect for MASK YES and MASK not given,
// none of them for MASK NO.
TEST_F(DataDialogTest, MaskSettingRulesMenuDialogAndAlarmAlike) {
    const struct {
        const char* name;
        std::vector<std::string> lines;
        bool allowed;
    } cases[] = {
        {"MASKYES", {"MASK YES"}, true},
        {"MASKNO", {"MASK NO"}, false},
        {"MASKUNSAID", {}, true},
    };
    for (const auto& c : cases) {
        gregister* reg = bistate(c.name, c.lines);
        ASSERT_TRUE(reg) << c.name;
        gworkQueue::instance().post(new regtest::RunOnExecutor([reg] { reg->setMaskedByUser(true, gregister::tell::quietly); }));
        drain();
        EXPECT_EQ(reg->maskedByUser() != 0, c.allowed) << c.name;
        // Offered, a masked register's menu item is Unmask: what was masked can be unmasked there.
        EXPECT_EQ((gcontextCommandsOf(*reg) & gcontextCommand::mask) != 0, c.allowed) << c.name;
        CMaskDataDialog dialog;
        const QList<QListWidgetItem*> listed = dialog.list->findItems(QString::fromLatin1(c.name), Qt::MatchExactly);
        ASSERT_EQ(listed.size(), c.allowed ? 1 : 0) << c.name;
        if (c.allowed) {
            EXPECT_EQ(listed[0]->checkState(), Qt::Checked) << c.name;
        }
    }
}

TEST_F(DataDialogTest, NothingToListLeavesTheFieldsOff) {
    localRegisterTable().clear();
    CConfigureDataDialog configure(nullptr, nullptr);
    EXPECT_FALSE(configure.nameCheck->isEnabled());
    EXPECT_FALSE(configure.nameEdit->isEnabled());
    configure.pressOk();
    EXPECT_EQ(configure.result(), QDialog::Accepted);
    CMaskDataDialog mask;
    EXPECT_EQ(mask.list->count(), 0);
    mask.pressOk();
    EXPECT_EQ(mask.result(), QDialog::Accepted);
    EXPECT_TRUE(gui.boxes.empty());
}

}  // namespace
