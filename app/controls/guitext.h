// Texts of the core in the windows: the core's strings are bytes in Latin-1, the windows
// show Unicode.
#pragma once

#include <QString>
#include <cstdint>

#include "foundation/gstr.h"

namespace gui {

inline QString latin1(const gstr& text) { return QString::fromLatin1(text.data(), qsizetype(text.length())); }

// The string table's text of that id; empty when the table has none.
QString stringText(uint32_t id);

}  // namespace gui
