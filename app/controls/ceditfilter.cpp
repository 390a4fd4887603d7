/*
 * Drops typed characters that cannot belong to the edit's number, and hands every other key event
 * on to QLineEdit.
 */
#include "app/controls/ceditfilter.h"

#include <QApplication>
#include <QKeyEvent>

namespace gui {

bool keyPassesFilter(const QKeyEvent& event, std::string_view extraCharacters) {
    // A key without text, such as an arrow, skips the loop and passes.
    for (QChar c : event.text()) {
        const char16_t u = c.unicode();
        const bool control = u < 0x20 || u == 0x7f;
        const bool digit = u >= '0' && u <= '9';
        // Without the range check the cast would cut U+0125 down to 0x25, a percent sign.
        const bool extra = u < 0x80 && extraCharacters.find(static_cast<char>(u)) != std::string_view::npos;
        if (!control && !digit && !extra) return false;
    }
    return true;
}

CFilteredEdit::CFilteredEdit(std::string_view extraCharacters, QWidget* parent)
    : QLineEdit(parent), m_extra(extraCharacters) {}

void CFilteredEdit::keyPressEvent(QKeyEvent* event) {
    if (!keyPassesFilter(*event, m_extra)) {
        QApplication::beep();
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

}  // namespace gui
