// A plain file on disk: opened in one of three modes with the program's share rules,
// read and written without user-space buffering, 64-bit positions, and the file's times
// as 100 ns ticks since 1601-01-01 (UTC).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// How a file is opened.
//   read       existing file only; others may still read it but may not write it
//   write      created when missing, emptied when present; nobody else may open it
//              (reading back what was written works where the permissions allow it)
//   readWrite  created when missing, kept when present; others may not write it
//
// The share rules are whole-file advisory locks (flock): reading takes a shared lock,
// writing and reading-and-writing take an exclusive one, both without waiting. flock
// rather than POSIX record locks because a flock belongs to the open file description,
// so two opens inside this one process exclude each other just as two processes do;
// record locks would let a process share a file with itself. Open file description
// (OFD) record locks would do as well, but a whole-file flock says the same in one call.
// The locks bind only programs that take them (ours); on a file system that offers no
// locks the file is opened without one.
// Appending opens a file as reading-and-writing does, and a pipe for writing only, its writes
// appended: never as its own reader.
enum class FileMode { read = 0, write = 1, readWrite = 2, append = 3 };

// Why an open failed.
enum class FileOpenError {
    none,
    generic,             // any cause not listed below, a folder in the file's place among them
    notFound,            // the folder exists, the file does not
    badPath,             // the name is not usable: a folder on the way is missing, or not a folder, or too long
    tooManyOpenFiles,    // the process or the system is out of descriptors
    accessDenied,        // no permission, or a read-only file system
    hardwareError,       // the device failed
    sharingViolation,    // another open holds the file in a way that excludes this one
    notRegular,          // the name leads to a folder, a pipe, a device or a socket (only openRegular says so)
};

// What a name leads to.
enum class FileKind { regular, folder, pipe, device, socket, other };

// The cause of a failed open from the system's error number. The path decides between
// "not found" and "bad path" for a missing name: not found when the folder it names exists.
FileOpenError classifyOpenError(int errorNumber, const char* path);

// The file's times, as 100 ns ticks since 1601-01-01 UTC.
struct FileTimes {
    uint64_t creation = 0;
    uint64_t lastWrite = 0;
};

// Seconds and nanoseconds since 1970 as 100 ns ticks since 1601 (0 for times before 1601).
uint64_t fileTicksFromUnix(int64_t seconds, uint32_t nanoseconds);

// The absolute form of a path, naming the file the system gives for it: a relative path
// is taken from the current folder, "." and ".." are resolved as the system resolves them
// (a ".." after a link goes up from where the link leads), and every other part is kept as
// named, a link as a link. A path whose "." or ".." the system cannot resolve keeps them.
std::string absolutePath(const std::string& path);
// The absolute form of a path as named, with no file system asked: a relative path follows
// the current folder, and every part, "." and ".." included, is kept for the system to
// resolve when the path is opened (as absolutePath would have). A relative path stays so
// when the current folder cannot be had.
std::string namedAbsolutePath(const std::string& path);

// A path's folder and its last part, split at its last "/" and kept as their bytes: the
// folder is what comes before it ("/" for a path right under the root, "." for a path
// without one), the last part what follows it (the whole path without one, nothing after a
// closing "/").
std::string folderOf(std::string_view path);
std::string_view lastPart(std::string_view path);

// Which file a name led to, and its state: a file replaced, written or touched since gets
// another identity.
struct FileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t size = 0;
    int64_t modifiedNs = 0;
    int64_t changedNs = 0;
    bool operator==(const FileIdentity&) const = default;
};

enum class WholeFileRead {
    read,        // the whole file is in the buffer
    missing,     // nothing has that name
    notRegular,  // the name leads to a folder, a pipe, a device or a socket: it was not opened
    tooLarge,    // the file is longer than the limit; nothing was read
    failed,      // the file cannot be read; error says why
};

// Reads from the descriptor until the buffer is full or the file ends, and cuts the buffer
// to what was read. False, with error set, when the system reported an error.
bool readToEnd(int fd, std::vector<uint8_t>& buffer, std::string& error);

// The identity of the file the path leads to (links followed); false when there is none.
bool fileIdentity(const std::string& path, FileIdentity& out);

// Reads the whole regular file the path leads to (links followed), at most maximumSize
// bytes, with the identity of the file read, as every whole read of a file does: opened by
// File::openRegular (anything but a regular file is refused before it is opened, as the open
// of a pipe or a device can wait for ever or act on the device, and the open itself never
// waits), read by File::readRest. A name that leads nowhere (a part of it missing or no
// folder) is missing; any other refusal, the share rules' included, failed, with the
// system's words in error.
WholeFileRead readWholeFile(const std::string& path, size_t maximumSize, std::string& out, FileIdentity& identity,
                            std::string& error);

class File {
public:
    File() = default;
    ~File();
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // Opens the path in the mode; the descriptor is not inherited by started programs.
    // A file that is already open is closed first. Returns none on success.
    FileOpenError open(const std::string& path, FileMode mode);
    // Opens an existing regular file for reading, as open does in read mode, where the open
    // itself never waits: what the name leads to is looked at first without opening it, and
    // anything but a regular file is refused (notRegular, kind saying what it is); the open
    // does not wait either (a pipe put in the file's place meanwhile is refused too). Only
    // a file system that does not answer can still hold the call. error, when given, gets
    // the system's error number of a refused open (ENOENT for a name holding a NUL, which
    // names no file).
    FileOpenError openRegular(const std::string& path, FileKind& kind, int* error = nullptr);
    // Reads the open file from its position to its end whole, at most maximumSize bytes: read;
    // tooLarge when it holds more, the bytes that came while it was read included (nothing is
    // kept); failed when the system reports an error (error has its words).
    WholeFileRead readRest(size_t maximumSize, std::string& out, std::string& error);
    // What readRest reads on at a time past the length the file had when it began (a file
    // that grows, or one of the system's that tells no length), up to one byte past the limit.
    static constexpr size_t readRestStep = 65536;
    // Which file is open, and its state now.
    bool identity(FileIdentity& out) const;
    bool isOpen() const { return m_fd >= 0; }
    // Closes the file (and releases its lock); false when the system reported an error.
    bool close();

    // The absolute path the file was opened with; empty when closed.
    const std::string& path() const { return m_path; }

    // Reads up to n bytes at the position: fewer only at the end of the file.
    // Returns the number read, or -1 on an error. The open, a read and a write wait no
    // longer once the calling thread's calls are interrupted (callinterrupt.h): they fail
    // with EINTR.
    int64_t read(void* destination, size_t n);
    // Reads what the file has, up to n bytes, waiting only while it has nothing: a pipe or a
    // terminal gives what has been written so far, where read would wait for all n bytes.
    // Returns the number read, 0 at the end (every writer of a pipe gone), or -1 on an error;
    // an interrupt ends the wait as it ends read's.
    int64_t readSome(void* destination, size_t n);
    // Writes all n bytes at the position; false on an error (errno tells which). written,
    // when given, gets the number of bytes that did reach the file, all n or fewer.
    bool write(const void* data, size_t n, size_t* written = nullptr);

    enum class From { start, current, end };
    // Moves the position; returns the new position, or -1 on an error.
    int64_t seek(int64_t offset, From from);
    // The position, or -1 on an error.
    int64_t position() const;
    // The length, or -1 on an error.
    int64_t length() const;
    // What the open file is; other when none is open. Only a regular file's length tells how
    // much there is to read: a device's is 0 whatever it gives.
    FileKind kind() const;
    // Makes the file n bytes long (cutting or extending with zeros); the position stays.
    bool setLength(int64_t n);
    // Writes the file's data through to the device.
    bool sync();

    // The creation and last-write times. The creation time is the file's birth time
    // where the file system records one; where it does not, the status-change time
    // stands in for it: it is the time the file last got its current name or contents,
    // so, like a creation time, it tells a file that replaced another one apart (a copy
    // that keeps the old last-write time still gets a new status-change time).
    bool times(FileTimes& out) const;

    // Replaces the file's contents by its own bytes from start to the end, so that a
    // crash leaves either the old file or the new one: the bytes are written to a new
    // file in the same folder, synced, and renamed over the file's name (the real file
    // behind a symbolic link), and this object goes on with the new file, holding the
    // same lock; the position is at its end. The new file takes the old one's
    // permission bits (and, where allowed, its owner). Returns false, with the file
    // unchanged, when this cannot be done: a file open only for reading, a folder that
    // is not writable, a name that no longer leads to this file, or an error on the way.
    bool replaceWithTail(int64_t start);

private:
    int m_fd = -1;
    FileMode m_mode = FileMode::read;
    std::string m_path;
};

}  // namespace platform
