// Facts that the program needs and that only the operating system knows: the machine's id
// and host name, the account's home folder, what identifies a folder for as long as it
// exists, who owns a file, and the creating and removing of folders and files.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// The machine's id: the first line of /etc/machine-id (else of D-Bus's copy), or empty.
std::string machineId();

// The machine's host name as the system gives it (its bytes), or empty.
std::string hostName();

// $HOME when set, else the home folder of the account the program runs as; empty when
// neither is known.
std::string homeFolder();

// What stands for the folder's creation: its birth time in 100 ns ticks since 1601, or
// its inode number where the file system keeps no birth time; 0 when the folder cannot be
// examined.
uint64_t folderIdentity(const std::string& folder);

// Creates the folder and the folders above it that are missing, readable and writable by
// the owner alone. True when the folder exists afterwards.
bool makeFolders(const std::string& folder);

// True when path names a regular file (a symbolic link is not followed) of the owner of
// folder that nobody else may write.
bool isFileOfFolderOwner(const std::string& path, const std::string& folder);

// Removes the file (a symbolic link itself, not what it points to). True when it was removed.
bool removeFile(const std::string& path);

}  // namespace platform
