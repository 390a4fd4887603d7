/*
 * Builds the two dialogs that connect a station and carries out their OK. The shared base makes
 * the station name, the tree and the option boxes; each derived constructor places them among its
 * own controls and then calls finishLayout, which must come before any handler that touches
 * okButton. OK checks the name, asks chooseComputers for the computers and passes them to
 * connectStation, which adds the station and only then writes the profile. When a typed computer
 * must first be resolved, accept ends early and is called again from the resolution's callback.
 * The nameTyped flag keeps automatic names from overwriting the operator's own.
 */
#include "app/dialogs/cconnectremotestation.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "app/controls/guitext.h"
#include "foundation/gregistrykey.h"
#include "foundation/guiservices.h"
#include "foundation/gmutex.h"
#include "net/ghostdiscovery.h"
#include "net/gremoteclient.h"
#include "resources/stringids.h"
#include "security/gsignonsession.h"
#include "security/guserentry.h"
#include "security/guserrecord.h"

namespace {

gregistryKey profile() { return gregistryKey(CConnectStationDialog::settingsKey, gregistryKey::currentUser); }

// The lock is held while the level is copied out and is released on return, so the result is a
// snapshot of the session.
int signedOnLevel() {
    gmutexLock lock(gsecuritySession().mutex(), gtimeout::infinite);
    return gsecuritySession().current.level;
}


}  // namespace

// The name, tree and boxes are made here but not laid out, because the derived constructors put
// the name and the tree into their own forms.
CConnectStationDialog::CConnectStationDialog(QWidget* parent, uint16_t) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Connect Remote Station"));
    // Levels from guserLevelAdministrator up to, but not including, guserLevelBuiltInMark count as
    // administrator. The answer is kept for the dialog's life.
    m_administrator = signedOnLevel() >= guserLevelAdministrator && signedOnLevel() < guserLevelBuiltInMark;
    name = new QLineEdit(this);
    tree = new QTreeWidget(this);
    tree->setHeaderHidden(true);
    reconnect = new QCheckBox(QStringLiteral("&Reconnect every time ORVANT starts"), this);
    cacheStation = new QCheckBox(QStringLiteral("Cac&he station on the hard disk"), this);
    localImages = new QCheckBox(QStringLiteral("&Use local images"), this);
    logOnlyAlarms = new QCheckBox(QStringLiteral("&Log only alarm messages when first connecting"), this);
    adminToClose = new QCheckBox(QStringLiteral("Re&quire administrator clearance to close"), this);
    // For anybody else the box stays hidden and unticked, so connectStation reads it as disconnect
    // level 0.
    adminToClose->setVisible(m_administrator);
    discovery = new CComputerDiscovery(*tree, this);
}

// Runs from the derived constructors once their controls exist. It makes okButton, which
// updateOkButton uses, and sets m_ready last, so an early return leaves the dialog not ready.
void CConnectStationDialog::finishLayout(QWidget* computerControls, uint16_t discoveryPort) {
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(computerControls);
    for (QCheckBox* box : {reconnect, cacheStation, localImages, logOnlyAlarms, adminToClose}) layout->addWidget(box);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    okButton = buttons->button(QDialogButtonBox::Ok);
    okButton->setEnabled(false);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &CConnectStationDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CConnectStationDialog::reject);

    // Leaving here keeps m_ready false: exec then returns Rejected, and the derived constructors
    // connect none of their handlers.
    if (!discovery->startTree()) return;
    const gregistryKey settings = profile();
    // With nothing stored yet, Reconnect starts ticked and the other options start unticked.
    reconnect->setChecked(settings.readInt("Reconnect", 1) != 0);
    cacheStation->setChecked(settings.readInt("UseCachedStation", 0) != 0);
    localImages->setChecked(settings.readInt("UseLocalImages", 0) != 0);
    logOnlyAlarms->setChecked(settings.readInt("LogOnlyAlarms", 0) != 0);
    // A cached station excludes local images: ticking the cache box clears and greys the other.
    // Unticking it enables the other again but does not bring its tick back.
    const auto cacheRule = [this] {
        if (cacheStation->isChecked()) localImages->setChecked(false);
        localImages->setEnabled(!cacheStation->isChecked());
    };
    // Needed once by hand, since the profile may hold 1 for both options and setChecked does not
    // emit clicked.
    cacheRule();
    connect(cacheStation, &QCheckBox::clicked, this, cacheRule);
    // Only a stored level of exactly 4 ticks the box; any other value shows as unticked.
    if (m_administrator) adminToClose->setChecked(settings.readInt("DisconnectLevel", 0) == adminDisconnectLevel);
    // textChanged comes for text set by code as well as for typing, so setStationName has to clear
    // nameTyped afterwards. Emptying the field also clears it, which lets automatic names fill the
    // field again.
    connect(name, &QLineEdit::textChanged, this, [this](const QString& text) {
        nameTyped = !text.isEmpty();
        updateOkButton();
    });
    discovery->startDiscovery(discoveryPort);
    m_ready = true;
}

int CConnectStationDialog::exec() { return m_ready ? QDialog::exec() : QDialog::Rejected; }

// The order matters: setText emits textChanged at once, whose handler sets nameTyped for any text
// that is not empty. Clearing the flag first would make an automatic name count as typed.
void CConnectStationDialog::setStationName(const QString& text) {
    name->setText(text);
    nameTyped = false;
}

// The Latin-1 check comes before toLatin1 is used on the name. For a computer still to be resolved
// this runs twice, so the name is checked again after the wait.
void CConnectStationDialog::accept() {
    if (gui::refusedOutsideLatin1({name})) return;
    if (gremoteClient::instance().findStation(gui::toLatin1(name->text()))) {
        gui::showTableText(stringStationNameInUse, gmbOk);
        return;
    }
    std::vector<const gremoteEntry*> computers;
    if (chooseComputers(computers)) connectStation(computers);
}

void CConnectStationDialog::connectStation(const std::vector<const gremoteEntry*>& computers) {
    const gstr stationName = gui::toLatin1(name->text());
    gremoteConnection::settings s;
    s.disconnectLevel = adminToClose->isChecked() ? adminDisconnectLevel : 0;
    s.useCachedStation = cacheStation->isChecked() ? 1 : 0;
    s.useLocalImages = localImages->isChecked() ? 1 : 0;
    s.logOnlyAlarms = logOnlyAlarms->isChecked() ? 1 : 0;
    std::vector<uint32_t> addresses;
    std::vector<gstr> names;
    // The two vectors run in parallel: entry i of each belongs to the same computer, in the order
    // chooseComputers gave.
    for (const gremoteEntry* computer : computers) {
        addresses.push_back(computer->address());
        names.emplace_back(computer->fullName().view());
    }
    gremoteClient& client = gremoteClient::instance();
    const bool registering = reconnect->isChecked();
    // The registry entry is in place before the connection's threads start.
    const std::shared_ptr<gremoteConnection> connection =
        client.addStation(stationName, addresses, names, s, false, [registering](gremoteConnection& c) {
            if (registering) {
                gremoteClient::writeRegistry(c);
                c.registered = 1;
            } else {
                gremoteClient::removeRegistry(c);
                c.registered = 0;
            }
        });
    // Returning here leaves the profile, the remembered addresses and the recent list as they
    // were.
    if (!connection) {
        // Another station took the name since the check.
        gui::showTableText(stringStationNameInUse, gmbOk);
        return;
    }
    const gregistryKey settings = profile();
    settings.writeInt("Reconnect", registering ? 1 : 0);
    // Written for administrators only; otherwise the 0 from the hidden box would replace a level
    // an administrator had stored.
    if (m_administrator) settings.writeInt("DisconnectLevel", s.disconnectLevel);
    settings.writeInt("UseCachedStation", s.useCachedStation);
    settings.writeInt("UseLocalImages", s.useLocalImages);
    settings.writeInt("LogOnlyAlarms", s.logOnlyAlarms);
    // Addresses are remembered one by one, then saved in a single step.
    for (uint32_t address : addresses) ghostDiscovery::remember(address);
    ghostDiscovery::saveRemembered();
    if (refreshNetworkWindow) refreshNetworkWindow();
    connected();
    // The qualified call closes the dialog. A plain accept() would reach the override above and
    // start the name checks over.
    QDialog::accept();
}

// Handlers are connected after finishLayout, and only if the dialog is ready, because they use
// okButton and the running discovery.
CConnectRemoteStationDialog::CConnectRemoteStationDialog(QWidget* parent, uint16_t discoveryPort)
    : CConnectStationDialog(parent, discoveryPort) {
    auto* controls = new QWidget(this);
    auto* form = new QFormLayout(controls);
    combo = new CRemoteComputerComboBox(controls);
    form->addRow(QStringLiteral("Connect &to:"), combo);
    form->addRow(QStringLiteral("&Connect as:"), name);
    form->addRow(QStringLiteral("&Select computer:"), tree);
    resolution = new CComputerResolution(this);
    finishLayout(controls, discoveryPort);
    if (!ready()) return;
    combo->loadRecent();
    // The cursor starts in the computer's field, the form's first, and Tab goes down the
    // form: the station's name was made first, for both dialogs, and would come first.
    QWidget* const order[] = {combo, name, tree, reconnect, cacheStation, localImages, logOnlyAlarms, adminToClose};
    // Chains neighbours in pairs: combo to name, name to tree, and so on, giving 7 calls for 8
    // widgets.
    for (size_t i = 1; i < std::size(order); ++i) setTabOrder(order[i - 1], order[i]);
    combo->setFocus();
    connect(tree, &QTreeWidget::currentItemChanged, this, [this] { treeSelectionChanged(); });
    // activated comes only from the operator's choice, so the setCurrentIndex in
    // treeSelectionChanged does not reach this handler and clear the computer just chosen.
    connect(combo, &QComboBox::activated, this, [this](int line) {
        if (line < 0) return;
        chosen = nullptr;
        if (!nameTyped) setStationName(combo->descriptionAt(line));
        okButton->setEnabled(!name->text().isEmpty());
    });
    // textEdited comes from typing only. The edited text no longer stands for the chosen entry, so
    // OK has to resolve it.
    connect(combo->lineEdit(), &QLineEdit::textEdited, this, [this] {
        chosen = nullptr;
        updateOkButton();
    });
}

// The tree needs no test of its own, since picking a computer there also puts its name in the
// combo box.
void CConnectRemoteStationDialog::updateOkButton() {
    okButton->setEnabled(!name->text().isEmpty() && !combo->currentText().isEmpty());
}

// A tree item that is no computer changes nothing. A computer already in the recent list brings
// the station name last used with it; otherwise its label serves, unless it is known by address
// only, when the station name stays as it was.
void CConnectRemoteStationDialog::treeSelectionChanged() {
    const gremoteEntry* entry = gremoteEntry::of(tree->currentItem());
    if (entry == nullptr) return;
    chosen = entry;
    const int line = combo->findComputer(entry->fullName());
    if (line >= 0) {
        if (!nameTyped) setStationName(combo->descriptionAt(line));
        combo->setCurrentIndex(line);
    } else {
        // The selected line is dropped first, so the name shown next does not pass for that line
        // of the list.
        combo->setCurrentIndex(-1);
        combo->setComputer(entry->fullName());
        if (!nameTyped && !entry->isAddressOnly()) setStationName(gui::fromComputerName(entry->label()));
    }
    updateOkButton();
}

// An entry already chosen is returned at once. Otherwise this starts the resolution and returns
// false, which keeps the dialog open; the callback stores the entry in chosen and calls accept,
// which then takes the first branch.
bool CConnectRemoteStationDialog::chooseComputers(std::vector<const gremoteEntry*>& computers) {
    if (chosen != nullptr) {
        computers.push_back(chosen);
        return true;
    }
    // The typed computer is resolved off the GUI thread; OK goes on when it is known.
    okButton->setEnabled(false);
    resolution->start(combo->computer(), [this](bool found, const gresolvedComputer& computer) {
        // OK was disabled for the wait, so it is restored before the outcome is looked at; after a
        // failed look-up the operator can correct the text and try again.
        updateOkButton();
        if (!found) {
            gui::showTableText(stringComputerNotFound, gmbOk);
            return;
        }
        chosen = discovery->addEntry(std::make_unique<gremoteEntry>(gstr(computer.hostName), computer.address,
                                                                    computer.addressOnly),
                                     true);
        // A null entry leaves the dialog open with nothing connected.
        if (chosen != nullptr) accept();
    });
    return false;
}

// Stores the station name as the computer's description, which descriptionAt later offers as the
// automatic name.
void CConnectRemoteStationDialog::connected() { combo->remember(name->text()); }

CRedundantConnectDialog::CRedundantConnectDialog(QWidget* parent, uint16_t discoveryPort)
    : CConnectStationDialog(parent, discoveryPort) {
    auto* controls = new QWidget(this);
    auto* grid = new QHBoxLayout(controls);
    auto* left = new QFormLayout;
    left->addRow(QStringLiteral("&Connect station as:"), name);
    left->addRow(QStringLiteral("&Select computers:"), tree);
    auto* middle = new QVBoxLayout;
    addButton = new QPushButton(QStringLiteral(">> &Add >>"), controls);
    removeButton = new QPushButton(QStringLiteral("<< &Remove <<"), controls);
    otherButton = new QPushButton(QStringLiteral("&Other..."), controls);
    addButton->setEnabled(false);
    removeButton->setEnabled(false);
    for (QPushButton* b : {addButton, removeButton, otherButton}) middle->addWidget(b);
    list = new QListWidget(controls);
    // Dragging rows inside the list sets the order of the computers, which chooseComputers reads
    // from top to bottom.
    list->setDragDropMode(QAbstractItemView::InternalMove);
    auto* right = new QFormLayout;
    right->addRow(QStringLiteral("Connect &to:"), list);
    grid->addLayout(left);
    grid->addLayout(middle);
    grid->addLayout(right);
    // Remove uses Alt+R in this dialog, so Reconnect moves to Alt+E.
    reconnect->setText(QStringLiteral("R&econnect every time ORVANT starts"));
    finishLayout(controls, discoveryPort);
    if (!ready()) return;
    // The signal's first argument is the new current item; Add is enabled only when that item is a
    // computer.
    connect(tree, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* item) { addButton->setEnabled(gremoteEntry::of(item) != nullptr); });
    connect(tree, &QTreeWidget::itemDoubleClicked, this, &CRedundantConnectDialog::addSelected);
    connect(addButton, &QPushButton::clicked, this, &CRedundantConnectDialog::addSelected);
    connect(list, &QListWidget::currentRowChanged, this, [this](int row) { removeButton->setEnabled(row >= 0); });
    connect(list, &QListWidget::itemDoubleClicked, this, &CRedundantConnectDialog::removeSelected);
    connect(removeButton, &QPushButton::clicked, this, &CRedundantConnectDialog::removeSelected);
    connect(otherButton, &QPushButton::clicked, this, &CRedundantConnectDialog::otherHost);
}

void CRedundantConnectDialog::updateOkButton() { okButton->setEnabled(!name->text().isEmpty() && list->count() > 0); }

// The name is filled in only when moveToList returns 0, nothing was typed and the computer has a
// name rather than just an address.
void CRedundantConnectDialog::addSelected() {
    gremoteEntry* entry = gremoteEntry::of(tree->currentItem());
    if (entry == nullptr) return;
    if (entry->moveToList(*tree, *list) == 0 && !nameTyped && !entry->isAddressOnly())
        setStationName(gui::fromComputerName(entry->label()));
    // Moving the entry can change the tree's current item, so the button follows whatever is
    // current now.
    addButton->setEnabled(gremoteEntry::of(tree->currentItem()) != nullptr);
    updateOkButton();
}

void CRedundantConnectDialog::removeSelected() {
    const int row = list->currentRow();
    gremoteEntry* entry = gremoteEntry::of(list->item(row));
    if (entry == nullptr) return;
    entry->moveBackToTree(*tree, *list, row);
    // Once the list is empty an automatic name no longer fits any computer and is cleared; a typed
    // name stays.
    if (list->count() == 0 && !nameTyped) setStationName(QString());
    removeButton->setEnabled(list->currentRow() >= 0);
    updateOkButton();
}

// The dialog runs modally, and its results are read only after it was accepted; Cancel changes
// nothing.
void CRedundantConnectDialog::otherHost() {
    CConnectHostDialog host(this);
    if (host.exec() == QDialog::Accepted) addOtherHost(host.computer, host.description);
}

// A description picked with the computer wins over its label: with "Boiler" as description, the
// station name becomes "Boiler". Without one, a computer known by address only leaves the name
// alone.
void CRedundantConnectDialog::addOtherHost(const gresolvedComputer& computer, const QString& description) {
    gremoteEntry* entry = discovery->addEntry(
        std::make_unique<gremoteEntry>(gstr(computer.hostName), computer.address, computer.addressOnly), true);
    if (entry != nullptr && entry->moveToList(*tree, *list) == 0 && !nameTyped) {
        if (!description.isEmpty())
            setStationName(description);
        else if (!entry->isAddressOnly())
            setStationName(gui::fromComputerName(entry->label()));
    }
    updateOkButton();
}

// Works without any wait: the rows are handed over in list order, and an empty list returns false,
// which keeps the dialog open.
bool CRedundantConnectDialog::chooseComputers(std::vector<const gremoteEntry*>& computers) {
    for (int i = 0; i < list->count(); ++i) computers.push_back(gremoteEntry::of(list->item(i)));
    return !computers.empty();
}
