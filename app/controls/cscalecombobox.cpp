#include "app/controls/cscalecombobox.h"

#include <QFocusEvent>
#include <QLineEdit>
#include <QStyle>
#include <QFontMetrics>
#include <QStyleOptionComboBox>
#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace {

// The percentages of the list, in the order shown.
constexpr uint32_t listedScales[] = {10, 25, 50, 75, 100, 150, 200, 250, 300, 400, 500, 600, 700, 800};

// What an edit field keeps around its text: a margin of 2 pixels on either side and the
// cursor.
constexpr int editTextMargins = 2 + 2 + 1;

QString percentText(uint32_t percent) { return QString::number(percent) + QLatin1Char('%'); }
}  // namespace

CPercentEdit::CPercentEdit(QWidget* parent) : gui::CFilteredEdit("%", parent) {}

CScaleComboBox::CScaleComboBox(QWidget* parent) : QComboBox(parent) {
    setEditable(true);
    setLineEdit(new CPercentEdit(this));
    // The number typed is the scale: completing "20" from the list to "200%" would print ten
    // times larger than asked. The toolkit gives a new edit a completer; this field has none.
    setCompleter(nullptr);
    setInsertPolicy(QComboBox::NoInsert);
    // The focus may leave from the inner edit without passing through the combo box.
    lineEdit()->installEventFilter(this);
    fill();
}

void CScaleComboBox::fill() {
    for (uint32_t percent : listedScales) addItem(percentText(percent));
    lineEdit()->setMaxLength(textLimit);
    setCurrentIndex(-1);
}

void CScaleComboBox::setScale(uint32_t percent) {
    const QString text = percentText(percent);
    const int index = findText(text);
    if (index >= 0) {
        setCurrentIndex(index);
    } else {
        setCurrentIndex(-1);
        setEditText(text);
    }
}

uint32_t CScaleComboBox::readScale() const {
    const QByteArray text = currentText().toLatin1();
    const char* p = text.constData();
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\v' || *p == '\f') ++p;
    uint64_t n = 0;
    for (; *p >= '0' && *p <= '9'; ++p) n = std::min<uint64_t>(n * 10 + static_cast<uint64_t>(*p - '0'), largestReading);
    return static_cast<uint32_t>(std::clamp<uint64_t>(n, smallestReading, largestReading));
}

void CScaleComboBox::normaliseText() { setEditText(percentText(readScale())); }

QSize CScaleComboBox::widenedForLongestText(const QSize& hint) const {
    // The edit field that a box of the hinted size gives, against the room the text needs
    // in it (an edit scrolls a text any wider, and "6400%" read "400%").
    QStyleOptionComboBox option;
    initStyleOption(&option);
    option.rect = QRect(QPoint(), hint);
    const int field = style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this).width();
    const QFontMetrics metrics = lineEdit()->fontMetrics();
    const int overhang = std::max(0, -metrics.minLeftBearing()) + std::max(0, -metrics.minRightBearing());
    const int needed = metrics.horizontalAdvance(percentText(largestReading)) + editTextMargins + overhang;
    return needed > field ? QSize(hint.width() + needed - field, hint.height()) : hint;
}

QSize CScaleComboBox::sizeHint() const { return widenedForLongestText(QComboBox::sizeHint()); }

QSize CScaleComboBox::minimumSizeHint() const { return widenedForLongestText(QComboBox::minimumSizeHint()); }

void CScaleComboBox::showPopup() {
    normaliseText();
    QComboBox::showPopup();
}

void CScaleComboBox::focusOutEvent(QFocusEvent* event) {
    normaliseText();
    QComboBox::focusOutEvent(event);
}

bool CScaleComboBox::eventFilter(QObject* watched, QEvent* event) {
    if (watched == lineEdit() && event->type() == QEvent::FocusOut) normaliseText();
    return QComboBox::eventFilter(watched, event);
}
