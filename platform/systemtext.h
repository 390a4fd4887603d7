// Names the system spells (file, device and computer names, the C library's error texts)
// are bytes in the character set of the environment's locale. This reads them into UTF-8,
// the one encoding of the log file and of the windows' texts, and spells a name the user
// typed in that set.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// Appends the name's characters to out in UTF-8. The locale's character set decides how
// the bytes read (UTF-8 for a UTF-8 locale and for the C locale, whose ASCII says nothing
// of the bytes past it, as the desktop reads file names there). A byte that is not part of
// a well-formed character in that set is taken as the ISO 8859-1 character of that byte:
// nothing is lost (the byte can be read back from it), and the likeliest such name, one
// from an older system written in ISO 8859-1, reads right.
void appendSystemTextAsUtf8(std::string_view bytes, std::string& out);

// Appends the ISO 8859-1 character of each byte to out in UTF-8.
void appendLatin1AsUtf8(std::string_view bytes, std::string& out);

// Appends the bytes that the locale's character set spells the UTF-8 text with: the rule
// that reads names, the other way, for a name the user typed. A character the set lacks
// goes as its UTF-8 bytes: a name that holds it was most likely made on a UTF-8 system
// (the desktop's and the toolkit's spelling), and no two characters ever share bytes, so
// a name is never taken for another's. The text must be well-formed UTF-8.
void appendUtf8AsSystemText(std::string_view utf8, std::string& out);

// Fixes the character set that system texts are read and spelt in (a name iconv knows),
// for tests; null returns to the environment locale's.
void setSystemCharacterSet(const char* name);

}  // namespace platform
