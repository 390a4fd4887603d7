/*
 * Shows one port's devices at a time with a mark for each, and turns the marks into work items.
 * The constructor fills the port list once and selects the first port; after that selectionChanged
 * decides when the device list is rebuilt. The lists hold names and places instead of pointers,
 * and selectedPort and deviceAt look the objects up at each use. m_row is the port whose devices
 * are shown; while a selection change is being handled it can differ from the list's current row.
 */
#include "app/dialogs/cenabledevicesdialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/controls/cextentlistbox.h"
#include "app/controls/guitext.h"
#include "devices/gdriver.h"
#include "devices/jserialport.h"
#include "foundation/guiservices.h"
#include "foundation/gworkqueue.h"
#include "foundation/jhashtable.h"
#include "resources/stringids.h"
#include "station/gobjectkind.h"

namespace {

// A device line's data: its place in the port's order and its name.
constexpr int devicePlaceRole = Qt::UserRole;
constexpr int deviceNameRole = Qt::UserRole + 1;

constexpr int persistState = 1;

}  // namespace

CEnableDevicesDialog::CEnableDevicesDialog(QWidget* parent) : CStationBoundDialog(parent) {
    setModal(true);
    setWindowTitle(QStringLiteral("Enable/Disable Devices"));
    ports = new CExtentListBox(this);
    portsLabel = new QLabel(QStringLiteral("&Devices on:"), this);
    portsLabel->setBuddy(ports);
    devices = new CExtentCheckListBox(CExtentCheckListBox::order::asAdded, this);
    devicesLabel = new QLabel(QStringLiteral("&Enabled devices:"), this);
    devicesLabel->setBuddy(devices);
    ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setDefault(true);
    cancel = new QPushButton(QStringLiteral("Cancel"), this);
    applyButton = new QPushButton(QStringLiteral("Apply"), this);
    revert = new QPushButton(QStringLiteral("Revert"), this);
    applyButton->setEnabled(false);
    revert->setEnabled(false);

    auto* left = new QVBoxLayout;
    left->addWidget(portsLabel);
    left->addWidget(ports);
    auto* middle = new QVBoxLayout;
    middle->addWidget(devicesLabel);
    middle->addWidget(devices);
    QVBoxLayout* buttons = buttonColumn({ok, cancel, applyButton, revert});
    auto* row = new QHBoxLayout(this);
    row->addLayout(left, 1);
    row->addLayout(middle, 1);
    row->addLayout(buttons);

    connect(ok, &QPushButton::clicked, this, [this] { onOk(); });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(applyButton, &QPushButton::clicked, this, [this] { onApply(); });
    connect(revert, &QPushButton::clicked, this, [this] { onRevert(); });
    // Only the first change has work to do: the flag and both buttons stay set until settle(),
    // even when the user puts the mark back.
    devices->onCheckChanged([this](int) {
        if (m_modified) return;
        m_modified = true;
        applyButton->setEnabled(true);
        revert->setEnabled(true);
    });

    jhashIterator it(&gobjectKind::port().table);
    jserialPort* port = nullptr;
    while (it.get(port)) {
        if (!port->defined) continue;
        gstr text;
        port->displayName(text);
        auto* item = new QListWidgetItem(gui::latin1(text));
        // The text may be a title, such as "First line" for LINE1, so the name is kept beside it
        // for the lookup in selectedPort.
        item->setData(Qt::UserRole, gui::latin1(port->name));
        ports->addItem(item);
    }
    // Connected after the fill, so a row that becomes current while lines are added does not reach
    // selectionChanged; the check of m_row below makes up for that.
    connect(ports, &QListWidget::currentRowChanged, this, [this](int r) { selectionChanged(r); });
    if (ports->count() > 0) {
        ports->setCurrentRow(0);
        if (m_row < 0) selectionChanged(0);  // the list had made it current already
    } else {
        devices->setEnabled(false);
        devicesLabel->setEnabled(false);
    }
    // While no port is selected the device list stands on the dialog's own colour.
    if (m_row < 0) {
        QPalette palette = devices->palette();
        palette.setColor(QPalette::Base, palette.color(QPalette::Button));
        devices->setPalette(palette);
    }
    ports->updateHorizontalExtent();
}

jserialPort* CEnableDevicesDialog::selectedPort() const {
    // m_row is -1 before the first selection and after forgetStation, which gives null here.
    const QListWidgetItem* item = m_row >= 0 ? ports->item(m_row) : nullptr;
    if (!item) return nullptr;
    const gstr name = gui::toLatin1(item->data(Qt::UserRole).toString());
    return dynamic_cast<jserialPort*>(gobjectKind::port().table.find(name));
}

gdriver* CEnableDevicesDialog::deviceAt(int row) const {
    const QListWidgetItem* item = devices->item(row);
    jserialPort* port = selectedPort();
    if (!item || !port) return nullptr;
    const int place = item->data(devicePlaceRole).toInt();
    const gstr name = gui::toLatin1(item->data(deviceNameRole).toString());
    gdriver* device = port->firstDevice();
    for (int i = 0; device != nullptr && i < place; ++i) device = device->nextDevice;
    // Place and name must both fit. If an earlier device has left the port, the place leads to a
    // different one, and a differing name gives null instead of the wrong device.
    return device != nullptr && device->name == name.view() ? device : nullptr;
}

void CEnableDevicesDialog::selectionChanged(int row) {
    // m_restoring covers row changes made by the dialog itself, here on Cancel and in
    // forgetStation.
    if (m_restoring || row == m_row) return;
    if (m_modified) {
        const QString previous = m_row >= 0 ? ports->item(m_row)->text() : QString();
        const int answer = ask(stringApplyChangesTo, previous, gmbYesNoCancel | gmbIconQuestion);
        if (answer == gidCancel) {
            m_restoring = true;
            ports->setCurrentRow(m_row);
            m_restoring = false;
            return;
        }
        // Must come before m_row changes: deviceAt finds the devices through m_row, and the marks
        // still belong to the previous port. After No, they are lost when showDevices rebuilds the
        // list.
        if (answer == gidYes) apply();
        settle();
    }
    m_row = row;
    // A default palette lets the list take its inherited colours again.
    devices->setPalette(QPalette());
    showDevices();
}

void CEnableDevicesDialog::showDevices() {
    devices->setUpdatesEnabled(false);
    devices->clear();
    if (jserialPort* port = selectedPort()) {
        int place = 0;
        for (gdriver* device = port->firstDevice(); device != nullptr; device = device->nextDevice, ++place) {
            gstr text;
            device->displayName(text);
            // The state is the device's at this moment; an item posted but not yet run does not
            // show in the mark.
            QListWidgetItem* item = devices->addCheckItem(gui::latin1(text), device->enabled.load() != 0);
            item->setData(devicePlaceRole, place);
            item->setData(deviceNameRole, gui::latin1(device->name));
        }
    }
    devices->updateHorizontalExtent();
    devices->setUpdatesEnabled(true);
}

void CEnableDevicesDialog::apply() {
    for (int i = devices->count() - 1; i >= 0; --i) {
        // Changed or not, a row is posted; one whose device can't be found any more is passed
        // over.
        if (gdriver* device = deviceAt(i))
            gworkQueue::instance().post(new grequestSetDeviceEnabled(*device, devices->isChecked(i) ? 1 : 0, persistState));
    }
}

void CEnableDevicesDialog::settle() {
    m_modified = false;
    applyButton->setEnabled(false);
    revert->setEnabled(false);
}

void CEnableDevicesDialog::onOk() {
    // No settle() is needed, since the dialog closes.
    apply();
    accept();
}

void CEnableDevicesDialog::onApply() {
    apply();
    settle();
}

void CEnableDevicesDialog::onRevert() {
    for (int i = 0; i < devices->count(); ++i) {
        // The mark follows the device's present state, not the one it had when the list was
        // filled. A row without a device keeps its mark.
        if (gdriver* device = deviceAt(i)) devices->setChecked(i, device->enabled.load() != 0);
    }
    // Comes after the loop, so that changes reported while the marks are put back don't leave the
    // dialog modified.
    settle();
}

void CEnableDevicesDialog::forgetStation() {
    // Stays set for good: clearing the ports changes the current row, and selectionChanged must
    // not ask about marks or look up a port of a closing station. With m_row at -1 and both lists
    // empty, later calls of apply or onRevert find nothing to do.
    m_restoring = true;
    devices->clear();
    ports->clear();
    m_row = -1;
}
