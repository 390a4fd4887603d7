#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QApplication>
#include <QKeyEvent>
#include <QTreeWidget>
#include <algorithm>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <gtest/gtest.h>

#include "app/dialogs/apptestsupport.h"
#include "app/dialogs/cconnecthostdialog.h"
#include "app/dialogs/cconnectremotestation.h"
#include "app/dialogs/cremotestationsdialog.h"
#include "app/dialogs/cremotecomputertree.h"
#include "app/dialogs/dialogtestsupport.h"
#include "foundation/gregistrykey.h"
#include "foundation/gmutex.h"
#include "net/ghostdiscovery.h"
#include "net/gremoteclient.h"
#include "security/guserentry.h"
#include "security/guserrecord.h"
#include "platform/testfolders.h"
#include "platform/testwait.h"
#include "resources/stringids.h"

namespace {

// Types the text into the field, key by key, as the operator does.
void type(QWidget* field, const QString& text) {
    for (QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(field, &press);
    }
}

void backspace(QWidget* field) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier);
    QApplication::sendEvent(field, &press);
}

uint32_t ip(const char* text) { return inet_addr(text); }

gregistryKey recentKey() { return gregistryKey(CRemoteComputerComboBox::profileKey, gregistryKey::currentUser); }

// A resolver that finds every name, at that address, and keeps the last name it was asked.
CComputerResolution::resolveFunction findsEveryComputer(std::string& asked, const char* address) {
    return [&asked, address](const std::string& text, gresolvedComputer& out) {
        asked = text;
        out = {text, ip(address), false};
        return true;
    };
}

class ConnectDialogTest : public ::testing::Test {
protected:
    platform::TestHome home{"orvant-connect-dialogs"};
    recordingGui gui;
    gservicesScope<gfoundationServices> services{{.gui = &gui}};
};

TEST(ComputerResolution, ReadsAddressesAndNamesAndLooksThemUpInReverse) {
    gresolvedComputer computer;
    // A documentation address has no reverse name: it stands as its dotted text.
    ASSERT_TRUE(gresolveComputer("192.0.2.1", computer));
    EXPECT_EQ(computer.address, ip("192.0.2.1"));
    EXPECT_TRUE(computer.addressOnly);
    EXPECT_STREQ(computer.hostName.c_str(), "192.0.2.1");

    ASSERT_TRUE(gresolveComputer("localhost", computer));
    EXPECT_EQ(computer.address, ip("127.0.0.1"));
    EXPECT_FALSE(computer.addressOnly);
    EXPECT_STRNE(computer.hostName.c_str(), "127.0.0.1");

    EXPECT_FALSE(gresolveComputer("no-such-computer.invalid", computer));
    EXPECT_FALSE(gresolveComputer("", computer));
}

// A name server that does not answer: the resolver waits at the gate until the test lets it go.
CComputerResolution::resolveFunction heldAtTheNameServer(platform::heldGate& nameServer) {
    return [&nameServer](const std::string& text, gresolvedComputer& out) {
        nameServer.pass();
        out = {text, ip("192.0.2.7"), true};
        return true;
    };
}

// The dialog closes while the name server does not answer: the window does not wait for it,
// and the outcome that comes at last reaches nobody.
TEST_F(ConnectDialogTest, AResolutionLeftWithANameServerThatDoesNotAnswerHoldsNoClose) {
    platform::heldGate nameServer;
    auto* resolution = new CComputerResolution;
    resolution->resolve = heldAtTheNameServer(nameServer);
    bool told = false;
    ASSERT_TRUE(resolution->start(gstr("slow.example"), [&told](bool, const gresolvedComputer&) { told = true; }));
    ASSERT_TRUE(nameServer.waitArrived());
    bool waited = false;
    {
        // The fault waits here for the name server; the watch lets it answer, so the test ends.
        platform::boundWatch watch(std::chrono::milliseconds(10000), [&nameServer] { nameServer.release(); });
        delete resolution;
        waited = watch.standDown();
    }
    nameServer.release();
    EXPECT_FALSE(waited) << "the close waited for the name server";
    ASSERT_TRUE(platform::eventually([] { return CComputerResolution::threadsRunning() == 0; }));
    QCoreApplication::processEvents();
    EXPECT_FALSE(told) << "a closed dialog was told the outcome";
}

TEST_F(ConnectDialogTest, RecentComputersAreReadCappedAndSkipEmptyComputers) {
    const gregistryKey key = recentKey();
    key.writeInt(CRemoteComputerComboBox::countValue, 25);
    for (int i = 0; i < 25; ++i) {
        const std::string entry = "host" + std::to_string(i) + "\nStation " + std::to_string(i);
        key.writeString(gregistryKey::listEntryName(i).c_str(), entry.c_str());
    }
    key.writeString("001", "\nno computer");
    key.writeString("002", "bare");
    key.deleteValue("003");

    CRemoteComputerComboBox combo;
    combo.loadRecent();
    ASSERT_EQ(combo.count(), CRemoteComputerComboBox::maxRecent - 2);
    EXPECT_EQ(combo.itemText(0), QStringLiteral("host0"));
    EXPECT_EQ(combo.descriptionAt(0), QStringLiteral("Station 0"));
    EXPECT_EQ(combo.itemText(1), QStringLiteral("bare"));
    EXPECT_EQ(combo.descriptionAt(1), QString());
    EXPECT_EQ(combo.itemText(combo.count() - 1), QStringLiteral("host19"));
    EXPECT_TRUE(combo.currentText().isEmpty());
}

TEST_F(ConnectDialogTest, RememberPutsTheComputerFirstOnceAndDropsTheOldest) {
    const gregistryKey key = recentKey();
    key.writeInt(CRemoteComputerComboBox::countValue, CRemoteComputerComboBox::maxRecent);
    for (int i = 0; i < CRemoteComputerComboBox::maxRecent; ++i) {
        key.writeString(gregistryKey::listEntryName(i).c_str(), ("host" + std::to_string(i)).c_str());
    }
    CRemoteComputerComboBox combo;
    combo.loadRecent();
    combo.setEditText(QStringLiteral("newhost"));
    combo.remember(QStringLiteral("Plant"));
    EXPECT_EQ(key.readInt(CRemoteComputerComboBox::countValue, 0), CRemoteComputerComboBox::maxRecent);
    EXPECT_STREQ(key.readString("000", "").c_str(), "newhost\nPlant");
    EXPECT_STREQ(key.readString("019", "").c_str(), "host18");

    // The same computer again, in other letters, moves to the top and stands once.
    combo.setEditText(QStringLiteral("HOST5"));
    combo.remember(QString());
    EXPECT_STREQ(key.readString("000", "").c_str(), "HOST5");
    EXPECT_STREQ(key.readString("001", "").c_str(), "newhost\nPlant");
    EXPECT_EQ(combo.findText(QStringLiteral("host5"), Qt::MatchFixedString), 0);
    EXPECT_EQ(combo.count(), CRemoteComputerComboBox::maxRecent);
}

TEST_F(ConnectDialogTest, AnUnknownComputerKeepsTheDialogOpenAndAKnownOneIsRememberedAsTyped) {
    recentKey().writeInt(CRemoteComputerComboBox::countValue, 1);
    recentKey().writeString("000", "192.0.2.1\nPlant");
    CConnectHostDialog dialog;
    dialog.show();
    ASSERT_EQ(dialog.combo->count(), 1);
    EXPECT_TRUE(dialog.okButton->isEnabled());

    type(dialog.combo->lineEdit(), QStringLiteral("no-such-computer.invalid"));
    dialog.accept();
    // The resolver works off the GUI thread: OK waits for it.
    EXPECT_FALSE(dialog.okButton->isEnabled());
    ASSERT_TRUE(apptest::spinUntil([&] { return !dialog.resolution->busy(); }));
    EXPECT_TRUE(gui.showedOnly(stringComputerNotFound));
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_EQ(recentKey().readInt(CRemoteComputerComboBox::countValue, 0), 1);

    // A picked line brings its description; editing the text drops it again.
    dialog.combo->setCurrentIndex(0);
    emit dialog.combo->activated(0);
    EXPECT_EQ(dialog.description, QStringLiteral("Plant"));
    dialog.combo->lineEdit()->selectAll();
    type(dialog.combo->lineEdit(), QStringLiteral("localhost"));
    EXPECT_TRUE(dialog.description.isEmpty());
    dialog.accept();
    ASSERT_TRUE(apptest::spinUntil([&] { return !dialog.isVisible(); }));
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_TRUE(gui.boxes.empty());
    EXPECT_EQ(dialog.computer.address, ip("127.0.0.1"));
    EXPECT_FALSE(dialog.computer.addressOnly);
    EXPECT_STREQ(recentKey().readString("000", "").c_str(), "localhost");
    EXPECT_STREQ(recentKey().readString("001", "").c_str(), "192.0.2.1\nPlant");
}

TEST_F(ConnectDialogTest, APickedLineAcceptedUnchangedKeepsItsDescriptionAndMovesUp) {
    recentKey().writeInt(CRemoteComputerComboBox::countValue, 2);
    recentKey().writeString("000", "localhost");
    recentKey().writeString("001", "192.0.2.1\nPlant");
    CConnectHostDialog dialog;
    dialog.show();
    dialog.combo->setCurrentIndex(1);
    emit dialog.combo->activated(1);
    dialog.accept();
    ASSERT_TRUE(apptest::spinUntil([&] { return !dialog.isVisible(); }));
    EXPECT_EQ(dialog.description, QStringLiteral("Plant"));
    EXPECT_TRUE(dialog.computer.addressOnly);
    EXPECT_STREQ(dialog.computer.hostName.c_str(), "192.0.2.1");
    EXPECT_STREQ(recentKey().readString("000", "").c_str(), "192.0.2.1\nPlant");
    EXPECT_STREQ(recentKey().readString("001", "").c_str(), "localhost");
}

// A recent computer is the system's bytes: one stored by the last version in ISO 8859-1,
// which the system's encoding does not read, reads as it was typed then and is kept in the
// system's spelling from then on (once, beside the same name stored since); a name that
// differs from it only outside ASCII is another computer.
TEST_F(ConnectDialogTest, RecentComputersKeepTheirBytesAndNamesThatDifferOutsideAsciiStayApart) {
    recentKey().writeInt(CRemoteComputerComboBox::countValue, 3);
    recentKey().writeString("000", "\xC5sa-PC\nPlant");
    recentKey().writeString("001", "\xC3\xA5sa-PC");
    recentKey().writeString("002", "\xC3\x85sa-PC");
    CConnectHostDialog dialog;
    std::string asked;
    dialog.resolution->resolve = [&asked](const std::string& text, gresolvedComputer& out) {
        asked = text;
        out = {text, ip("192.0.2.7"), false};
        return text == "\xC3\xA5sa-PC" || text == "\xC3\x85sa-PC";
    };
    dialog.show();
    ASSERT_EQ(dialog.combo->count(), 2);
    EXPECT_EQ(dialog.combo->itemText(0), QString::fromUtf8("\xC3\x85sa-PC"));
    EXPECT_EQ(dialog.combo->descriptionAt(0), QStringLiteral("Plant"));
    EXPECT_EQ(dialog.combo->itemText(1), QString::fromUtf8("\xC3\xA5sa-PC"));

    // The old line, picked as it is, reaches the computer the user named.
    dialog.combo->setCurrentIndex(0);
    emit dialog.combo->activated(0);
    dialog.accept();
    ASSERT_TRUE(apptest::spinUntil([&] { return !dialog.isVisible(); }));
    EXPECT_EQ(asked, "\xC3\x85sa-PC");
    EXPECT_EQ(recentKey().readInt(CRemoteComputerComboBox::countValue, 0), 2);
    EXPECT_EQ(recentKey().readString("000", "").view(), "\xC3\x85sa-PC\nPlant");
    EXPECT_EQ(recentKey().readString("001", "").view(), "\xC3\xA5sa-PC");

    // The other, typed out, is another computer.
    CConnectHostDialog again;
    again.resolution->resolve = dialog.resolution->resolve;
    again.show();
    type(again.combo->lineEdit(), QString::fromUtf8("\xC3\xA5sa-PC"));
    again.accept();
    ASSERT_TRUE(apptest::spinUntil([&] { return !again.isVisible(); }));
    EXPECT_EQ(asked, "\xC3\xA5sa-PC");
    EXPECT_EQ(recentKey().readInt(CRemoteComputerComboBox::countValue, 0), 2);
    EXPECT_EQ(recentKey().readString("000", "").view(), "\xC3\xA5sa-PC");
    EXPECT_EQ(recentKey().readString("001", "").view(), "\xC3\x85sa-PC\nPlant");
}

// Sends a key to the field, as the operator presses it.
void pressKey(QWidget* field, Qt::Key key) {
    QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(field, &event);
}

// A recent line takes the field (and brings its station) only when the name typed is the
// same computer's by the program's rule: ASCII letters without case, every other character
// only itself. Typed in other letters outside ASCII, the name is another computer's, and
// that is the computer connected; completion while typing follows the same rule.
TEST_F(ConnectDialogTest, ARecentLineTakesTheFieldOnlyForTheSameComputer) {
    const struct {
        const char* typed;
        const char* asked;        // the field once left, and the computer resolved
        const char* description;  // what the line brings
    } rows[] = {
        {"\xC3\xA5sa-PC", "\xC3\xA5sa-PC", ""},
        {"\xD0\xB4\xD0\xBE\xD0\xBC-\xD0\xBF\xD0\xBA", "\xD0\xB4\xD0\xBE\xD0\xBC-\xD0\xBF\xD0\xBA", ""},
        {"\xC3\xA5", "\xC3\xA5", ""},
        {"\xC3\x85sa-pc", "\xC3\x85sa-PC", "North"},
        {"host5", "HOST5", "Five"},
        {"ho", "HOST5", "Five"},
        {"\xC3\x85", "\xC3\x85sa-PC", "North"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.typed);
        recentKey().writeInt(CRemoteComputerComboBox::countValue, 3);
        recentKey().writeString("000", "\xC3\x85sa-PC\nNorth");
        recentKey().writeString("001", "\xD0\x94\xD0\xBE\xD0\xBC-\xD0\x9F\xD0\x9A\nHome");
        recentKey().writeString("002", "HOST5\nFive");
        CConnectHostDialog dialog;
        std::string asked;
        dialog.resolution->resolve = findsEveryComputer(asked, "192.0.2.7");
        dialog.show();
        dialog.activateWindow();
        ASSERT_TRUE(apptest::spinUntil([&] { return dialog.combo->hasFocus(); }));
        type(QApplication::focusWidget(), QString::fromUtf8(r.typed));
        // The operator leaves the field.
        pressKey(QApplication::focusWidget(), Qt::Key_Tab);
        ASSERT_TRUE(apptest::spinUntil([&] { return !dialog.combo->hasFocus(); }));
        EXPECT_EQ(dialog.combo->currentText().toStdString(), r.asked);
        EXPECT_EQ(dialog.description.toStdString(), r.description);
        dialog.okButton->click();
        ASSERT_TRUE(apptest::spinUntil([&] { return !dialog.isVisible(); }));
        EXPECT_EQ(asked, r.asked);
        EXPECT_TRUE(gui.boxes.empty());
    }
}

TEST(RemoteEntry, SplitsTheFullNameIntoLabelAndDomain) {
    struct {
        const char* fullName;
        bool addressOnly;
        const char* label;
        const char* domain;
    } const cases[] = {
        {"alpha.plant.example", false, "alpha", "plant.example"},
        {"alpha", false, "alpha", ""},
        {"10.1.2.3", true, "10.1.2.3", ""},
    };
    for (const auto& c : cases) {
        gremoteEntry entry(gstr(c.fullName), 0, c.addressOnly);
        EXPECT_STREQ(entry.label().c_str(), c.label) << c.fullName;
        EXPECT_STREQ(entry.domain().c_str(), c.domain) << c.fullName;
    }
}

class ComputerTreeTest : public ConnectDialogTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(discovery.startTree());
        discovery.setOwnAddresses({ip("10.0.0.9")});
    }
    static std::unique_ptr<gremoteEntry> entry(const char* name, const char* address) {
        return std::make_unique<gremoteEntry>(gstr(name), ip(address), false);
    }
    QTreeWidgetItem* root() { return tree.topLevelItem(0); }

    QTreeWidget tree;
    QListWidget list;
    CComputerDiscovery discovery{tree};
};

TEST_F(ComputerTreeTest, ComputersGoUnderTheirDomainsOnceAndNeverThisComputer) {
    EXPECT_EQ(root()->text(0), QStringLiteral("Network"));
    gremoteEntry* beta = discovery.addEntry(entry("beta.plant", "10.0.0.2"), true);
    gremoteEntry* alpha = discovery.addEntry(entry("alpha.Plant", "10.0.0.1"), true);
    gremoteEntry* solo = discovery.addEntry(entry("solo", "10.0.0.3"), true);
    ASSERT_NE(alpha, nullptr);
    // The same computer in other letters is the entry already known.
    EXPECT_EQ(discovery.addEntry(entry("BETA.PLANT", "10.0.0.2"), true), beta);
    EXPECT_EQ(discovery.knownCount(), 3u);
    // This computer is refused, with a message only when the operator named it.
    EXPECT_EQ(discovery.addEntry(entry("self", "10.0.0.9"), false), nullptr);
    EXPECT_TRUE(gui.boxes.empty());
    EXPECT_EQ(discovery.addEntry(entry("self", "10.0.0.9"), true), nullptr);
    EXPECT_TRUE(gui.showedOnly(stringCannotConnectToOwnComputer));

    EXPECT_TRUE(root()->isExpanded());
    ASSERT_EQ(root()->childCount(), 2);
    QTreeWidgetItem* domain = root()->child(0);
    EXPECT_EQ(domain->text(0), QStringLiteral("plant"));
    EXPECT_EQ(gremoteEntry::of(domain), nullptr);
    ASSERT_EQ(domain->childCount(), 2);
    EXPECT_EQ(domain->child(0)->text(0), QStringLiteral("alpha"));
    EXPECT_EQ(gremoteEntry::of(domain->child(1)), beta);
    EXPECT_EQ(gremoteEntry::of(root()->child(1)), solo);

    // To the list and back: the domain item stays while its computers are in the list.
    EXPECT_EQ(alpha->moveToList(tree, list), 0);
    EXPECT_EQ(beta->moveToList(tree, list), 1);
    EXPECT_EQ(alpha->moveToList(tree, list), -1);
    EXPECT_EQ(domain->childCount(), 0);
    EXPECT_EQ(root()->child(0), domain);
    EXPECT_EQ(gremoteEntry::of(list.item(1)), beta);
    EXPECT_EQ(discovery.addEntry(entry("alpha.plant", "10.0.0.1"), true), alpha);
    EXPECT_EQ(list.count(), 2);
    beta->moveBackToTree(tree, list, 1);
    EXPECT_FALSE(beta->inList());
    ASSERT_EQ(domain->childCount(), 1);
    EXPECT_EQ(gremoteEntry::of(domain->child(0)), beta);
    EXPECT_EQ(beta->treeItem(), domain->child(0));
    EXPECT_TRUE(domain->isExpanded());
}

// Names are the resolver's bytes: they show in the system's encoding, match in other ASCII
// letters, and stay apart where they differ outside ASCII, computers and domains alike.
TEST_F(ComputerTreeTest, NamesThatDifferOutsideAsciiAreOtherComputersAndDomains) {
    gremoteEntry* upper = discovery.addEntry(entry("\xC3\x85sa-PC", "10.0.0.1"), true);
    gremoteEntry* lower = discovery.addEntry(entry("\xC3\xA5sa-PC", "10.0.0.2"), true);
    ASSERT_NE(upper, nullptr);
    EXPECT_NE(lower, upper);
    EXPECT_EQ(discovery.addEntry(entry("\xC3\x85SA-pc", "10.0.0.1"), true), upper);
    discovery.addEntry(entry("pc1.\xD0\x94\xD0\xBE\xD0\xBC", "10.0.0.3"), true);  // Дом
    discovery.addEntry(entry("pc2.\xD0\xB4\xD0\xBE\xD0\xBC", "10.0.0.4"), true);  // дом
    EXPECT_EQ(discovery.knownCount(), 4u);

    QStringList shown;
    for (int i = 0; i < root()->childCount(); ++i) {
        QTreeWidgetItem* item = root()->child(i);
        shown << item->text(0) + QStringLiteral("/") + QString::number(item->childCount());
    }
    shown.sort();
    EXPECT_EQ(shown.join(QStringLiteral(" ")).toStdString(),
              "\xC3\x85sa-PC/0 \xC3\xA5sa-PC/0 \xD0\x94\xD0\xBE\xD0\xBC/1 \xD0\xB4\xD0\xBE\xD0\xBC/1");
    EXPECT_EQ(lower->moveToList(tree, list), 0);
    EXPECT_EQ(list.item(0)->text(), QString::fromUtf8("\xC3\xA5sa-PC"));
}

TEST_F(ComputerTreeTest, ADomainNamedLikeAComputerGoesUnderThatComputer) {
    gremoteEntry* plant = discovery.addEntry(entry("PLANT", "10.0.0.5"), true);
    gremoteEntry* pc7 = discovery.addEntry(entry("pc7.plant", "10.0.0.7"), true);
    ASSERT_NE(pc7, nullptr);
    ASSERT_EQ(root()->childCount(), 1);
    EXPECT_EQ(plant->treeItem()->childCount(), 1);
    EXPECT_EQ(pc7->treeItem()->parent(), plant->treeItem());

    // The computer goes to the list; the item stays for the computers under it.
    QTreeWidgetItem* holder = plant->treeItem();
    EXPECT_EQ(plant->moveToList(tree, list), 0);
    EXPECT_EQ(gremoteEntry::of(holder), nullptr);
    EXPECT_EQ(gremoteEntry::of(holder->child(0)), pc7);
    EXPECT_EQ(pc7->moveToList(tree, list), 1);
    pc7->moveBackToTree(tree, list, 1);
    EXPECT_EQ(pc7->treeItem()->parent(), holder);
    plant->moveBackToTree(tree, list, 0);
    EXPECT_EQ(gremoteEntry::of(plant->treeItem()), plant);
    EXPECT_EQ(root()->childCount(), 2);
}

// Every IPv4 address of this computer's interfaces but the loopback one, which then stands
// for another computer; the broadcast probe's answers from this computer count as its own.
std::vector<uint32_t> addressesButLoopback() {
    std::vector<uint32_t> own;
    gownAddresses(own);
    own.erase(std::remove(own.begin(), own.end(), ip("127.0.0.1")), own.end());
    return own;
}

TEST_F(ConnectDialogTest, EveryInterfaceAddressIsThisComputer) {
    QTreeWidget tree;
    CComputerDiscovery discovery{tree};
    ASSERT_TRUE(discovery.startTree());
    std::vector<uint32_t> own = addressesButLoopback();
    own.push_back(ip("127.0.0.1"));
    for (uint32_t address : own) {
        EXPECT_EQ(discovery.addEntry(std::make_unique<gremoteEntry>(gaddressText(address), address, true), false), nullptr)
            << gaddressText(address).c_str();
    }
    EXPECT_EQ(discovery.knownCount(), 0u);
}

TEST_F(ComputerTreeTest, TheWorkerShowsAComputerThatAnswersTwiceOnce) {
    discovery.setOwnAddresses(addressesButLoopback());
    ghostDiscovery::start(0);
    // Asked at its remembered address and by broadcast, the loopback responder may answer twice.
    ghostDiscovery::setRemembered({ip("127.0.0.1"), ip("127.0.0.1")});
    discovery.startDiscovery(ghostDiscovery::responderPort());
    ASSERT_TRUE(apptest::spinUntil([&] { return discovery.knownCount() == 1u; }));
    discovery.stop();
    discovery.showPending();
    ghostDiscovery::stop();
    ghostDiscovery::setRemembered({});
    EXPECT_EQ(discovery.knownCount(), 1u);
    QTreeWidgetItem* computer = root()->child(0);
    while (computer->childCount() != 0) computer = computer->child(0);
    ASSERT_NE(gremoteEntry::of(computer), nullptr);
    EXPECT_EQ(gremoteEntry::of(computer)->address(), ip("127.0.0.1"));
}

// The dialog closes while a name server does not answer the worker's look-up of a computer
// that answered the probe: the window does not wait for it, and the worker ends once it does.
TEST_F(ComputerTreeTest, AWorkerLeftWithANameServerThatDoesNotAnswerHoldsNoClose) {
    discovery.setOwnAddresses(addressesButLoopback());
    platform::heldGate nameServer;
    discovery.nameOf = [&nameServer](uint32_t) {
        nameServer.pass();
        return gstr("held.example");
    };
    ghostDiscovery::start(0);
    ghostDiscovery::setRemembered({ip("127.0.0.1")});
    discovery.startDiscovery(ghostDiscovery::responderPort());
    const bool asked = nameServer.waitArrived();
    bool waited = false;
    {
        // The fault waits here for the name server; the watch lets it answer, so the test ends.
        platform::boundWatch watch(std::chrono::milliseconds(10000), [&nameServer] { nameServer.release(); });
        discovery.stop();
        waited = watch.standDown();
    }
    nameServer.release();
    ghostDiscovery::stop();
    ASSERT_TRUE(asked) << "no computer answered the probe";
    EXPECT_FALSE(waited) << "the close waited for the name server";
    EXPECT_TRUE(platform::eventually([] { return CComputerDiscovery::threadsRunning() == 0; }));
}

gregistryKey settings() { return gregistryKey(CConnectStationDialog::settingsKey, gregistryKey::currentUser); }

// A station of that name with its Remote Stations entry, as a reconnect at start-up reads it.
bool registered(const char* station) {
    gremoteConnection probe(gremoteConnection::role::station, {});
    probe.stationName = gstr(station);
    gremoteConnection::settings s;
    int connectNow = 0;
    return gremoteClient::readRegistry(probe, s, connectNow) != 0;
}

class ConnectStationTest : public ConnectDialogTest {
protected:
    void TearDown() override { ghostDiscovery::setRemembered({}); }
    // The dialog's tree, with loopback computers allowed (they stand for other computers here).
    template <class Dialog>
    static void allowLoopback(Dialog& dialog) {
        ASSERT_TRUE(dialog.ready());
        dialog.discovery->setOwnAddresses({ip("10.0.0.9")});
    }
    static constexpr uint16_t noDiscovery = 9;
    // The connections made keep trying until they are removed.
    idleRemoteStations stations;
};

TEST_F(ConnectStationTest, TheBoxesStartFromTheProfileAndOnlyAdministratorsSeeTheClosingClearance) {
    settings().writeInt("Reconnect", 0);
    settings().writeInt("UseCachedStation", 1);
    settings().writeInt("UseLocalImages", 1);
    settings().writeInt("DisconnectLevel", CConnectStationDialog::adminDisconnectLevel);
    for (const int level : {guserLevelOperator, guserLevelAdministrator}) {
        const localLevel user(level);
        CConnectRemoteStationDialog dialog(nullptr, noDiscovery);
        ASSERT_TRUE(dialog.ready());
        EXPECT_FALSE(dialog.reconnect->isChecked());
        // The cache takes the place of local images.
        EXPECT_TRUE(dialog.cacheStation->isChecked());
        EXPECT_FALSE(dialog.localImages->isChecked());
        EXPECT_FALSE(dialog.localImages->isEnabled());
        dialog.cacheStation->click();
        EXPECT_TRUE(dialog.localImages->isEnabled());
        EXPECT_FALSE(dialog.localImages->isChecked());
        const bool administrator = level == guserLevelAdministrator;
        EXPECT_EQ(dialog.adminToClose->isChecked(), administrator) << level;
        EXPECT_EQ(dialog.adminToClose->isVisibleTo(&dialog), administrator) << level;
        EXPECT_FALSE(dialog.okButton->isEnabled());
    }
}

TEST_F(ConnectStationTest, TheFirstComputerNamesTheStationUnlessTheOperatorTypedOne) {
    CRedundantConnectDialog dialog(nullptr, noDiscovery);
    allowLoopback(dialog);
    dialog.discovery->addEntry(std::make_unique<gremoteEntry>(gstr("pump.plant"), ip("127.0.0.2"), false), false);
    dialog.discovery->addEntry(std::make_unique<gremoteEntry>(gstr("spare.plant"), ip("127.0.0.3"), false), false);
    QTreeWidgetItem* domain = dialog.tree->topLevelItem(0)->child(0);
    dialog.tree->setCurrentItem(domain);
    EXPECT_FALSE(dialog.addButton->isEnabled());
    dialog.tree->setCurrentItem(domain->child(0));
    ASSERT_TRUE(dialog.addButton->isEnabled());
    dialog.addButton->click();
    EXPECT_EQ(dialog.name->text(), QStringLiteral("pump"));
    EXPECT_FALSE(dialog.nameTyped);
    EXPECT_TRUE(dialog.okButton->isEnabled());
    dialog.list->setCurrentRow(0);
    dialog.removeButton->click();
    EXPECT_TRUE(dialog.name->text().isEmpty());
    EXPECT_FALSE(dialog.okButton->isEnabled());

    // A typed name stays; one typed and erased counts as not typed.
    type(dialog.name, QStringLiteral("Main"));
    dialog.tree->setCurrentItem(domain->child(0));
    dialog.addButton->click();
    EXPECT_EQ(dialog.name->text(), QStringLiteral("Main"));
    dialog.list->setCurrentRow(0);
    dialog.removeButton->click();
    EXPECT_EQ(dialog.name->text(), QStringLiteral("Main"));
    dialog.name->selectAll();
    backspace(dialog.name);
    EXPECT_FALSE(dialog.nameTyped);

    // A computer named twice stands once; this computer is refused.
    const gresolvedComputer other{"192.0.2.1", ip("192.0.2.1"), true};
    dialog.addOtherHost(other, QStringLiteral("Plant"));
    dialog.addOtherHost(other, QString());
    EXPECT_EQ(dialog.list->count(), 1);
    EXPECT_EQ(dialog.name->text(), QStringLiteral("Plant"));
    dialog.addOtherHost({"self", ip("10.0.0.9"), false}, QString());
    EXPECT_TRUE(gui.showedOnly(stringCannotConnectToOwnComputer));
    EXPECT_EQ(dialog.list->count(), 1);
}

TEST_F(ConnectStationTest, OkConnectsTheStationToItsComputersInOrderAndRegistersIt) {
    const localLevel user(guserLevelAdministrator);
    CRedundantConnectDialog dialog(nullptr, noDiscovery);
    allowLoopback(dialog);
    dialog.addOtherHost({"127.0.0.2", ip("127.0.0.2"), true}, QString());
    dialog.addOtherHost({"127.0.0.3", ip("127.0.0.3"), true}, QString());
    type(dialog.name, QStringLiteral("North"));
    dialog.adminToClose->setChecked(true);
    dialog.logOnlyAlarms->setChecked(true);
    int refreshed = 0;
    dialog.refreshNetworkWindow = [&refreshed] { ++refreshed; };
    dialog.show();
    dialog.accept();
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(refreshed, 1);
    const auto station = gremoteClient::instance().findStation(gstr("North"));
    ASSERT_NE(station, nullptr);
    EXPECT_EQ(station->addresses, (std::vector<uint32_t>{ip("127.0.0.2"), ip("127.0.0.3")}));
    EXPECT_EQ(station->connectionSettings().disconnectLevel, CConnectStationDialog::adminDisconnectLevel);
    EXPECT_EQ(station->connectionSettings().logOnlyAlarms, 1);
    EXPECT_EQ(station->registered.load(), 1);
    EXPECT_TRUE(registered("North"));
    EXPECT_EQ(settings().readInt("DisconnectLevel", 0), CConnectStationDialog::adminDisconnectLevel);
    EXPECT_EQ(settings().readInt("LogOnlyAlarms", 0), 1);
    EXPECT_EQ(ghostDiscovery::remembered()[0], ip("127.0.0.3"));
    EXPECT_EQ(ghostDiscovery::remembered()[1], ip("127.0.0.2"));

    // The same name again: the second dialog stays open.
    CRedundantConnectDialog again(nullptr, noDiscovery);
    allowLoopback(again);
    again.addOtherHost({"127.0.0.4", ip("127.0.0.4"), true}, QString());
    type(again.name, QStringLiteral("north"));
    again.show();
    again.accept();
    EXPECT_TRUE(gui.showedOnly(stringStationNameInUse));
    EXPECT_TRUE(again.isVisible());
}

TEST_F(ConnectStationTest, TheOneComputerDialogResolvesTypedComputersAndForgetsAnUnwantedReconnect) {
    const localLevel user(guserLevelOperator);
    settings().writeInt("DisconnectLevel", CConnectStationDialog::adminDisconnectLevel);
    {
        // An earlier entry of the station, from a run that reconnected it.
        gremoteConnection earlier(gremoteConnection::role::station, {});
        earlier.stationName = gstr("South");
        earlier.setAddressCount(1);
        earlier.addresses[0] = ip("127.0.0.5");
        earlier.computerNames[0] = gstr("old");
        gremoteClient::writeRegistry(earlier);
        ASSERT_TRUE(registered("South"));
    }
    recentKey().writeInt(CRemoteComputerComboBox::countValue, 1);
    recentKey().writeString("000", "localhost\nOld name");
    CConnectRemoteStationDialog dialog(nullptr, noDiscovery);
    allowLoopback(dialog);
    dialog.show();
    type(dialog.combo->lineEdit(), QStringLiteral("no-such-computer.invalid"));
    type(dialog.name, QStringLiteral("South"));
    ASSERT_TRUE(dialog.okButton->isEnabled());
    dialog.reconnect->setChecked(false);
    dialog.accept();
    ASSERT_TRUE(apptest::spinUntil([&] { return !dialog.resolution->busy(); }));
    EXPECT_TRUE(gui.showedOnly(stringComputerNotFound));
    EXPECT_TRUE(dialog.isVisible());

    // Picking the recent line: its description names the station unless one was typed.
    dialog.name->clear();
    dialog.combo->setCurrentIndex(0);
    emit dialog.combo->activated(0);
    EXPECT_EQ(dialog.name->text(), QStringLiteral("Old name"));
    dialog.name->selectAll();
    type(dialog.name, QStringLiteral("South"));
    dialog.accept();
    ASSERT_TRUE(apptest::spinUntil([&] { return !dialog.isVisible(); }));
    EXPECT_TRUE(gui.boxes.empty());
    const auto station = gremoteClient::instance().findStation(gstr("South"));
    ASSERT_NE(station, nullptr);
    EXPECT_EQ(station->addresses, std::vector<uint32_t>{ip("127.0.0.1")});
    EXPECT_EQ(station->connectionSettings().disconnectLevel, 0);
    EXPECT_EQ(station->registered.load(), 0);
    EXPECT_FALSE(registered("South"));
    EXPECT_EQ(settings().readInt("Reconnect", 1), 0);
    // Below administrator the stored clearance is neither used nor written.
    EXPECT_EQ(settings().readInt("DisconnectLevel", 0), CConnectStationDialog::adminDisconnectLevel);
    EXPECT_STREQ(recentKey().readString("000", "").c_str(), "localhost\nSouth");
}

// A station's name is kept as the core keeps names (ISO 8859-1) and a computer's as the
// system spells it (its bytes are what the resolver takes): what the operator types travels
// so to the resolver, the station list and the store of recent computers, and a character
// past Latin-1 in the station's name is refused in its field, before anything is kept.
TEST_F(ConnectStationTest, TypedNamesAreKeptInTheCoresSpellingAndOthersRefusedWhereTyped) {
    const localLevel user(guserLevelOperator);
    {
        CConnectRemoteStationDialog dialog(nullptr, noDiscovery);
        allowLoopback(dialog);
        dialog.show();
        type(dialog.combo->lineEdit(), QStringLiteral("localhost"));
        type(dialog.name, QString::fromUtf8("\xC3\x85sa \xE2\x82\xAC"));
        dialog.accept();
        EXPECT_TRUE(gui.showedOnly(stringOutsideLatin1));
        EXPECT_FALSE(dialog.resolution->busy());
        EXPECT_EQ(dialog.focusWidget(), dialog.name);
        EXPECT_EQ(dialog.name->selectionLength(), dialog.name->text().size());
        EXPECT_TRUE(gremoteClient::instance().stations().empty());
    }
    struct {
        const char* computer;  // typed, and as the system spells it
        const char* station;   // typed
        const char* kept;      // the station's name in the core
    } const cases[] = {
        {"\xC3\x85sa-PC", "\xC3\x85sa Nord", "\xC5sa Nord"},
        {"\xD0\x94\xD0\xBE\xD0\xBC-\xD0\x9F\xD0\x9A", "Dom", "Dom"},
        {"\xCE\xA9mega", "\xC3\x85sa \xC2\xA7", "\xC5sa \xA7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.computer);
        CConnectRemoteStationDialog dialog(nullptr, noDiscovery);
        allowLoopback(dialog);
        std::string asked;
        dialog.resolution->resolve = findsEveryComputer(asked, "127.0.0.3");
        dialog.show();
        type(dialog.combo->lineEdit(), QString::fromUtf8(c.computer));
        type(dialog.name, QString::fromUtf8(c.station));
        dialog.accept();
        ASSERT_TRUE(apptest::spinUntil([&] { return !dialog.isVisible(); }));
        EXPECT_TRUE(gui.boxes.empty());
        EXPECT_EQ(asked, c.computer);
        const auto station = gremoteClient::instance().findStation(gstr(c.kept));
        ASSERT_NE(station, nullptr);
        {
            std::lock_guard<std::recursive_mutex> hold(station->mutex);
            ASSERT_EQ(station->computerNames.size(), 1u);
            EXPECT_EQ(station->computerNames[0].view(), c.computer);
        }
        EXPECT_EQ(recentKey().readString("000", "").view(), std::string(c.computer) + "\n" + c.kept);
    }
}

// The one-computer dialog opens with the cursor in "Connect to:": what the operator types at
// once is the computer, and Tab goes on down the form to the station's name.
TEST_F(ConnectStationTest, TheCursorStartsInTheComputersFieldAndTabGoesOnToTheStationsName) {
    CConnectRemoteStationDialog dialog(nullptr, noDiscovery);
    allowLoopback(dialog);
    dialog.show();
    dialog.activateWindow();
    ASSERT_TRUE(apptest::spinUntil([&] { return dialog.isActiveWindow() && QApplication::focusWidget() != nullptr; }));
    type(QApplication::focusWidget(), QStringLiteral("192.0.2.1"));
    pressKey(QApplication::focusWidget(), Qt::Key_Tab);
    type(QApplication::focusWidget(), QStringLiteral("North"));
    EXPECT_EQ(dialog.combo->currentText().toStdString(), "192.0.2.1");
    EXPECT_EQ(dialog.name->text().toStdString(), "North");
}

TEST_F(ConnectStationTest, RemoteStationsDeletesOnlyWhatTheUserMayAndClosesWhenNoneIsLeft) {
    const localLevel user(guserLevelOperator);
    const auto add = [](const char* name, int level) {
        gremoteConnection::settings s;
        s.disconnectLevel = level;
        std::vector<gstr> names;
        names.emplace_back("computer");
        return gremoteClient::instance().addStation(gstr(name), {ip("127.0.0.2")}, names, s, true);
    };
    ASSERT_NE(add("Low", 0), nullptr);
    const auto high = add("high", CConnectStationDialog::adminDisconnectLevel);
    add("Gone", 0)->disconnect();
    CRemoteStationsDialog dialog;
    dialog.show();
    // A closing station is not listed; the rest are by name.
    ASSERT_EQ(dialog.list->count(), 2);
    EXPECT_EQ(dialog.list->item(0)->text(), QStringLiteral("high"));
    EXPECT_EQ(dialog.list->stationAt(0), high.get());
    EXPECT_FALSE(dialog.list->shownConnected(0));
    EXPECT_EQ(dialog.list->currentRow(), 0);
    EXPECT_FALSE(dialog.deleteButton->isEnabled());
    dialog.list->setCurrentRow(1);
    ASSERT_TRUE(dialog.deleteButton->isEnabled());
    int refreshed = 0;
    dialog.refreshNetworkWindow = [&refreshed] { ++refreshed; };
    dialog.deleteButton->click();
    EXPECT_EQ(refreshed, 1);
    EXPECT_EQ(gremoteClient::instance().findStation(gstr("Low")), nullptr);
    // The line before the deleted last one is selected, and its level rules Delete again.
    ASSERT_EQ(dialog.list->count(), 1);
    EXPECT_EQ(dialog.list->currentRow(), 0);
    EXPECT_FALSE(dialog.deleteButton->isEnabled());

    const localLevel administrator(guserLevelAdministrator);
    dialog.updateButtons();
    dialog.deleteButton->click();
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

}  // namespace
