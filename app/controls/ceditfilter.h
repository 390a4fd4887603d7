// The character filter of the number edits: a typed character passes when it is a control
// character, a decimal digit or one of the edit's extra characters; any other is dropped
// with a beep. Pasted text is not filtered: the edit's reader judges the whole text.
#pragma once

#include <QLineEdit>
#include <string_view>

class QKeyEvent;

namespace gui {

// Whether every character that the key event types passes the filter.
bool keyPassesFilter(const QKeyEvent& event, std::string_view extraCharacters);

// A line edit that filters typed characters that way.
class CFilteredEdit : public QLineEdit {
public:
    CFilteredEdit(std::string_view extraCharacters, QWidget* parent);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    std::string_view m_extra;
};

}  // namespace gui
