// Texts of the core in the windows: the core's strings are bytes in Latin-1, the windows
// show Unicode. File names are the exception: they keep the file system's bytes (the
// locale's encoding, as QFile::encodeName and decodeName spell it), in the core and in the
// texts that name them.
#pragma once

#include <QString>

class QAction;
#include <cstdint>

#include "foundation/gstr.h"

namespace gui {

inline QString latin1(const gstr& text) { return QString::fromLatin1(text.data(), qsizetype(text.length())); }

// A file name as the file system spells it, and back.
QString fromFileName(const gstr& name);
gstr toFileName(const QString& name);

// A text of the program's own (Latin-1) that may hold file names, as a log line or a
// message does: a well-formed multi-byte sequence of the file system's encoding (UTF-8 for
// Qt on Linux) is a file name's character, any other byte a Latin-1 one. A Latin-1 text
// reads otherwise only where a letter with an accent is followed at once by signs between
// U+0080 and U+00BF (a capital A with a circumflex and then the degree sign, say), which the
// program's texts never hold and a station's hardly would.
QString withFileNames(const gstr& text);

// The string table's text of that id; empty when the table has none.
QString stringText(uint32_t id);

// Gives a command's action the string table's prompt of the command's id: the text before
// the line feed shows in the status bar, the text after it is the tool tip. Without an
// entry the action keeps its own.
void setCommandPrompt(QAction& action, uint32_t id);

}  // namespace gui

namespace gui {

// The string table's text of that id in the program's own bytes, for what takes them (a
// message box, the log, the store); empty when the table has none.
gstr tableText(uint32_t id);

}  // namespace gui
