/*
 * Lets the user see the serial ports that can serve as uplink ports, turn one on with chosen line
 * settings, and turn it off again. The ports dialog fills its list with pointers to the ports, and
 * both the list's drawing and the value labels read a port's state afresh instead of keeping a
 * copy. Turning a port on goes through the settings dialog, whose OK starts the open and returns.
 * The answer comes back as a queued event on the window's thread, with a timer bounding the wait.
 * The ports dialog then reads the port again, whatever the settings dialog's result was.
 */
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
#include <QPolygon>
#include <QRadioButton>
#include <QStyleOptionFocusRect>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <cstdio>
#include <mutex>

#include "app/controls/guitext.h"
#include "app/dialogs/cuplinkaddressedit.h"
#include "foundation/guiservices.h"
#include "uplink/guplinkport.h"

namespace {

// Indexed by level minus lowestLevel, so level 3 is "Supervisor". The clearance box is filled in
// the same order, which makes its index the level minus 1.
constexpr const char* levelNames[] = {"None", "Operator", "Supervisor", "Administrator"};
constexpr const char* parityNames[] = {"none", "even", "odd"};
constexpr const char* flowNames[] = {"none", "RTS/CTS", "XON/XOFF", "DTR/DSR"};
constexpr int lowestLevel = 1;
constexpr int highestLevel = 4;
// The lines of the port list: the height of a line of text and 2 pixels, and the least
// height.
constexpr int lineMargin = 2;
constexpr int leastLineHeight = 14;
// Heights below this become leastLineHeight: a font of 11 pixels gives 13 and is raised to 14, one
// of 13 gives 15 and stays.
constexpr int lineHeightTooLow = 15;

// A level outside 1 to 4 gives an empty text instead of a read past the table.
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
        // The ids follow the order of the texts, and the settings are computed from them, so
        // reordering a row's texts changes the values that are read and stored.
        group->addButton(button, id++);
        line->addWidget(button);
    }
    grid->addLayout(line, row, 1);
    return group;
}

// A caption whose mnemonic takes the keyboard to the field.
QLabel* buddyLabel(const char* caption, QWidget* field) {
    // The label takes the field's parent as its own, so the field must already have been created
    // with its parent.
    auto* label = new QLabel(QString::fromLatin1(caption), field->parentWidget());
    label->setBuddy(field);
    return label;
}

void check(QButtonGroup* group, int id) {
    // A value without a button, such as 9 data bits giving id 2, leaves the group with nothing
    // checked.
    if (QAbstractButton* button = group->button(id)) button->setChecked(true);
}

// The lines of the port list, drawn as the list's own: the picture in its column, the port's
// name after it, the selection in the highlight colours and the focus frame where the focus is.
class uplinkPortDelegate final : public QStyledItemDelegate {
public:
    // The list is also the delegate's QObject parent: it deletes the delegate, so the reference
    // does not outlive the list.
    explicit uplinkPortDelegate(CUplinkPortList& list) : QStyledItemDelegate(&list), m_list(list) {}

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        return {QStyledItemDelegate::sizeHint(option, index).width() + CUplinkPortList::textLeft, m_list.lineHeight()};
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        using picture = CUplinkPortList::picture;
        const QPalette& colours = m_list.palette();
        // Asked of the port at each paint, so repainting is enough to show a changed state.
        const picture shown = m_list.shownPicture(index.row());
        const bool selected = option.state.testFlag(QStyle::State_Selected);
        painter->save();
        painter->fillRect(option.rect, colours.color(selected ? QPalette::Highlight : QPalette::Base));
        if (shown != picture::none) {
            // Centres the picture: a line of 18 pixels leaves 6 over, so it starts 3 below the
            // line's top.
            const int top = option.rect.top() + (option.rect.height() - CUplinkPortList::pictureHeight) / 2;
            painter->drawPixmap(option.rect.left() + CUplinkPortList::pictureLeft, top, m_list.pictureOf(shown));
        }
        QColor text = colours.color(selected ? QPalette::HighlightedText : QPalette::Text);
        // Comes after the selection's choice and overrides it, so a port the station uses stays
        // grey even when selected.
        if (shown == picture::usedByStation) text = colours.color(QPalette::Disabled, QPalette::Text);
        painter->setPen(text);
        painter->setFont(m_list.font());
        const QRect place = option.rect.adjusted(CUplinkPortList::textLeft, 0, 0, 0);
        painter->drawText(place, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, index.data().toString());
        if (option.state.testFlag(QStyle::State_HasFocus)) {
            QStyleOptionFocusRect frame;
            // initFrom() also fills in the list's own rectangle, so the line's rectangle has to be
            // set after it.
            frame.initFrom(&m_list);
            frame.rect = option.rect;
            frame.backgroundColor = colours.color(selected ? QPalette::Highlight : QPalette::Base);
            m_list.style()->drawPrimitive(QStyle::PE_FrameFocusRect, &frame, painter, &m_list);
        }
        painter->restore();
    }

private:
    CUplinkPortList& m_list;
};

}  // namespace

// --- Uplink Port Settings

// The dialog while it lives, for the open's thread to post its answer to; told under the
// lock, so that the dialog never goes while an answer is being posted to it.
struct CUplinkPortSettingsDialog::openAnswers {
    std::mutex lock;
    // Null once the dialog's destructor has run. The open's callback shares ownership of this
    // struct, so the lock and this pointer remain valid after the dialog is gone.
    CUplinkPortSettingsDialog* dialog = nullptr;
};

CUplinkPortSettingsDialog::CUplinkPortSettingsDialog(guplinkPort& port, QWidget* parent)
    : QDialog(parent), m_port(port), m_answers(std::make_shared<openAnswers>()) {
    m_answers->dialog = this;
    setWindowTitle(QStringLiteral("Uplink Port Settings"));
    auto* grid = new QGridLayout;
    baud = new QComboBox(this);
    // Added in the order of baudRates, so an index in the box is also an index in the array, both
    // here and in readSettings().
    for (uint32_t rate : baudRates) baud->addItem(QString::number(rate));
    grid->addWidget(buddyLabel("&Baud rate:", baud), 0, 0);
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
    // These two are in no button group: they exclude each other as ungrouped radio buttons of one
    // parent, apart from the grouped rows above.
    hex = new QRadioButton(QStringLiteral("&Hex"), this);
    decimal = new QRadioButton(QStringLiteral("Deci&mal"), this);
    auto* addressLine = new QHBoxLayout;
    for (QWidget* w : std::initializer_list<QWidget*>{address, addressUp, addressDown, hex, decimal}) addressLine->addWidget(w);
    grid->addWidget(buddyLabel("SABus &address:", address), 5, 0);
    grid->addLayout(addressLine, 5, 1);

    clearance = new QComboBox(this);
    for (const char* name : levelNames) clearance->addItem(QString::fromLatin1(name));
    grid->addWidget(buddyLabel("&Clearance:", clearance), 6, 0);
    grid->addWidget(clearance, 6, 1);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addWidget(buttons);

    // The port's stored settings, else the last saved for any port, else the built-in ones.
    const guplinkSettings s = m_port.getSettings();
    // Adding the items has made the first one current. Without this reset, a stored rate that is
    // not offered, such as 115200, would show as 38400.
    baud->setCurrentIndex(-1);
    for (size_t i = 0; i < baudRates.size(); ++i)
        if (baudRates[i] == s.baud) baud->setCurrentIndex(static_cast<int>(i));
    constexpr int lowestDataBits = 7;
    // The ids start at 0: 7 data bits check button 0 and 8 check button 1. Stop bits are shifted
    // by 1 in the same way, and readSettings() adds both offsets back.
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
    // The value is compared only if the field could be read. On refusal, out is left untouched and
    // the text is selected for retyping.
    if (!address->getValue(value) || value < CUplinkAddressEdit::lowest || value > CUplinkAddressEdit::highest) {
        guiMessageBox(gstr(address->isHex() ? hexAddressMessage : decimalAddressMessage), gmbOk);
        address->setFocus();
        address->selectAll();
        return false;
    }
    const int rate = baud->currentIndex();
    // With no rate chosen the index is -1, which is passed on as rate 0 instead of indexing the
    // array.
    out.baud = rate >= 0 ? baudRates[static_cast<size_t>(rate)] : 0;
    out.dataBits = dataBits->checkedId() + 7;
    out.parity = parity->checkedId();
    out.stopBits = stopBits->checkedId() + 1;
    out.flowControl = flow->checkedId();
    out.userLevel = clearance->currentIndex() + lowestLevel;
    out.address = static_cast<uint8_t>(value);
    return true;
}

CUplinkPortSettingsDialog::~CUplinkPortSettingsDialog() {
    // Waits for an answer that is just being posted. Later answers find the null pointer and
    // return, and Qt discards events still queued for a destroyed object.
    std::lock_guard<std::mutex> hold(m_answers->lock);
    m_answers->dialog = nullptr;
}

void CUplinkPortSettingsDialog::accept() {
    // A second OK while an answer is awaited must not start another open.
    if (m_opening) return;
    guplinkSettings s;
    if (!readSettings(s)) return;
    // The device's open may never return: it runs on the port's own thread, and this thread
    // hears its answer, or says after the bound that there is none.
    m_opening = true;
    // The callback captures the shared struct and not the dialog, which may be gone when the
    // answer comes. The queued call only posts an event under the lock; openAnswered() runs later
    // from the event loop, outside it.
    m_port.open(s, 1, [answers = m_answers](int opened) {
        std::lock_guard<std::mutex> hold(answers->lock);
        if (answers->dialog == nullptr) return;
        QMetaObject::invokeMethod(
            answers->dialog, [dialog = answers->dialog, opened] { dialog->openAnswered(opened); },
            Qt::QueuedConnection);
    });
    // With the dialog as its context, the timer's call is dropped if the dialog is destroyed
    // first. openLimit is read here, so a change to it must come before OK.
    QTimer::singleShot(openLimit, this, [this] {
        if (!m_opening) return;
        // Cleared before the box is shown, so that openAnswered() ignores an answer delivered from
        // here on.
        m_opening = false;
        guiMessageBox(gstr(openNotAnsweredMessage), gmbOk | gmbIconExclamation);
        // The base's accept() ends the dialog; the override would read the values and start
        // another open.
        QDialog::accept();
    });
}

void CUplinkPortSettingsDialog::openAnswered(int opened) {
    // After the bound's box the port serves, or not, on its own.
    if (!m_opening) return;
    // Cleared before the result is looked at, so that after a failure the dialog stays with its
    // values and OK can try again.
    m_opening = false;
    if (opened != 1) {
        guiMessageBox(gstr(openFailedMessage), gmbOk);
        return;
    }
    QDialog::accept();
}

// --- the list

CUplinkPortList::CUplinkPortList(QWidget* parent) : QListWidget(parent) {
    setFont(QApplication::font());
    // Lets the view measure one item for all, which holds because the delegate gives each line the
    // same lineHeight().
    setUniformItemSizes(true);
    setItemDelegate(new uplinkPortDelegate(*this));
}

int CUplinkPortList::lineHeight() const {
    const int height = QFontMetrics(font()).height() + lineMargin;
    return height < lineHeightTooLow ? leastLineHeight : height;
}

QPixmap CUplinkPortList::pictureOf(picture kind) const {
    // A serial connector: its shell in the button colours, its pins in the window colour;
    // an open port has its plug in.
    const QPalette& colours = palette();
    QPixmap image(pictureWidth, pictureHeight);
    image.fill(Qt::transparent);
    QPainter p(&image);
    const QColor face = colours.color(QPalette::Button);
    const QColor shadow = colours.color(QPalette::Dark);
    const QColor window = colours.color(QPalette::Base);
    p.setPen(shadow);
    p.setBrush(face);
    p.drawPolygon(QPolygon({QPoint(1, 2), QPoint(13, 2), QPoint(11, 9), QPoint(3, 9)}));
    // Four pins in each row: the upper at x 4, 6, 8 and 10, the lower one pixel further right at
    // 5, 7, 9 and 11.
    for (int x = 4; x <= 10; x += 2) {
        p.fillRect(x, 4, 1, 1, window);
        p.fillRect(x + 1, 7, 1, 1, window);
    }
    // The plug's two parts, below and above the shell, are all that tells an open port's picture
    // from that of a port the station uses.
    if (kind == picture::open) {
        p.fillRect(5, 9, 5, 3, colours.color(QPalette::WindowText));
        p.fillRect(6, 0, 3, 2, colours.color(QPalette::WindowText));
    }
    return image;
}

void CUplinkPortList::fill() {
    clear();
    for (const auto& port : uplinkPorts()) {
        auto* item = new QListWidgetItem(gui::fromFileName(port->name()), this);
        // The item holds a plain pointer and owns nothing: the ports must outlive the items, or
        // the list must be filled again before it is used.
        item->setData(Qt::UserRole, QVariant::fromValue(static_cast<void*>(port.get())));
    }
    refresh();
}

guplinkPort* CUplinkPortList::portAt(int row) const {
    const QListWidgetItem* it = item(row);
    // A row without an item, such as -1 when nothing is selected, gives null, which callers have
    // to expect.
    return it ? static_cast<guplinkPort*>(it->data(Qt::UserRole).value<void*>()) : nullptr;
}

CUplinkPortList::picture CUplinkPortList::shownPicture(int row) const {
    const guplinkPort* port = portAt(row);
    if (!port) return picture::none;
    // Tested first, so a port that is both open and in use by the station shows as open.
    if (port->isOpen()) return picture::open;
    return port->inUseByStation() ? picture::usedByStation : picture::none;
}

void CUplinkPortList::refresh() { viewport()->update(); }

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
    // Runs upwards from the last row, so the lowest row that is open or free wins: with row 0 used
    // by the station and rows 1 and 2 free, first ends as 1. If no row qualifies it stays 0.
    for (int row = list->count() - 1; row >= 0; --row) {
        guplinkPort* port = list->portAt(row);
        if (port->isOpen() || !port->inUseByStation()) first = row;
    }
    list->setCurrentRow(first);
    // Called directly because the signal is connected only afterwards and the first selection
    // would otherwise show nothing.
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
        // Emptied before the early return, so a closed port does not keep the values of the one
        // shown before.
        values[i]->clear();
    }
    if (!open) return;
    const guplinkSettings s = port->settings();
    char addressText[32];
    // Address 32 is written as "20h (32)".
    std::snprintf(addressText, sizeof addressText, "%02Xh (%d)", static_cast<unsigned>(s.address),
                  static_cast<int>(s.address));
    values[0]->setText(QString::number(s.baud));
    values[1]->setText(QString::number(s.dataBits));
    // A parity or flow control outside its table leaves the label blank.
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
        // The port already is what the click asks for, for instance when a late open succeeded
        // after the box was last drawn. The click then only brings the display up to date.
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
    // Run after either branch: if the settings dialog was cancelled, this takes back the tick that
    // the click had set.
    showSelected();
    list->refresh();
}
