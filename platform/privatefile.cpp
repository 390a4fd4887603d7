/*
 * Reads, replaces and tightens files meant for their owner alone. Reads and permission changes go
 * through openNoFollow and judge the opened descriptor rather than the path. A save writes a
 * temporary beside the file, syncs it and renames it over the name. The cleanup recognises
 * leftovers by name alone, so it must not run while a save of the same path is under way: a live
 * temporary looks just like an abandoned one.
 */
#include "platform/privatefile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/file.h"

namespace platform {

namespace {

// mkstemp's six letters replace this, from these characters.
constexpr const char* temporarySuffix = ".XXXXXX";
constexpr size_t temporaryLetters = 6;
constexpr const char* temporaryAlphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

std::string errorText(int errorNumber) {
    // Refusing to follow a link reports a loop, which says nothing to a reader.
    if (errorNumber == ELOOP) return "it is a symbolic link";
    return std::strerror(errorNumber);
}

bool writeAll(int fd, const uint8_t* data, size_t n) {
    // One write may take only part of the bytes, so the loop goes on from where it stopped. With n
    // at 0 nothing is written and the result is true.
    while (n > 0) {
        const ssize_t written = ::write(fd, data, n);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += written;
        n -= static_cast<size_t>(written);
    }
    return true;
}

// For base "users" a match has 5 + 1 + 6 = 12 characters: "users.a1B2c3" fits, "users.a1-2c3"
// fails on the dash. The length is tested first, which keeps name[base.size()] in range.
bool isTemporaryName(const std::string& name, const std::string& base) {
    if (name.size() != base.size() + 1 + temporaryLetters || name.compare(0, base.size(), base) != 0 ||
        name[base.size()] != '.')
        return false;
    return name.find_first_not_of(temporaryAlphabet, base.size() + 1) == std::string::npos;
}

// Takes the group's and others' permissions from an open file of this user. False when the
// file is not a regular file.
bool restrictOpenFile(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return false;
    // The mask 07700 keeps the owner's bits as they are, so 0664 becomes 0600 and 0444 becomes
    // 0400.
    if (info.st_uid == ::geteuid() && (info.st_mode & 077) != 0) ::fchmod(fd, info.st_mode & 07700);
    return true;
}

int openNoFollow(const std::string& path, int flags) {
    int fd;
    do {
        // The mode counts only when flags hold O_CREAT and the file is new. O_NONBLOCK keeps the
        // open of a pipe without a writer from waiting.
        fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, privateFileMode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

}  // namespace

PrivateReadResult readPrivateFile(const std::string& path, size_t maximumSize, std::vector<uint8_t>& out,
                                  std::string& error) {
    out.clear();
    const int fd = openNoFollow(path, O_RDONLY);
    if (fd < 0) {
        // A missing file is an answer of its own, and error is left as it was.
        if (errno == ENOENT) return PrivateReadResult::missing;
        error = errorText(errno);
        return PrivateReadResult::failed;
    }
    PrivateReadResult result = PrivateReadResult::read;
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        error = errorText(errno);
        result = PrivateReadResult::failed;
    } else if (!S_ISREG(info.st_mode)) {
        error = "not a regular file";
        result = PrivateReadResult::failed;
    } else if (static_cast<uint64_t>(info.st_size) > maximumSize) {
        result = PrivateReadResult::tooLarge;
    } else {
        out.resize(static_cast<size_t>(info.st_size));
        if (!readToEnd(fd, out, error)) result = PrivateReadResult::failed;
    }
    ::close(fd);
    // A read that failed partway may have left bytes in the buffer; callers get contents only
    // together with the result read.
    if (result != PrivateReadResult::read) out.clear();
    return result;
}

bool replacePrivateFile(const std::string& path, const std::vector<uint8_t>& bytes, std::string& error) {
    // Keeping the temporary in the file's own folder keeps the rename within one file system.
    // mkostemp overwrites the X's in place, so this string then holds the real name.
    std::string temporary = path + temporarySuffix;
    // mkostemp creates the file exclusively and for the owner alone.
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        error = errorText(errno);
        return false;
    }
    // The sync has to come before the rename, or a crash could leave the new name on a file whose
    // bytes never reached the disk.
    bool ok = writeAll(fd, bytes.data(), bytes.size()) && ::fsync(fd) == 0;
    // Saved now because close and unlink below may change errno.
    int failure = ok ? 0 : errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        failure = errno;
    }
    if (ok && std::rename(temporary.c_str(), path.c_str()) != 0) {
        ok = false;
        failure = errno;
    }
    if (!ok) {
        ::unlink(temporary.c_str());
        error = errorText(failure);
        return false;
    }
    // The rename itself reaches the disk only with the folder.
    const int folderFd = ::open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd >= 0) {
        ::fsync(folderFd);
        ::close(folderFd);
    }
    return true;
}

int removeLeftoverTemporaries(const std::string& path) {
    const std::string folder = folderOf(path);
    const std::string base(lastPart(path));
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return 0;
    // This descriptor belongs to dir and is closed by closedir, so it gets no close of its own.
    const int folderFd = ::dirfd(dir);
    int removed = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name(entry->d_name);
        if (!isTemporaryName(name, base)) continue;
        struct stat info {};
        if (::fstatat(folderFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        // The link itself was examined, not its target, so a symbolic link fails the regular file
        // test and stays.
        if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) continue;
        if (::unlinkat(folderFd, name.c_str(), 0) == 0) ++removed;
    }
    ::closedir(dir);
    return removed;
}

bool makeOwnerOnly(const std::string& path) {
    const int fd = openNoFollow(path, O_RDONLY | O_CREAT);
    if (fd < 0) return false;
    const bool ok = restrictOpenFile(fd);
    ::close(fd);
    return ok;
}

void restrictToOwner(const std::string& path) {
    const int fd = openNoFollow(path, O_RDONLY);
    if (fd < 0) return;
    restrictOpenFile(fd);
    ::close(fd);
}

}  // namespace platform
