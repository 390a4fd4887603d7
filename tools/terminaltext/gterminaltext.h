// The text of a command line or a terminal and the program's texts, both ways. The program
// keeps its names, passwords and texts in ISO 8859-1 (Latin-1), a byte a character, as its
// dialogs take them; the command line and the terminal speak UTF-8, the locale's encoding
// here. A command-line tool converts what it is given before it stores or sends it, and
// what it prints, so that "Åsa" typed in a shell is the user the program knows as "Åsa".
#pragma once

#include <optional>
#include <string>
#include <string_view>

// The Latin-1 bytes of a UTF-8 text; nothing when the text holds a character that has no
// single byte (or bytes that are not UTF-8), which would otherwise reach the program as
// another text.
std::optional<std::string> glatin1FromTerminal(std::string_view text);

// A Latin-1 text of the program as the terminal shows it.
std::string gterminalFromLatin1(std::string_view text);
