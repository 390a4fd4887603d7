/*
 * Puts a few questions about the machine, the account and the file system to Linux and the C
 * library, and creates folders and removes files. The functions share no state and need no order
 * of calls; a failure shows in the return value, as an empty string, 0 or false. makeFolders alone
 * calls itself, climbing until it meets a path that exists and creating the missing folders on the
 * way back down.
 */
#include "platform/filesystem.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>

#include "platform/file.h"

namespace platform {

std::string machineId() {
    for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
        std::ifstream in(path);
        std::string line;
        if (in && std::getline(in, line) && !line.empty()) return line;
    }
    return {};
}

std::string hostName() {
    // The system's longest host name and its NUL; a longer one is cut without a NUL.
    char name[HOST_NAME_MAX + 1] = {};
    // Offering one byte less than the array keeps the last zero of the initialiser, which ends a
    // cut name.
    if (::gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}

std::string homeFolder() {
    const char* home = std::getenv("HOME");
    if (home && *home) return home;
    if (const passwd* entry = getpwuid(getuid())) return entry->pw_dir ? entry->pw_dir : "";
    return {};
}

uint64_t folderIdentity(const std::string& folder) {
    struct statx info {};
    if (statx(AT_FDCWD, folder.c_str(), 0, STATX_BTIME | STATX_INO, &info) != 0) return 0;
    // The call can succeed without a birth time, so the returned mask decides.
    if (info.stx_mask & STATX_BTIME) return fileTicksFromUnix(info.stx_btime.tv_sec, info.stx_btime.tv_nsec);
    return info.stx_ino;
}

bool makeFolders(const std::string& folder) {
    if (folder.empty()) return false;
    struct stat info {};
    if (stat(folder.c_str(), &info) == 0) return S_ISDIR(info.st_mode);
    // The folder above ("." or "/" at the top, which are their own folders).
    const std::string above = folderOf(folder);
    if (above != folder && !makeFolders(above)) return false;
    // Another process may create the folder after the stat above; mkdir then fails with EEXIST,
    // which counts as success.
    return mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
}

bool isFileOfFolderOwner(const std::string& path, const std::string& folder) {
    struct stat folderInfo {};
    struct stat fileInfo {};
    if (stat(folder.c_str(), &folderInfo) != 0) return false;
    // lstat examines a link itself, so a link fails the S_ISREG test; the folder may be reached
    // through one.
    if (lstat(path.c_str(), &fileInfo) != 0) return false;
    return S_ISREG(fileInfo.st_mode) && fileInfo.st_uid == folderInfo.st_uid &&
           (fileInfo.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool removeFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

}  // namespace platform
