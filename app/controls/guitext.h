// Texts of the core in the windows: the core's strings are bytes in Latin-1, the windows
// show Unicode.
#pragma once

#include <QString>

class QAction;
#include <cstdint>

#include "foundation/gstr.h"

namespace gui {

inline QString latin1(const gstr& text) { return QString::fromLatin1(text.data(), qsizetype(text.length())); }

// The string table's text of that id; empty when the table has none.
QString stringText(uint32_t id);

// Gives a command's action the string table's prompt of the command's id: the text before
// the line feed shows in the status bar, the text after it is the tool tip. Without an
// entry the action keeps its own.
void setCommandPrompt(QAction& action, uint32_t id);

}  // namespace gui
