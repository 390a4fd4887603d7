// Texts of the core in the windows, one rule for each kind of text, both ways (shown, and
// typed back into the core); every window goes through these:
//  - the program's own texts and its peers', and the names of users and stations, are
//    bytes in ISO 8859-1 (Latin-1), which maps one to one onto Unicode's first 256
//    characters; a character past them is refused where it is typed;
//  - file, device and computer names keep the system's bytes, in the core and in the texts
//    that name them, wherever they go; their text is only for showing them, in the locale's
//    character set (which the resolver takes and gives too). A name the user types is spelt
//    in that set; a name the toolkit gives (a dropped URL's host, the print dialog's file
//    field) is in the toolkit's own spelling, UTF-8 whatever the locale, and goes back to
//    bytes by that spelling. The program's file boxes list and choose names by their bytes.
#pragma once

#include <QString>

class QAction;
class QLineEdit;
#include <cstdint>
#include <initializer_list>
#include <span>

#include "foundation/gstr.h"

namespace gui {

// A text or name of the core as a window shows it: every byte is its own character.
inline QString latin1(const gstr& text) { return QString::fromLatin1(text.data(), qsizetype(text.length())); }
// A text of a window into the core. Only for a text that holds no character past Latin-1
// (refusedOutsideLatin1 has passed its field): such a character becomes "?".
gstr toLatin1(const QString& text);

// A station's name as every window shows it (lists, titles, tabs), read as the log window
// and the log file read it in their lines (plog::printableText): its ISO 8859-1, each
// control character (the C1 controls, bytes 0x80 to 0x9F with NEL among them, too) as "?".
// So a name stored by an older version in UTF-8 ("Åsa Syd") reads "Ã?sa Syd" in all of
// them, and no name breaks a title or steers a terminal.
QString stationName(const gstr& name);

// True when the text holds a character past Latin-1, which the core's texts cannot.
bool holdsOutsideLatin1(const QString& text);

// True when a field holds a character past Latin-1: as "?" it would make every such
// character the same. The user has been told (stringOutsideLatin1) and the first such
// field has the keyboard with its text selected. Every window that hands typed text to
// the core (a name, a password, an answer to a control's prompt) asks this before it
// reads its fields, and hands nothing over while it is true.
bool refusedOutsideLatin1(std::span<QLineEdit* const> fields);
inline bool refusedOutsideLatin1(std::initializer_list<QLineEdit*> fields) {
    return refusedOutsideLatin1(std::span<QLineEdit* const>(fields.begin(), fields.size()));
}

// A file or device name as a window shows it. Only for showing: the text may not give the
// name's bytes back (a byte that is no character of the locale's set shows as its ISO
// 8859-1 letter, as in the log), so whatever opens, stores or hands the name on keeps the
// bytes.
QString fromFileName(const gstr& name);
// The bytes of a file or device name the user typed: the locale's set spells it, a
// character the set lacks as its UTF-8 bytes (platform::appendUtf8AsSystemText).
gstr toFileName(const QString& name);

// A path in the toolkit's spelling (QFile::encodeName and decodeName: UTF-8 whatever the
// locale), for what the toolkit gave (the print dialog's file field, the program's own path)
// and for handing a path to it. A name that is not UTF-8 has no such spelling: the toolkit
// neither lists nor opens it.
gstr fromQtPath(const QString& path);
QString toQtPath(const gstr& path);

// A computer's name as the system spells it, and back: the file names' rule, as the
// resolver reads names in the locale's encoding. A byte that is no character of it (a
// name stored by an older rule) shows as its ISO 8859-1 letter, as in the log; whoever
// must keep such a name keeps its bytes, as the text shown does not give them back.
inline QString fromComputerName(const gstr& name) { return fromFileName(name); }
inline gstr toComputerName(const QString& name) { return toFileName(name); }

// A text of the core that may name files, devices and computers (a log line, a message, the
// status bar's text: gnamedText's marked bytes): the names in the system's spelling, the
// rest in Latin-1, read as the log file reads them (gnamedText::appendUtf8).
QString withFileNames(const gstr& text);

// The string table's text of that id; empty when the table has none.
QString stringText(uint32_t id);

// The same text in the program's own bytes, for what takes them (a message box, the log,
// the store); empty when the table has none.
gstr tableText(uint32_t id);

// Shows the string table's text of that id in a message box of that type (the buttons and
// icon bits of guiMessageBox) and answers the box's answer.
int showTableText(uint32_t id, uint32_t type);

// Gives a command's action the string table's prompt of the command's id: the text before
// the line feed shows in the status bar, the text after it is the tool tip. Without an
// entry the action keeps its own.
void setCommandPrompt(QAction& action, uint32_t id);

}  // namespace gui
