#include "app/controls/cscalecombobox.h"

#include <QFocusEvent>
#include <QLineEdit>
#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace {

// The percentages of the list, in the order shown.
constexpr uint32_t listedScales[] = {10, 25, 50, 75, 100, 150, 200, 250, 300, 400, 500, 600, 700, 800};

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
