// The program's name in the user's sound settings: the key below which its event sounds are
// registered and read, and which the Sounds message names.
#pragma once

#include <string>

// The application's name as the sound settings know it: the executable's file name
// without its extension, as its bytes.
std::string soundApplicationName(const std::string& executablePath);
// This program's name in the sound settings: that of its own file, whatever its bytes,
// taken once, at the first call (the start): a program whose file was replaced since (an
// upgrade renames a new file over it) keeps the name whose key its sounds read.
std::string programSoundName();
