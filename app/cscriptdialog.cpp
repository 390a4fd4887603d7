/*
 * Shows a program's dialog as a Qt window and carries the user's answers back to the program.
 * gscriptDialogRun, on the program's thread, runs the dialog through a localPeer, which sends it
 * as bytes to the GUI thread and then sleeps until an answer comes. There a CScriptDialog builds
 * its controls from a mirror of the dialog. A pressed button reads the controls and queues their
 * values, and the window stays disabled until the program sends an update or closes it. The two
 * threads share a localExchange, while m_ready, m_waiting and m_ended decide what the window
 * accepts at any moment.
 */
#include "app/cscriptdialog.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFontMetrics>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QToolButton>
#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "app/controls/guitext.h"
#include "app/gguithread.h"
#include "app/gmainframelink.h"
#include "foundation/fsocketerror.h"
#include "foundation/gmemorystream.h"
#include "foundation/guiservices.h"
#include "platform/locale.h"
#include "resources/stringids.h"
#include "scl/scldialogruntime.h"
#include "scl/scldialogunits.h"
#include "scl/sclthreadtask.h"

using namespace sclDialogUnits;

namespace {

// The item data role under which list and menu lines carry their entry's index.
constexpr int entryRole = Qt::UserRole;
// Room in dialog units: labels above controls, the gap before a suffix, the lift of a
// label beside a control, and the arrows of an integer edit.
constexpr int32_t labelAbove = 11, suffixGap = 3, labelLift = 2, arrowsWidth = 10;
// All three are converted with y(), the indent too. One button's step is y(9) + y(2), converted
// apart, which need not equal y(11).
constexpr int32_t radioIndent = 7, radioHeight = 9, radioGap = 2;
constexpr int popupMargin = 5;
// The dropped list of a menu: room for 20 lines of the font and 5 pixels.
constexpr int32_t droppedLines = 20, droppedMargin = 5;
// Menus drop their list below the field, never over it, so that the room above holds.
constexpr char listBelowField[] = "QComboBox { combobox-popup: 0; }";
constexpr char carriageReturn = '\r';

// Counts on the edit roles following realEdit in the order of the edit kinds. eventFilter
// subtracts realEdit again to get the kind back, so the two orders have to change together.
gscriptControlRole editRole(int32_t kind) { return static_cast<gscriptControlRole>(static_cast<int>(gscriptControlRole::realEdit) + kind); }

// A caption without the carriage return that puts it above its control.
QString captionText(const gstr& caption) {
    QString text = gui::latin1(caption);
    // Takes off one return at the end; returns inside the caption stay.
    if (text.endsWith(QChar(carriageReturn))) text.chop(1);
    return text;
}

// A caption's label: the program's text as it stands, never read as markup.
QLabel* captionLabel(const gstr& caption, QWidget* parent) {
    auto* label = new QLabel(captionText(caption), parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// A converted caption as it measures: "&" marks are not shown, "&&" is one ampersand.
QString withoutMarks(QString text) {
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // The character after a mark is copied unseen, so "Save && E&xit" measures as "Save &
        // Exit". A lone mark at the very end is dropped.
        if (text[i] == QLatin1Char('&') && i + 1 < text.size()) ++i;
        else if (text[i] == QLatin1Char('&')) continue;
        out.append(text[i]);
    }
    return out;
}

// Measures with the application's font and style, the same ones the controls are drawn with, so
// that the layout fits what is shown.
class qtMeasure final : public sclDialogMeasure {
public:
    int32_t textWidth(const gstr& text, bool prefixes) override {
        const QString shown = prefixes ? withoutMarks(gui::latin1(text)) : gui::latin1(text);
        return clamp(QFontMetrics(QApplication::font()).horizontalAdvance(shown));
    }
    sclDialogSize wrappedSize(const gstr& text, int32_t width) override {
        // The width is at least 1 and the height as good as unlimited, so the text wraps by its
        // width alone and the height comes out as needed.
        const QRect r = QFontMetrics(QApplication::font())
                            .boundingRect(QRect(0, 0, std::max(1, width), maxPixels), Qt::TextWordWrap | Qt::TextExpandTabs,
                                          gui::latin1(text));
        return {clamp(r.width()), clamp(r.height())};
    }
    int32_t scrollBarWidth() override { return QApplication::style()->pixelMetric(QStyle::PM_ScrollBarExtent); }
};

// Whether a number edit of that kind takes the character.
bool numberCharacter(int32_t kind, QChar c) {
    // Judges one character, not the number as a whole. Control characters pass so that keys such
    // as Backspace and Tab keep working in the edit.
    const char16_t u = c.unicode();
    if (u < 0x80 && (std::iscntrl(u) || std::isdigit(u))) return true;
    if (u == '+' || u == '-') return true;
    if (kind != sclDialogEdit::real) return false;
    if (u == 'e' || u == 'E') return true;
    // A real number takes the separator of the locale: where that is a comma, a typed point is
    // refused.
    const std::string separator = platform::localeFormats().decimalSeparator;
    return !separator.empty() && u == static_cast<unsigned char>(separator[0]);
}

}  // namespace

// Made at the first call and kept until the program ends, so the reference may be held.
sclDialogMeasure& gscriptDialogMeasure() {
    static qtMeasure measure;
    return measure;
}

// The driver is taken by reference and called until the window has ended, so it must outlive the
// window. The timer is set up here but starts at the end of build(); each tick asks the driver
// whether the program still wants the dialog, and a false cancels it.
CScriptDialog::CScriptDialog(std::unique_ptr<sclDialogMirror> dialog, gscriptDialogDriver& driver, QWidget* parent)
    : QDialog(parent), m_dialog(std::move(dialog)), m_driver(driver) {
    m_keepOpen.setInterval(keepOpenPeriodMs);
    connect(&m_keepOpen, &QTimer::timeout, this, [this] {
        if (!m_driver.keepOpen()) cancelDialog();
    });
}

CScriptDialog::~CScriptDialog() = default;

// Every control goes through here. The role and id become properties of the widget, by which
// control() finds it and eventFilter knows how to treat its keys. Sizes below zero, which a narrow
// object can give, become zero.
QWidget* CScriptDialog::place(QWidget* widget, gscriptControlRole role, int32_t id, int x, int y, int width, int height) {
    // createCheckBox looks at this to see whether a check box directly follows another. Captions
    // and suffixes count as controls in between.
    m_lastRole = role;
    widget->setProperty(roleProperty, static_cast<int>(role));
    widget->setProperty(idProperty, id);
    widget->setGeometry(x, y, std::max(0, width), std::max(0, height));
    widget->show();
    return widget;
}

// The item's right and bottom lie just outside it, while QRect's second corner lies inside, hence
// the - 1: bounds from 10 to 110 give a width of 100.
QRect CScriptDialog::area(const sclDialogItem& item) const {
    return QRect(QPoint(m_geometry.left + item.bounds.left, m_geometry.top + item.bounds.top),
                 QPoint(m_geometry.left + item.bounds.right - 1, m_geometry.top + item.bounds.bottom - 1));
}

QWidget* CScriptDialog::control(int32_t id) const {
    // The validity test matters for id 0: a child without the property, such as one Qt makes
    // itself, would read as 0 as well. Captions, suffixes and the lower arrow share the id -1 and
    // cannot be told apart here.
    for (QWidget* w : findChildren<QWidget*>())
        if (w->property(idProperty).isValid() && w->property(idProperty).toInt() == id) return w;
    return nullptr;
}

int CScriptDialog::droppedListHeight() {
    // Worked out in 64 bits before it is clamped. With a character height of 16 the room is 20 *
    // 16 + 5 = 325 pixels.
    return clamp(int64_t{droppedLines} * guiCharHeight.load() + droppedMargin);
}

QPushButton* CScriptDialog::button(int32_t number) const {
    return qobject_cast<QPushButton*>(control(buttonIdBase + number));
}

// Call it once, before the window is shown. False means that the values could not be put into the
// controls; the window then exists but has to be ended by the caller.
bool CScriptDialog::build() {
    // The order matters: the geometry comes from the layout, and area() needs it for every control
    // that createControls makes.
    m_dialog->layout();
    m_geometry = m_dialog->geometry();
    setFixedSize(m_geometry.clientWidth, m_geometry.clientHeight);
    setWindowTitle(gui::latin1(m_dialog->title));
    if (!m_dialog->hasCancelButton) setWindowFlag(Qt::WindowCloseButtonHint, false);
    m_dialog->createControls(*this);
    // Counts places, not button numbers: with top 8 and step 26 the third button stands at 60,
    // whatever its number.
    int32_t k = 0;
    // Enter presses button 1, or button 0 in a dialog that has no button 1.
    const bool hasFirst = m_dialog->findButton(1) != nullptr;
    for (const sclDialogButton& b : m_dialog->buttons) {
        auto* push = new QPushButton(gui::latin1(b.text), this);
        const auto role = b.kind == sclDialogButton::cancel   ? gscriptControlRole::cancelButton
                          : b.kind == sclDialogButton::always ? gscriptControlRole::alwaysButton
                                                              : gscriptControlRole::button;
        place(push, role, buttonIdBase + b.number, m_geometry.buttonX,
              clamp(int64_t{m_geometry.top} + int64_t{k} * m_geometry.buttonStep), m_dialog->buttonWidth,
              m_geometry.buttonHeight);
        // Without this Qt would make whichever button has the focus the default one, and Enter
        // would no longer mean the button chosen below.
        push->setAutoDefault(false);
        push->setDefault(hasFirst ? b.number == 1 : b.number == 0);
        const uint32_t number = static_cast<uint32_t>(b.number);
        if (b.kind == sclDialogButton::cancel) connect(push, &QPushButton::clicked, this, [this] { cancelDialog(); });
        else connect(push, &QPushButton::clicked, this, [this, number] { press(number); });
        m_buttons.push_back(push);
        ++k;
    }
    const bool shown = m_dialog->showValues(*this);
    // New buttons are enabled, and the flag has to say so before updateButtons compares with it;
    // otherwise an incomplete dialog could start with its buttons enabled.
    m_buttonsEnabled = true;
    updateButtons();
    m_keepOpen.start();
    return shown;
}

// --- controls

void CScriptDialog::createText(sclDialogItem& item) {
    auto& t = static_cast<sclDialogStaticText&>(item);
    auto* label = new QLabel(gui::latin1(t.text), this);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    const QRect r = area(item);
    // Each object has a block of idsPerObject ids. Its main control takes the first, radio buttons
    // the ones from 1 on, and the upper arrow of an integer edit the one at arrowsId.
    m_controls[&item].main = place(label, gscriptControlRole::text, item.number * idsPerObject, r.x(), r.y(), r.width(), r.height());
}

void CScriptDialog::createLine(sclDialogItem& item) {
    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    const QRect r = area(item);
    m_controls[&item].main = place(line, gscriptControlRole::line, item.number * idsPerObject, r.x(), r.y(), r.width(), r.height());
}

// Shares the object's area out: a caption above takes a strip from the top, one beside takes its
// column from the left, and the field with its arrows and the suffix get the rest.
void CScriptDialog::createEdit(sclDialogItem& item) {
    auto& e = static_cast<sclDialogEdit&>(item);
    const QRect r = area(item);
    int x = r.x(), top = r.y(), width = r.width(), height = r.height();
    auto* edit = new QLineEdit(this);
    QLabel* caption = nullptr;
    if (sclCaptionAbove(e.caption)) {
        caption = captionLabel(e.caption, this);
        place(caption, gscriptControlRole::editCaption, -1, x, top, width, sclDialogUnits::y(labelAbove));
        top += sclDialogUnits::y(labelAbove);
        height -= sclDialogUnits::y(labelAbove);
    } else if (!sclCaptionAbsent(e.caption)) {
        caption = captionLabel(e.caption, this);
        place(caption, gscriptControlRole::editCaption, -1, x, top + sclDialogUnits::y(labelLift), e.captionColumn, height - sclDialogUnits::y(labelLift));
        x += e.captionColumn;
        width -= e.captionColumn;
    }
    if (caption) caption->setBuddy(edit);
    // A width given in pixels wins over the room left. Otherwise, with a width of 300, a caption
    // column of 80 and a suffix column of 40, the field gets 180, its arrows included.
    const int editWidth = e.pixelWidth ? e.pixelWidth : width - e.suffixColumn;
    if (e.kind == sclDialogEdit::password || e.kind == sclDialogEdit::optionalPassword) edit->setEchoMode(QLineEdit::Password);
    // The arrows take at most half of the field. Zero also means that there are none, which is
    // tested below.
    const int arrows = e.kind == sclDialogEdit::integer ? std::min(editWidth / 2, sclDialogUnits::x(arrowsWidth)) : 0;
    place(edit, editRole(e.kind), item.number * idsPerObject, x, top, editWidth - arrows, height);
    // The filter beeps at characters that no number has and turns Up and Down into steps.
    if (e.isNumber()) edit->installEventFilter(this);
    if (arrows) {
        // Arrows that step the number between the bounds; the edit itself takes any number.
        auto* up = new QToolButton(this);
        auto* down = new QToolButton(this);
        up->setArrowType(Qt::UpArrow);
        down->setArrowType(Qt::DownArrow);
        // A click on an arrow leaves the focus where it is, and Tab passes the arrows by.
        up->setFocusPolicy(Qt::NoFocus);
        down->setFocusPolicy(Qt::NoFocus);
        place(up, gscriptControlRole::arrows, item.number * idsPerObject + arrowsId, x + editWidth - arrows, top, arrows, height / 2);
        // Takes the height that the halving leaves over: of 21 pixels the upper arrow gets 10 and
        // this one 11.
        place(down, gscriptControlRole::arrows, -1, x + editWidth - arrows, top + height / 2, arrows, height - height / 2);
        connect(up, &QToolButton::clicked, this, [this, &item] { stepInteger(item, 1); });
        connect(down, &QToolButton::clicked, this, [this, &item] { stepInteger(item, -1); });
    }
    if (e.suffix.length() > 0) {
        auto* suffix = new QLabel(gui::latin1(e.suffix), this);
        suffix->setTextFormat(Qt::PlainText);
        // Starts after the whole field, arrows included, and runs to the right edge of the object.
        const int sx = x + editWidth + sclDialogUnits::x(suffixGap);
        place(suffix, gscriptControlRole::editSuffix, -1, sx, top + sclDialogUnits::y(labelLift), r.right() + 1 - sx, r.bottom() + 1 - (top + sclDialogUnits::y(labelLift)));
    }
    // The change handlers keep still until updateButtons has set m_ready, and again from a press
    // until the next updateButtons. Values put in by the program are therefore judged once, when
    // all of them are in place.
    connect(edit, &QLineEdit::textChanged, this, [this] {
        if (m_ready && !m_waiting) updateButtons();
    });
    m_controls[&item].main = edit;
}

void CScriptDialog::stepInteger(sclDialogItem& item, int step) {
    auto& e = static_cast<sclDialogEdit&>(item);
    auto* edit = static_cast<QLineEdit*>(m_controls[&item].main);
    bool ok = false;
    const long long now = edit->text().toLongLong(&ok);
    // Text that is not a whole number counts as 0. With bounds 1 and 10, a step up from an empty
    // edit gives 1, and a step down from 50 gives 49, which is brought to 10. The lower bound must
    // not exceed the upper one.
    const long long next = std::clamp<long long>((ok ? now : 0) + step, e.arrowMin(), e.arrowMax());
    edit->setText(QString::number(next));
}

void CScriptDialog::createCheckBox(sclDialogItem& item) {
    auto& c = static_cast<sclDialogCheckBox&>(item);
    auto* box = new QCheckBox(gui::latin1(c.caption), this);
    // Check boxes that follow each other form one group: each is a tab stop, and the arrow
    // keys move between them, round from the last to the first. Any other control before a
    // check box starts a new group.
    if (m_checkGroups.empty() || m_lastRole != gscriptControlRole::checkBox) m_checkGroups.emplace_back();
    m_checkGroups.back().push_back(box);
    // Sends the box's keys through eventFilter to moveInGroup.
    box->installEventFilter(this);
    const QRect r = area(item);
    m_controls[&item].main = place(box, gscriptControlRole::checkBox, item.number * idsPerObject, r.x(), r.y(), r.width(), r.height());
}

// The buttons are numbered from 1, in the group as in their ids, so that 0 can mean that none is
// checked.
void CScriptDialog::createRadioGroup(sclDialogItem& item) {
    auto& g = static_cast<sclDialogRadioGroup&>(item);
    controlSet& set = m_controls[&item];
    set.group = new QButtonGroup(this);
    const QRect r = area(item);
    const auto role = g.kind == sclDialogRadioGroup::required ? gscriptControlRole::radioButton : gscriptControlRole::optionalRadioButton;
    const int indent = sclDialogUnits::y(radioIndent);
    for (size_t i = 0; i < g.buttons.size(); ++i) {
        auto* radio = new QRadioButton(gui::latin1(g.buttons[i]), this);
        // Reckoned in 64 bits and clamped, so that a long row of buttons cannot overflow the
        // position.
        const int top = clamp(int64_t{r.y()} + static_cast<int64_t>(i) * (sclDialogUnits::y(radioHeight) + sclDialogUnits::y(radioGap)));
        place(radio, role, item.number * idsPerObject + static_cast<int32_t>(i) + 1, r.x() + indent, top, r.width() - indent, sclDialogUnits::y(radioHeight));
        set.group->addButton(radio, static_cast<int>(i) + 1);
        set.radios.push_back(radio);
    }
    // Gives focusObject a control to go to. A group without buttons has none and is passed over
    // there.
    if (!set.radios.empty()) set.main = set.radios.front();
    // This signal comes from clicks, not from setChecked, so checkRadio does not set it off.
    connect(set.group, &QButtonGroup::buttonClicked, this, [this] {
        if (m_ready && !m_waiting) updateButtons();
    });
}

void CScriptDialog::createList(sclDialogItem& item) {
    auto& l = static_cast<sclDialogList&>(item);
    QRect r = area(item);
    auto* list = new QListWidget(this);
    if (!sclCaptionAbsent(l.caption)) {
        auto* caption = captionLabel(l.caption, this);
        place(caption, gscriptControlRole::listCaption, -1, r.x(), r.y(), r.width(), sclDialogUnits::y(labelAbove));
        caption->setBuddy(list);
        // Moves the top edge alone: the list gets shorter by the caption's strip and still ends at
        // the object's bottom.
        r.setTop(r.top() + sclDialogUnits::y(labelAbove));
    }
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    // As with editRole, the list roles must follow each other in the order of the list kinds.
    place(list, static_cast<gscriptControlRole>(static_cast<int>(gscriptControlRole::list) + l.kind),
          item.number * idsPerObject, r.x(), r.y(), r.width(), r.height());
    // Has to be set before fill, which looks the widget up here.
    m_controls[&item].main = list;
    fill(item);
    connect(list, &QListWidget::itemSelectionChanged, this, [this] {
        if (m_ready && !m_waiting) updateButtons();
    });
    // A double click on a line selects it and stands for button 1; without such a button it does
    // no more than select.
    connect(list, &QListWidget::itemDoubleClicked, this, [this] {
        if (m_dialog->findButton(1)) press(1);
    });
}

void CScriptDialog::createMenu(sclDialogItem& item) {
    auto& m = static_cast<sclDialogMenu&>(item);
    QRect r = area(item);
    auto* combo = new QComboBox(this);
    combo->setStyleSheet(QString::fromLatin1(listBelowField));
    if (sclCaptionAbove(m.caption)) {
        auto* caption = captionLabel(m.caption, this);
        place(caption, gscriptControlRole::menuCaption, -1, r.x(), r.y(), r.width() - m.suffixColumn, sclDialogUnits::y(labelAbove));
        caption->setBuddy(combo);
        r.setTop(r.top() + sclDialogUnits::y(labelAbove));
    } else if (!sclCaptionAbsent(m.caption)) {
        auto* caption = captionLabel(m.caption, this);
        // The field starts after the full caption column while the label stops suffixColumn
        // earlier: with 80 and 10 the label is 70 wide and a gap of 10 remains.
        place(caption, gscriptControlRole::menuCaption, -1, r.x(), r.y() + sclDialogUnits::y(labelLift), m.captionColumn - m.suffixColumn,
              r.height() - sclDialogUnits::y(labelLift));
        caption->setBuddy(combo);
        r.setLeft(r.left() + m.captionColumn);
    }
    place(combo, m.kind == sclDialogMenu::required ? gscriptControlRole::menu : gscriptControlRole::optionalMenu,
          item.number * idsPerObject, r.x(), r.y(), r.width(), r.height());
    m_controls[&item].main = combo;
    fill(item);
    connect(combo, &QComboBox::currentIndexChanged, this, [this] {
        if (m_ready && !m_waiting) updateButtons();
    });
}

// Puts the entries in their shown order, each line carrying its index in the program's own order.
// Selections are exchanged by that index, so sorted lines and equal texts make no difference.
// Nothing is selected afterwards.
void CScriptDialog::fill(sclDialogItem& item) {
    auto& entries = static_cast<sclDialogEntries&>(item);
    QWidget* main = m_controls[&item].main;
    if (auto* list = qobject_cast<QListWidget*>(main)) {
        // Clearing and filling would otherwise report selection changes to updateButtons halfway
        // through.
        const QSignalBlocker quiet(list);
        list->clear();
        for (int32_t index : entries.shownOrder()) {
            auto* line = new QListWidgetItem(gui::latin1(entries.entries[static_cast<size_t>(index)]), list);
            line->setData(entryRole, index);
        }
        list->setCurrentRow(-1);
        list->clearSelection();
    } else if (auto* combo = qobject_cast<QComboBox*>(main)) {
        const QSignalBlocker quiet(combo);
        combo->clear();
        int widest = 0;
        const QFontMetrics metrics(combo->font());
        for (int32_t index : entries.shownOrder()) {
            const QString text = gui::latin1(entries.entries[static_cast<size_t>(index)]);
            combo->addItem(text, index);
            widest = std::max(widest, metrics.horizontalAdvance(text));
        }
        // Qt selects the first line put into an empty combo box by itself; a required menu would
        // then count as answered before the user has chosen.
        combo->setCurrentIndex(-1);
        // The dropped list has a fixed room, whatever the height of the object; it shows as
        // many whole lines as fit in it.
        const int line = std::max(1, combo->count() > 0 ? combo->view()->sizeHintForRow(0) : metrics.height());
        // At least one line, and whole ones: a room of 325 pixels holds 18 lines of 18 pixels.
        combo->setMaxVisibleItems(std::max(1, droppedListHeight() / line));
        // An optional menu's drop-down is as wide as its longest entry.
        if (static_cast<sclDialogMenu&>(item).kind == sclDialogMenu::optional && widest > 0)
            combo->view()->setMinimumWidth(widest + QApplication::style()->pixelMetric(QStyle::PM_ScrollBarExtent) + popupMargin);
    }
}

// --- values

void CScriptDialog::setText(sclDialogItem& item, const gstr& text) {
    if (auto* edit = qobject_cast<QLineEdit*>(m_controls[&item].main)) edit->setText(gui::latin1(text));
}

gstr CScriptDialog::text(sclDialogItem& item) {
    auto* edit = qobject_cast<QLineEdit*>(m_controls[&item].main);
    gstr t = edit ? gui::toLatin1(edit->text()) : gstr();
    // The program is given an empty string rather than a null one, also for an item that is not an
    // edit.
    if (t.isNull()) t.assign("", 0);
    return t;
}

void CScriptDialog::refuseNumber(sclDialogItem& item) {
    gstr message;
    message.loadString(stringDialogEnterNumber);
    guiPostMessageBox(message, gmbOk | gmbIconExclamation);
    // Selects the refused text too, so that typing replaces it.
    focusObject(&item);
}

void CScriptDialog::setChecked(sclDialogItem& item, bool on) {
    if (auto* box = qobject_cast<QCheckBox*>(m_controls[&item].main)) box->setChecked(on);
}

bool CScriptDialog::checked(sclDialogItem& item) {
    auto* box = qobject_cast<QCheckBox*>(m_controls[&item].main);
    return box && box->isChecked();
}

void CScriptDialog::checkRadio(sclDialogItem& item, uint32_t number) {
    controlSet& set = m_controls[&item];
    if (!set.group) return;
    // An exclusive group does not let its checked button be unchecked, so exclusivity is lifted
    // while all are cleared. Number 0, or one past the last button, leaves none checked.
    set.group->setExclusive(false);
    for (QAbstractButton* b : set.radios) b->setChecked(false);
    if (number >= 1 && number <= set.radios.size()) set.radios[number - 1]->setChecked(true);
    set.group->setExclusive(true);
}

// The number from 1 of the checked button, or 0; the counterpart of checkRadio.
uint32_t CScriptDialog::checkedRadio(sclDialogItem& item) {
    controlSet& set = m_controls[&item];
    for (size_t i = 0; i < set.radios.size(); ++i)
        if (set.radios[i]->isChecked()) return static_cast<uint32_t>(i) + 1;
    return 0;
}

// The number is an entry's index plus one, not a row. If entries "b", "a" are shown as "a", "b",
// number 1 means "b" and selects the second row. With 0 or an unknown number nothing stays
// selected.
void CScriptDialog::selectEntry(sclDialogItem& item, uint32_t number) {
    QWidget* main = m_controls[&item].main;
    if (auto* list = qobject_cast<QListWidget*>(main)) {
        list->clearSelection();
        list->setCurrentRow(-1);
        for (int row = 0; number != 0 && row < list->count(); ++row) {
            if (list->item(row)->data(entryRole).toUInt() + 1 == number) {
                list->setCurrentRow(row);
                break;
            }
        }
    } else if (auto* combo = qobject_cast<QComboBox*>(main)) {
        combo->setCurrentIndex(number != 0 ? combo->findData(static_cast<int>(number - 1)) : -1);
    }
}

// Reads back what selectEntry sets: the entry's index plus one, or 0 when nothing is selected.
uint32_t CScriptDialog::selectedEntry(sclDialogItem& item) {
    QWidget* main = m_controls[&item].main;
    if (auto* list = qobject_cast<QListWidget*>(main)) {
        const QList<QListWidgetItem*> chosen = list->selectedItems();
        return chosen.isEmpty() ? 0 : chosen.front()->data(entryRole).toUInt() + 1;
    }
    if (auto* combo = qobject_cast<QComboBox*>(main))
        return combo->currentIndex() < 0 ? 0 : combo->currentData().toUInt() + 1;
    return 0;
}

void CScriptDialog::refill(sclDialogItem& item) { fill(item); }

// --- buttons and commands

void CScriptDialog::updateButtons() {
    // Each path that hands the window back to the user ends in this method, so this is where
    // presses and change handlers are let in again.
    m_ready = true;
    // Required edits need some text, and required radio groups, lists and menus a choice. Other
    // items cannot hold the buttons back. Whether the text is valid is not asked until a press.
    bool complete = true;
    for (const auto& item : m_dialog->items) {
        QWidget* main = m_controls[item.get()].main;
        switch (item->typeNumber()) {
        case sclDialogItem::editType:
            if (static_cast<sclDialogEdit&>(*item).isRequired() && static_cast<QLineEdit*>(main)->text().isEmpty()) complete = false;
            break;
        case sclDialogItem::radioGroupType:
            if (static_cast<sclDialogRadioGroup&>(*item).kind == sclDialogRadioGroup::required && checkedRadio(*item) == 0)
                complete = false;
            break;
        case sclDialogItem::listType:
            if (static_cast<sclDialogList&>(*item).isRequired() && selectedEntry(*item) == 0) complete = false;
            break;
        case sclDialogItem::menuType:
            if (static_cast<sclDialogMenu&>(*item).kind == sclDialogMenu::required && selectedEntry(*item) == 0) complete = false;
            break;
        default: break;
        }
    }
    // Enabling is touched when the state turns, not at every typed character.
    if (complete == m_buttonsEnabled) return;
    m_buttonsEnabled = complete;
    // Cancel buttons and those of the kind always have roles of their own and stay enabled in an
    // incomplete dialog.
    for (QPushButton* b : m_buttons)
        if (b->property(roleProperty).toInt() == static_cast<int>(gscriptControlRole::button)) b->setEnabled(complete);
}

// Reads the controls and gives their bytes to the driver, whose answer decides: wait leaves the
// window disabled until refresh, 0 keeps it open for another try, and any other number ends it
// with that result.
void CScriptDialog::press(uint32_t number) {
    if (!m_ready || m_waiting || m_ended) return;
    // Closed first, so that neither a second press nor a change handler gets in while the values
    // are read and the driver works.
    m_ready = false;
    // The program gets the entries as typed or nothing: an entry with a character past
    // Latin-1 is refused, and the window stays open with it selected.
    std::vector<QLineEdit*> entries;
    for (const auto& item : m_dialog->items) {
        if (item->typeNumber() != sclDialogItem::editType) continue;
        if (auto* edit = qobject_cast<QLineEdit*>(m_controls[item.get()].main)) entries.push_back(edit);
    }
    if (gui::refusedOutsideLatin1(entries)) {
        updateButtons();
        return;
    }
    gmemoryStream values;
    // A refusal sends nothing to the program; the window simply takes input again.
    if (!m_dialog->readControls(*this, values)) {
        updateButtons();
        return;
    }
    values.flush();
    const int32_t answer = m_driver.buttonPressed(number, values.bytes());
    if (answer == gscriptDialogDriver::wait) {
        // m_ready stays false as well. refresh takes all of this back, and until then Esc and
        // Close do nothing either.
        m_waiting = true;
        setEnabled(false);
        setCursor(Qt::WaitCursor);
        return;
    }
    if (answer != 0) {
        // Set before done(), so that a close event or a late call to cancelDialog or endFromOwner
        // finds the dialog ended and reports no second result.
        m_ended = true;
        m_keepOpen.stop();
        done(answer);
        m_driver.ended(answer);
        return;
    }
    updateButtons();
    // After the answer 0 the focus goes to the object the mirror names as wrong, if there is one.
    focusObject(m_dialog->errorObject);
}

// Takes in the program's reply to a press. An update that cannot be read or shown cancels the
// dialog, since the window would otherwise wait for good.
void CScriptDialog::refresh(gstream& update) {
    // The update was sent from another thread and may arrive after the window has ended.
    if (m_ended) return;
    try {
        m_dialog->receiveUpdate(update);
    } catch (const fsocketError&) {
        cancelDialog();
        return;
    }
    m_waiting = false;
    // Comes before focusObject below, as a disabled window's controls cannot take the focus.
    setEnabled(true);
    unsetCursor();
    if (!m_dialog->showValues(*this)) {
        cancelDialog();
        return;
    }
    updateButtons();
    focusObject(m_dialog->errorObject);
}

void CScriptDialog::focusObject(sclDialogItem* item) {
    if (!item) return;
    QWidget* main = m_controls[item].main;
    if (!main) return;
    main->setFocus(Qt::OtherFocusReason);
    if (auto* edit = qobject_cast<QLineEdit*>(main)) edit->selectAll();
}

// Tells the driver first, so that the program learns of the cancel, then ends the window. Further
// calls do nothing.
void CScriptDialog::cancelDialog() {
    if (m_ended) return;
    m_ended = true;
    m_keepOpen.stop();
    m_driver.cancel();
    done(cancelled);
    m_driver.ended(cancelled);
}

// Ends the window like cancelDialog but without driver.cancel(), because here the program's side
// asked for the end and awaits no answer.
void CScriptDialog::endFromOwner() {
    if (m_ended) return;
    m_ended = true;
    m_keepOpen.stop();
    done(endedByOwner);
    m_driver.ended(endedByOwner);
}

void CScriptDialog::reject() {
    // Esc (and Close) cancel the dialog the way its cancel button does, reading nothing;
    // a dialog without a cancel button cannot be cancelled by them.
    if (m_dialog->hasCancelButton && !m_waiting) cancelDialog();
}

void CScriptDialog::closeEvent(QCloseEvent* event) {
    // While the dialog runs, closing the window is a request that reject decides on. The methods
    // that end the dialog set m_ended before done(), so a close event that follows from it passes.
    if (!m_ended) {
        event->ignore();
        reject();
        return;
    }
    QDialog::closeEvent(event);
}

// Sees the keys of number edits and check boxes, the widgets it is installed on. Returning true
// swallows the key.
bool CScriptDialog::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress) return QDialog::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    const int32_t role = watched->property(roleProperty).toInt();
    if (role == static_cast<int>(gscriptControlRole::checkBox)) return moveInGroup(watched, key->key());
    // Undoes editRole.
    const int32_t kind = role - static_cast<int>(gscriptControlRole::realEdit);
    if (kind == sclDialogEdit::integer && (key->key() == Qt::Key_Up || key->key() == Qt::Key_Down)) {
        // The filter is given just the widget, so its item is searched for. The map's keys are
        // const, while stepping needs the item itself.
        for (auto& [item, set] : m_controls)
            if (set.main == watched) stepInteger(*const_cast<sclDialogItem*>(item), key->key() == Qt::Key_Up ? 1 : -1);
        return true;
    }
    const QString typed = key->text();
    // Keys without text, such as Left or Home, have nothing to check and go on to the edit.
    for (QChar c : typed) {
        if (!numberCharacter(kind, c)) {
            QApplication::beep();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

bool CScriptDialog::moveInGroup(QObject* box, int key) {
    int step = 0;
    if (key == Qt::Key_Down || key == Qt::Key_Right) step = 1;
    else if (key == Qt::Key_Up || key == Qt::Key_Left) step = -1;
    // Other keys, Space and Tab among them, are left to the check box.
    if (step == 0) return false;
    for (const std::vector<QCheckBox*>& group : m_checkGroups) {
        const auto at = std::find(group.begin(), group.end(), box);
        if (at == group.end()) continue;
        const auto count = static_cast<std::ptrdiff_t>(group.size());
        // Adding count keeps the sum from going negative: in a group of three, Up from the first
        // gives (0 - 1 + 3) % 3 = 2, the last, and Down from the last gives (2 + 1 + 3) % 3 = 0.
        const std::ptrdiff_t next = ((at - group.begin()) + step + count) % count;
        group[static_cast<size_t>(next)]->setFocus(step > 0 ? Qt::TabFocusReason : Qt::BacktabFocusReason);
        return true;
    }
    return false;
}

// --- this station's dialogs

namespace {

// What passes between a program's thread and its dialog's window.
struct localExchange {
    // Button 0 stands for a cancel and comes without values.
    struct answer {
        uint32_t button = 0;
        std::vector<uint8_t> values;
    };

    void push(answer a) {
        {
            std::lock_guard<std::mutex> hold(mutex);
            answers.push_back(std::move(a));
        }
        changed.notify_all();
    }
    // Wakes a program that waits in next() for a window that can no longer answer.
    void markGone() {
        {
            std::lock_guard<std::mutex> hold(mutex);
            gone = true;
        }
        changed.notify_all();
    }

    // Guards answers and gone, which both threads use. keepOpen is set before the first GUI work
    // is posted and just read afterwards, so it needs no lock.
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<answer> answers;
    bool gone = false;
    std::function<bool()> keepOpen;
    // Becomes null when the window is deleted; work that arrives later tests it and does nothing.
    QPointer<CScriptDialog> window;   // GUI thread only
};

// The window's driver for a program in this process. A press is queued and answered with wait, so
// the real reply comes later, as a refresh or an end from the program's thread.
class localDriver final : public gscriptDialogDriver {
public:
    explicit localDriver(std::shared_ptr<localExchange> exchange) : m_exchange(std::move(exchange)) {}
    int32_t buttonPressed(uint32_t button, std::vector<uint8_t> values) override {
        m_exchange->push({button, std::move(values)});
        return wait;
    }
    void cancel() override { m_exchange->push({0, {}}); }
    // Asked by the window's timer on the GUI thread, so a given keepOpen has to bear being called
    // there.
    bool keepOpen() override { return m_exchange->keepOpen ? m_exchange->keepOpen() : sclThreadTask::canStart(); }

private:
    std::shared_ptr<localExchange> m_exchange;
};

// Marks the exchange gone when the GUI work holding it is destroyed without having shown a
// window (no GUI thread any more).
struct shownGuard {
    explicit shownGuard(std::shared_ptr<localExchange> e) : exchange(std::move(e)) {}
    ~shownGuard() {
        if (!shown) exchange->markGone();
    }
    std::shared_ptr<localExchange> exchange;
    bool shown = false;
};

// The program's end of the exchange. open and update post work to the GUI thread and then block in
// next(), so neither may be called on the GUI thread, which has to do that work.
class localPeer final : public sclDialogPeer {
public:
    localPeer(std::function<bool()> keepOpen, const gguiOwner* owner)
        : m_exchange(std::make_shared<localExchange>()), m_owner(owner) {
        m_exchange->keepOpen = std::move(keepOpen);
    }

    bool open(sclDialogRuntime& dialog, uint32_t& button) override {
        // The dialog crosses as bytes, so that the window works on a mirror of its own and the
        // threads share no dialog object.
        gmemoryStream out;
        dialog.transmit(out);
        dialog.transmitState(out);
        out.flush();
        auto guard = std::make_shared<shownGuard>(m_exchange);
        const bool posted = gguiThread::post(makeGuiTask([guard, owner = m_owner, bytes = out.bytes()]() mutable {
            auto mirror = std::make_unique<sclDialogMirror>();
            gmemoryStream in(std::move(bytes));
            mirror->receiveDialog(in);
            std::shared_ptr<localExchange> exchange = guard->exchange;
            auto driver = std::make_shared<localDriver>(exchange);
            auto* window = new CScriptDialog(std::move(mirror), *driver, mainWindowWidget());
            window->setAttribute(Qt::WA_DeleteOnClose, false);
            // The connection holds the driver and the exchange, which keeps both alive as long as
            // the window that refers to the driver.
            QObject::connect(window, &QObject::destroyed, [driver, exchange] { exchange->markGone(); });
            // Deletes the window when it finishes, whichever way it ended. The deletion waits for
            // the event loop, so the method that called done() can still use its members.
            QObject::connect(window, &QDialog::finished, window, &QObject::deleteLater);
            exchange->window = window;
            gmarkWindowOwner(*window, owner);
            guard->shown = true;
            window->setWindowModality(Qt::ApplicationModal);
            const bool built = window->build();
            window->show();
            // No answer is queued here: the window's destruction marks the exchange gone, and
            // next() returns false.
            if (!built) window->endFromOwner();
        }));
        if (!posted) return false;
        return next(dialog, button);
    }

    bool update(sclDialogRuntime& dialog, uint32_t& button) override {
        gmemoryStream out;
        dialog.transmitState(out);
        dialog.transmitChanges(out);
        out.flush();
        // The posted work holds the exchange, not this peer, which may be gone when the work runs.
        std::shared_ptr<localExchange> exchange = m_exchange;
        gguiThread::post(makeGuiTask([exchange, bytes = out.bytes()]() mutable {
            if (!exchange->window) return;
            gmemoryStream in(std::move(bytes));
            exchange->window->refresh(in);
        }));
        return next(dialog, button);
    }

    // Does not wait: nothing more is expected from the window.
    void close(sclDialogRuntime&) override {
        std::shared_ptr<localExchange> exchange = m_exchange;
        gguiThread::post(makeGuiTask([exchange] {
            if (exchange->window) exchange->window->endFromOwner();
        }));
    }

private:
    // Sleeps until the window answers or is gone. True with button 0 is a cancel; false means that
    // no answer will come.
    bool next(sclDialogRuntime& dialog, uint32_t& button) {
        localExchange::answer a;
        {
            std::unique_lock<std::mutex> hold(m_exchange->mutex);
            m_exchange->changed.wait(hold, [&] { return !m_exchange->answers.empty() || m_exchange->gone; });
            // Answers are looked at before gone, so a cancel queued just before its window was
            // deleted still reaches the program.
            if (m_exchange->answers.empty()) return false;
            a = std::move(m_exchange->answers.front());
            m_exchange->answers.pop_front();
        }
        button = a.button;
        // A cancel brings no values, and the dialog keeps the state it had.
        if (button != 0) {
            gmemoryStream in(std::move(a.values));
            dialog.receiveState(in);
        }
        return true;
    }

    std::shared_ptr<localExchange> m_exchange;
    const gguiOwner* m_owner;
};

}  // namespace

// Call it on the program's thread: it returns when the dialog is over. The peer lives for this
// call, while work still queued for the GUI thread holds on to the shared exchange.
int32_t gscriptDialogRun(sclDialogRuntime& dialog, std::function<bool()> keepOpen, const gguiOwner* owner) {
    localPeer peer(std::move(keepOpen), owner);
    return dialog.run(peer);
}
