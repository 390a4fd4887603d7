// Texts of the core in the windows, one rule for each kind of text, both ways (shown, and
// typed back into the core); every window goes through these:
//  - the program's own texts and its peers', and the names of users, stations and
//    computers, are bytes in ISO 8859-1 (Latin-1), which maps one to one onto Unicode's
//    first 256 characters; a character past them is refused where it is typed;
//  - file and device names keep the file system's bytes (the locale's encoding, as
//    QFile::encodeName and decodeName spell it), in the core and in the texts that name them.
#pragma once

#include <QString>

class QAction;
class QLineEdit;
#include <cstdint>
#include <initializer_list>

#include "foundation/gstr.h"

namespace gui {

// A text or name of the core, and back. Only for a text that holds no character past
// Latin-1 (refusedOutsideLatin1 has passed its field): such a character becomes "?".
inline QString latin1(const gstr& text) { return QString::fromLatin1(text.data(), qsizetype(text.length())); }
gstr toLatin1(const QString& text);

// True when a field holds a character past Latin-1: as "?" it would make every such
// character the same. The user has been told (stringOutsideLatin1) and the first such
// field has the keyboard with its text selected. Every window that takes a name or a
// password asks this before it reads its fields.
bool refusedOutsideLatin1(std::initializer_list<QLineEdit*> fields);

// A file or device name as the file system spells it, and back.
QString fromFileName(const gstr& name);
gstr toFileName(const QString& name);

// A text of the core that may name files, devices and computers (a log line, a message, the
// status bar's text: gnamedText's marked bytes): the names in the system's spelling, the
// rest in Latin-1, read as the log file reads them (gnamedText::appendUtf8).
QString withFileNames(const gstr& text);

// The string table's text of that id; empty when the table has none.
QString stringText(uint32_t id);

// The same text in the program's own bytes, for what takes them (a message box, the log,
// the store); empty when the table has none.
gstr tableText(uint32_t id);

// Gives a command's action the string table's prompt of the command's id: the text before
// the line feed shows in the status bar, the text after it is the tool tip. Without an
// entry the action keeps its own.
void setCommandPrompt(QAction& action, uint32_t id);

}  // namespace gui
