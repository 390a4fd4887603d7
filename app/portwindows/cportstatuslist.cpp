/*
 * Builds one row per step of a port's command chains and paints the rows itself. A refill walks
 * the chains, and each row keeps its step's last result under resultRole; the delegate turns that
 * number into a colour when it paints and draws an arrow on the marked row. Marking a step or
 * storing a result therefore changes only data and asks for the touched rows to be redrawn. Both
 * ignore reports for a sequence other than the one listed, so m_sequence must match the rows at
 * all times.
 */
#include "app/portwindows/cportstatuslist.h"

#include <QFontDatabase>
#include <QPainter>
#include <QStyleOption>
#include <QStyledItemDelegate>

#include <algorithm>

#include "app/controls/guitext.h"
#include "devices/gcommandlist.h"
#include "devices/gdriver.h"
#include "devices/gporttransaction.h"
#include "devices/jserialport.h"
#include "foundation/gstr.h"
#include "resources/stringids.h"

namespace {

constexpr int listParts = 4;  // the command lists a device keeps for one run mode

// "%s: %s" with the device's text and the step's own.
QString stepText(uint32_t formatId, gportTransactionStep& step) {
    gstr format, device, command;
    format.loadString(formatId);
    step.deviceName(device);
    step.commandName(command);
    QString text = gui::latin1(format);
    const QString first = gui::latin1(device);
    const QString second = gui::latin1(command);
    const int a = text.indexOf(QLatin1String("%s"));
    if (a >= 0) text.replace(a, 2, first);
    // The second search starts behind the inserted device text, so a "%s" inside a device's name
    // is not taken for the command's place. With "%s: %s" and the device "A%s" the text becomes
    // "A%s: %s"; the search starts at 3 and finds the place at 5.
    const int b = text.indexOf(QLatin1String("%s"), a >= 0 ? a + first.size() : 0);
    if (b >= 0) text.replace(b, 2, second);
    return text;
}

// Paints the whole row without calling the base class's paint, so background, arrow, text and
// focus frame must all be drawn here. The list is its parent and deletes it.
class StepDelegate : public QStyledItemDelegate {
public:
    explicit StepDelegate(CPortStatusList& list) : QStyledItemDelegate(&list), m_list(list) {}

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const QSize base = QStyledItemDelegate::sizeHint(option, index);
        // The base class does not know of the indent kept for the arrow; without this width the
        // horizontal scroll bar would come too late and cut off long texts.
        const int width = CPortStatusList::textIndent +
                          m_list.fontMetrics().horizontalAdvance(index.data(Qt::DisplayRole).toString()) + 2;
        return {std::max(base.width(), width), m_list.itemHeight()};
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const QPalette& palette = option.palette;
        const bool selected = (option.state & QStyle::State_Selected) != 0;
        const QColor background = selected ? palette.color(QPalette::Highlight) : palette.color(QPalette::Base);
        const QColor text = selected ? palette.color(QPalette::HighlightedText)
                                     : CPortStatusList::resultColour(index.data(CPortStatusList::resultRole).toInt(),
                                                                     palette);
        painter->save();
        painter->fillRect(option.rect, background);
        if (index.row() == m_list.markedItem()) {
            // A black arrow pointing right, 8 pixels wide and 7 high.
            const int left = option.rect.left() + CPortStatusList::markerLeft;
            const int top = option.rect.top() + m_list.markerOffset();
            for (int column = 0; column < CPortStatusList::markerWidth; ++column) {
                // Integer division narrows the arrow in steps: half is 3 for columns 0 to 2, 2 for
                // columns 3 to 5 and 1 for columns 6 and 7, which gives heights of 7, 7, 7, 5, 5,
                // 5, 3 and 3.
                const int half = std::max(0, (CPortStatusList::markerHeight - 1) / 2 - column * 3 / 8);
                const int middle = top + (CPortStatusList::markerHeight - 1) / 2;
                painter->fillRect(left + column, middle - half, 1, 2 * half + 1, Qt::black);
            }
        }
        painter->setPen(text);
        QRect textRect = option.rect;
        textRect.setLeft(textRect.left() + CPortStatusList::textIndent);
        painter->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                          index.data(Qt::DisplayRole).toString());
        if (option.state & QStyle::State_HasFocus) {
            QStyleOptionFocusRect focus;
            focus.rect = option.rect;
            focus.backgroundColor = background;
            m_list.style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, painter, &m_list);
        }
        painter->restore();
    }

private:
    CPortStatusList& m_list;
};

}  // namespace

CPortStatusList::CPortStatusList(QWidget* parent) : QListWidget(parent) {
    setFont(QFontDatabase::systemFont(QFontDatabase::GeneralFont));
    // The minimum of 9 leaves the 7 pixel arrow one pixel above and below, however small the font.
    m_itemHeight = std::max(fontMetrics().boundingRect(QStringLiteral("Bogus")).height() + 2, minimumItemHeight);
    m_markerOffset = (m_itemHeight - markerHeight) / 2;
    // Uniform sizes let the view measure one row for all of them, which holds because the delegate
    // gives every row the same height.
    setUniformItemSizes(true);
    setItemDelegate(new StepDelegate(*this));
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
}

QColor CPortStatusList::resultColour(int32_t result, const QPalette& palette) {
    switch (result) {
        case gportTransactionStep::resultDisabled:
        case gportTransactionStep::resultPortClosed:
        case gportTransactionStep::resultAbandoned:
            return palette.color(QPalette::Disabled, QPalette::Text);
        case gportTransactionStep::resultTimedOut:
        case gportTransactionStep::resultTolerated:
        case gportTransactionStep::resultSendAgain:
        case gportTransactionStep::resultError:
            return QColor(255, 0, 0);
        // A result not named above, such as a kind added later, is drawn as ordinary text until it
        // gets a case here.
        default:
            return palette.color(QPalette::Text);
    }
}

// Adds a chain's steps in order. A step with a groupSize is the head of a group, and that many
// steps after it get the member format: with a groupSize of 2 the head is plain, the next two are
// members and the fourth step is plain again. A new head inside a group ends the old group.
void CPortStatusList::addChain(gportTransactionStep* first, int& widest) {
    int32_t group = 0;
    for (gportTransactionStep* step = first; step != nullptr; step = step->next) {
        if (step->groupSize > 0) group = 0;
        QString text;
        if (group == 0) {
            text = stepText(stringStepFormat, *step);
        } else {
            text = stepText(stringGroupMemberStepFormat, *step);
            --group;
        }
        // The row depends on m_sequence, which refill must have set before. A negative row appends
        // the step, and one past the end is clamped to the end.
        const int32_t row = step->row(m_sequence);
        auto* item = new QListWidgetItem(text);
        item->setData(resultRole, static_cast<int>(step->result.load()));
        insertItem(std::clamp(row < 0 ? count() : row, 0, count()), item);
        widest = std::max(widest, fontMetrics().horizontalAdvance(text));
        if (step->groupSize > 0) group = step->groupSize;
    }
}

// Asking for the sequence already shown does nothing unless force is set, so a caller that changes
// the port but keeps the sequence must force the refill. A null port leaves the list empty.
void CPortStatusList::refill(jserialPort* port, int32_t sequence, bool force) {
    if (!force && sequence == m_sequence) return;
    m_sequence = sequence;
    // The port is detached before the rows go and attached again once they are complete, so that
    // no step is reported against a half-built list.
    setDiagnosticsPort(nullptr);
    setUpdatesEnabled(false);
    clear();
    // The old row number means nothing once the rows are cleared.
    m_marked = noItem;
    int widest = 0;
    if (port != nullptr) {
        if (sequence == gcommandList::pollingSequence) {
            if (port->pollingSequence()) addChain(port->pollingSequence()->first, widest);
        } else {
            // Polling is one chain held by the port, while an initialisation is spread over its
            // devices: each device in turn adds its lists, part 0 to part 3.
            for (gdriver* device = port->firstDevice(); device != nullptr; device = device->nextDevice)
                for (int part = 0; part < listParts; ++part)
                    if (gcommandList* list = device->initList(sequence, part)) addChain(list->first, widest);
        }
        // The port keeps a last step only for sequences below stepLists, so the range is checked
        // before asking.
        if (sequence >= 0 && sequence < jserialPort::stepLists) m_marked = port->lastStepValue(sequence);
    }
    setUpdatesEnabled(true);
    setDiagnosticsPort(port);
}

// A row out of range, noItem included, yields no item and nothing is redrawn.
void CPortStatusList::redrawItem(int32_t item) {
    if (QListWidgetItem* it = this->item(item)) viewport()->update(visualItemRect(it));
}

// A report for another sequence counts as noItem and so takes the arrow away. The old and the new
// row are both redrawn, since the arrow leaves one and enters the other.
void CPortStatusList::markCurrent(int32_t item, int32_t sequence) {
    if (sequence != m_sequence) item = noItem;
    if (item == m_marked) return;
    const int32_t old = m_marked;
    m_marked = item;
    if (old != noItem) redrawItem(old);
    if (item != noItem) redrawItem(item);
}

// A result also removes the arrow, whichever row or sequence it is for; the result itself is
// stored only if it belongs to the sequence shown, as noItem finds no row.
void CPortStatusList::setResult(int32_t item, int32_t sequence, int32_t result) {
    if (sequence != m_sequence) item = noItem;
    if (m_marked != noItem) {
        redrawItem(m_marked);
        m_marked = noItem;
    }
    if (QListWidgetItem* it = this->item(item)) {
        it->setData(resultRole, static_cast<int>(result));
        redrawItem(item);
    }
}
