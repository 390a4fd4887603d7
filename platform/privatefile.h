// Files that hold the program's settings or its users: readable and writable by their owner
// alone, read without following a symbolic link, replaced whole through a temporary file
// beside them, and rid of the temporaries that a crash in the middle of a save left behind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// The permission bits of every such file.
inline constexpr unsigned privateFileMode = 0600;

enum class PrivateReadResult {
    read,       // the whole file is in the buffer
    missing,    // there is no file of that name
    tooLarge,   // the file is longer than the limit; nothing was read
    failed,     // the name exists but cannot be read as a file; error says why
};

// Reads the whole file. A symbolic link in the file's place is not followed (it fails, as
// does anything that is not a regular file), and the open does not block on a pipe.
PrivateReadResult readPrivateFile(const std::string& path, size_t maximumSize, std::vector<uint8_t>& out,
                                  std::string& error);

// Replaces the file by the bytes, so that a crash leaves the old file or the new one: they
// are written to a temporary file in the same folder (created for the owner alone),
// synced, and renamed over the name; a symbolic link in the file's place is replaced, not
// followed. False with error set when this fails; the old file is then untouched.
bool replacePrivateFile(const std::string& path, const std::vector<uint8_t>& bytes, std::string& error);

// Removes what an interrupted replacePrivateFile of that path left behind: regular files
// of this user beside it, named like its temporaries. Returns how many were removed.
int removeLeftoverTemporaries(const std::string& path);

// Creates the file, empty and for the owner alone, when it does not exist; takes the group's
// and others' permissions from an existing file of this user. Never follows a symbolic
// link. False when the file could not be created or is not a regular file.
bool makeOwnerOnly(const std::string& path);

// As makeOwnerOnly, for a file that need not exist: nothing is created.
void restrictToOwner(const std::string& path);

}  // namespace platform
