#include "app/controls/cnumberedit.h"

#include <QApplication>
#include <QKeyEvent>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/locale.h"

namespace {

// The characters of a number beside the digits and the decimal separator.
constexpr std::string_view numberCharacters = "+-eE";

// The user's decimal separator: one character of the locale's, a full stop when it has none.
char userSeparator() {
    const std::string separator = platform::localeFormats().decimalSeparator;
    return separator.empty() ? '.' : separator[0];
}

}  // namespace

CNumberEdit::CNumberEdit(QWidget* parent) : gui::CFilteredEdit(numberCharacters, parent) {}

void CNumberEdit::keyPressEvent(QKeyEvent* event) {
    const std::string extra = std::string(numberCharacters) + userSeparator();
    if (!gui::keyPassesFilter(*event, extra)) {
        QApplication::beep();
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

int CNumberEdit::getValue(double& value) const {
    std::string text = this->text().toStdString();
    if (text.empty()) return 0;
    // The program reads numbers with a full stop: a full stop in a text of another locale
    // ends the number there, as the user's own conversion would.
    const char separator = userSeparator();
    std::string::size_type cut = std::string::npos;
    if (separator != '.') {
        cut = text.find('.');
        for (char& c : text) {
            if (c == separator) c = '.';
        }
    }
    char* stop = nullptr;
    value = std::strtod(text.c_str(), &stop);
    const auto used = static_cast<std::string::size_type>(stop - text.c_str());
    return used == text.size() && (cut == std::string::npos || cut >= used) ? 1 : 0;
}

void CNumberEdit::setValue(double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.10G", value);
    const char separator = userSeparator();
    for (char* p = buffer; *p; ++p) {
        if (*p == '.') *p = separator;
    }
    setText(QString::fromLatin1(buffer));
}
