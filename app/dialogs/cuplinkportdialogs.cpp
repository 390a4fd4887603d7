#include "app/dialogs/cuplinkportdialogs.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QRadioButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <cstdio>

#include "app/dialogs/cuplinkaddressedit.h"
#include "foundation/guiservices.h"
#include "uplink/guplinkport.h"

namespace {

constexpr const char* levelNames[] = {"None", "Operator", "Supervisor", "Administrator"};
constexpr const char* parityNames[] = {"none", "even", "odd"};
constexpr const char* flowNames[] = {"none", "RTS/CTS", "XON/XOFF", "DTR/DSR"};
constexpr int lowestLevel = 1;
constexpr int highestLevel = 4;
// The marks of the list: 15 by 12 pixels.
constexpr int markWidth = 15;
constexpr int markHeight = 12;

QString levelName(int level) {
    return level >= lowestLevel && level <= highestLevel ? QString::fromLatin1(levelNames[level - lowestLevel])
                                                         : QString();
}

// A radio group of the texts, numbered from 0, in one row.
QButtonGroup* radioRow(QWidget* owner, QGridLayout* grid, int row, const char* caption,
                       std::initializer_list<const char*> texts) {
    auto* group = new QButtonGroup(owner);
    grid->addWidget(new QLabel(QString::fromLatin1(caption), owner), row, 0);
    auto* line = new QHBoxLayout;
    int id = 0;
    for (const char* text : texts) {
        auto* button = new QRadioButton(QString::fromLatin1(text), owner);
        group->addButton(button, id++);
        line->addWidget(button);
    }
    grid->addLayout(line, row, 1);
    return group;
}

void check(QButtonGroup* group, int id) {
    if (QAbstractButton* button = group->button(id)) button->setChecked(true);
}

// The mark of an open port (filled) and of a closed port that the station uses (framed).
QIcon mark(bool filled) {
    QPixmap pixmap(markWidth, markHeight);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setPen(QColor(0x80, 0x80, 0x80));
    painter.setBrush(filled ? QBrush(QColor(0x00, 0x80, 0x00)) : QBrush(Qt::NoBrush));
    painter.drawRect(2, 1, markWidth - 5, markHeight - 3);
    return QIcon(pixmap);
}

}  // namespace

// --- Uplink Port Settings

CUplinkPortSettingsDialog::CUplinkPortSettingsDialog(guplinkPort& port, QWidget* parent)
    : QDialog(parent), m_port(port) {
    setWindowTitle(QStringLiteral("Uplink Port Settings"));
    auto* grid = new QGridLayout;
    baud = new QComboBox(this);
    for (uint32_t rate : baudRates) baud->addItem(QString::number(rate));
    grid->addWidget(new QLabel(QStringLiteral("&Baud rate:"), this), 0, 0);
    grid->addWidget(baud, 0, 1);
    dataBits = radioRow(this, grid, 1, "Data bits:", {"&7", "&8"});
    parity = radioRow(this, grid, 2, "Parity:", {"&None", "&Even", "O&dd"});
    stopBits = radioRow(this, grid, 3, "Stop bits:", {"&1", "&2"});
    flow = radioRow(this, grid, 4, "Flow control:", {"N&one", "&RTS/CTS", "&XON/XOFF", "D&TR/DSR"});

    address = new CUplinkAddressEdit(this);
    addressUp = new QToolButton(this);
    addressUp->setArrowType(Qt::UpArrow);
    addressDown = new QToolButton(this);
    addressDown->setArrowType(Qt::DownArrow);
    hex = new QRadioButton(QStringLiteral("&Hex"), this);
    decimal = new QRadioButton(QStringLiteral("Deci&mal"), this);
    auto* addressLine = new QHBoxLayout;
    for (QWidget* w : std::initializer_list<QWidget*>{address, addressUp, addressDown, hex, decimal}) addressLine->addWidget(w);
    grid->addWidget(new QLabel(QStringLiteral("SABus &address:"), this), 5, 0);
    grid->addLayout(addressLine, 5, 1);

    clearance = new QComboBox(this);
    for (const char* name : levelNames) clearance->addItem(QString::fromLatin1(name));
    grid->addWidget(new QLabel(QStringLiteral("&Clearance:"), this), 6, 0);
    grid->addWidget(clearance, 6, 1);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addWidget(buttons);

    // The port's stored settings, else the last saved for any port, else the built-in ones.
    const guplinkSettings s = m_port.getSettings();
    baud->setCurrentIndex(-1);
    for (size_t i = 0; i < baudRates.size(); ++i)
        if (baudRates[i] == s.baud) baud->setCurrentIndex(static_cast<int>(i));
    constexpr int lowestDataBits = 7;
    check(dataBits, s.dataBits - lowestDataBits);
    check(parity, s.parity);
    check(stopBits, s.stopBits - 1);
    check(flow, s.flowControl);
    clearance->setCurrentIndex(s.userLevel - lowestLevel);
    address->setValue(s.address);
    (address->isHex() ? hex : decimal)->setChecked(true);

    connect(hex, &QRadioButton::clicked, this, [this] { address->setHex(hex->isChecked()); });
    connect(decimal, &QRadioButton::clicked, this, [this] { address->setHex(hex->isChecked()); });
    connect(addressUp, &QToolButton::clicked, this, [this] { address->step(1); });
    connect(addressDown, &QToolButton::clicked, this, [this] { address->step(-1); });
}

bool CUplinkPortSettingsDialog::readSettings(guplinkSettings& out) {
    uint32_t value = 0;
    if (!address->getValue(value) || value < CUplinkAddressEdit::lowest || value > CUplinkAddressEdit::highest) {
        guiMessageBox(gstr(address->isHex() ? hexAddressMessage : decimalAddressMessage), gmbOk);
        address->setFocus();
        address->selectAll();
        return false;
    }
    const int rate = baud->currentIndex();
    out.baud = rate >= 0 ? baudRates[static_cast<size_t>(rate)] : 0;
    out.dataBits = dataBits->checkedId() + 7;
    out.parity = parity->checkedId();
    out.stopBits = stopBits->checkedId() + 1;
    out.flowControl = flow->checkedId();
    out.userLevel = clearance->currentIndex() + lowestLevel;
    out.address = static_cast<uint8_t>(value);
    return true;
}

void CUplinkPortSettingsDialog::accept() {
    guplinkSettings s;
    if (!readSettings(s)) return;
    if (!m_port.open(s, 1)) {
        guiMessageBox(gstr(openFailedMessage), gmbOk);
        return;
    }
    QDialog::accept();
}

// --- the list

CUplinkPortList::CUplinkPortList(QWidget* parent) : QListWidget(parent) {
    setIconSize(QSize(markWidth, markHeight));
}

void CUplinkPortList::fill() {
    clear();
    for (const auto& port : uplinkPorts()) {
        auto* item = new QListWidgetItem(QString::fromUtf8(port->name().c_str()), this);
        item->setData(Qt::UserRole, QVariant::fromValue(static_cast<void*>(port.get())));
    }
    refresh();
}

guplinkPort* CUplinkPortList::portAt(int row) const {
    const QListWidgetItem* it = item(row);
    return it ? static_cast<guplinkPort*>(it->data(Qt::UserRole).value<void*>()) : nullptr;
}

void CUplinkPortList::refresh() {
    for (int row = 0; row < count(); ++row) {
        guplinkPort* port = portAt(row);
        QListWidgetItem* it = item(row);
        const bool open = port->isOpen();
        const bool used = !open && port->inUseByStation();
        it->setIcon(open ? mark(true) : used ? mark(false) : QIcon());
        it->setForeground(used ? palette().color(QPalette::Disabled, QPalette::Text) : palette().color(QPalette::Text));
    }
}

// --- Uplink Ports

CUplinkPortsDialog::CUplinkPortsDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Uplink Ports"));
    list = new CUplinkPortList(this);
    useAsUplink = new QCheckBox(QStringLiteral("&Use as uplink port"), this);
    auto* grid = new QGridLayout;
    const char* names[] = {"Baud rate:", "Data bits:", "Parity:", "Stop bits:", "Flow control:", "SABus address:",
                           "Clearance:"};
    for (size_t i = 0; i < values.size(); ++i) {
        captions[i] = new QLabel(QString::fromLatin1(names[i]), this);
        values[i] = new QLabel(this);
        grid->addWidget(captions[i], static_cast<int>(i), 0);
        grid->addWidget(values[i], static_cast<int>(i), 1);
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(list);
    layout->addWidget(useAsUplink);
    layout->addLayout(grid);
    layout->addWidget(buttons);

    list->fill();
    int first = 0;
    for (int row = list->count() - 1; row >= 0; --row) {
        guplinkPort* port = list->portAt(row);
        if (port->isOpen() || !port->inUseByStation()) first = row;
    }
    list->setCurrentRow(first);
    showSelected();
    connect(list, &QListWidget::currentRowChanged, this, [this] { showSelected(); });
    // The box shows the port's state; a click asks for the change rather than toggling.
    connect(useAsUplink, &QCheckBox::clicked, this, [this] { toggleSelected(); });
}

void CUplinkPortsDialog::showSelected() {
    guplinkPort* port = list->portAt(list->currentRow());
    const bool open = port && port->isOpen();
    useAsUplink->setChecked(open);
    for (size_t i = 0; i < values.size(); ++i) {
        captions[i]->setEnabled(open);
        values[i]->setEnabled(open);
        values[i]->clear();
    }
    if (!open) return;
    const guplinkSettings s = port->settings();
    char addressText[32];
    std::snprintf(addressText, sizeof addressText, "%02Xh (%d)", static_cast<unsigned>(s.address),
                  static_cast<int>(s.address));
    values[0]->setText(QString::number(s.baud));
    values[1]->setText(QString::number(s.dataBits));
    values[2]->setText(s.parity >= 0 && s.parity <= 2 ? QString::fromLatin1(parityNames[s.parity]) : QString());
    values[3]->setText(QString::number(s.stopBits));
    values[4]->setText(s.flowControl >= 0 && s.flowControl <= 3 ? QString::fromLatin1(flowNames[s.flowControl])
                                                                : QString());
    values[5]->setText(QString::fromLatin1(addressText));
    values[6]->setText(levelName(s.userLevel));
}

void CUplinkPortsDialog::toggleSelected() {
    guplinkPort* port = list->portAt(list->currentRow());
    if (!port) return;
    // The click has already flipped the box: it now shows the opposite of the port's state.
    if (useAsUplink->isChecked() == port->isOpen()) {
        showSelected();
        return;
    }
    if (port->isOpen()) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        port->close();
        QApplication::restoreOverrideCursor();
    } else {
        CUplinkPortSettingsDialog settings(*port, this);
        runSettings(settings);
    }
    showSelected();
    list->refresh();
}
