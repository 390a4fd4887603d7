#include "platform/file.h"

#include "platform/callinterrupt.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

namespace platform {

namespace {

// Seconds between 1601-01-01 and 1970-01-01.
constexpr int64_t epochDifference = 11644473600LL;

bool parentFolderExists(const char* path) {
    struct stat st {};
    return ::stat(folderOf(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Whole-file lock for a mode: shared for reading, exclusive otherwise. A file system
// without locks (some network and FUSE ones) leaves the file unlocked rather than
// unusable. Answers 0 or the error number of the refusal.
int lockFor(int fd, FileMode mode) {
    int operation = (mode == FileMode::read ? LOCK_SH : LOCK_EX) | LOCK_NB;
    while (::flock(fd, operation) != 0) {
        if (errno == EINTR) continue;
        if (errno == ENOLCK || errno == EOPNOTSUPP || errno == EINVAL) return 0;
        return errno;
    }
    return 0;
}

bool syncFolderOf(const std::string& path) {
    int dfd = ::open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return false;
    bool ok = ::fsync(dfd) == 0;
    ::close(dfd);
    return ok;
}

}  // namespace

FileOpenError classifyOpenError(int errorNumber, const char* path) {
    switch (errorNumber) {
    case 0: return FileOpenError::none;
    case ENOENT:
        if (path == nullptr || *path == '\0') return FileOpenError::badPath;
        return parentFolderExists(path) ? FileOpenError::notFound : FileOpenError::badPath;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
    case EINVAL:
        return FileOpenError::badPath;
    case EMFILE:
    case ENFILE:
        return FileOpenError::tooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
        return FileOpenError::accessDenied;
    case EIO:
    case ENXIO:
    case ENODEV:
        return FileOpenError::hardwareError;
    case EWOULDBLOCK:
    case ETXTBSY:
        return FileOpenError::sharingViolation;
    default:
        return FileOpenError::generic;
    }
}

uint64_t fileTicksFromUnix(int64_t seconds, uint32_t nanoseconds) {
    if (seconds < -epochDifference) return 0;
    return static_cast<uint64_t>(seconds + epochDifference) * 10000000ull + nanoseconds / 100u;
}

namespace {

// True when the path is absolute and already in its normal form: no empty, "." or ".."
// part and no separator at the end. Most paths the program opens are, and they are taken
// as they are, without a copy or a call to the system for each file opened.
bool isNormalAbsolutePath(const std::string& path) {
    if (path.empty() || path[0] != '/') return false;
    if (path.size() == 1) return true;
    if (path.back() == '/') return false;
    for (size_t start = 1; start <= path.size();) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string_view part(path.data() + start, end - start);
        if (part.empty() || part == "." || part == "..") return false;
        start = end + 1;
    }
    return true;
}

constexpr int64_t nanosecondsPerSecond = 1000000000;

FileIdentity identityOf(const struct stat& st) {
    return {.device = static_cast<uint64_t>(st.st_dev),
            .inode = static_cast<uint64_t>(st.st_ino),
            .size = static_cast<int64_t>(st.st_size),
            .modifiedNs = static_cast<int64_t>(st.st_mtim.tv_sec) * nanosecondsPerSecond + st.st_mtim.tv_nsec,
            .changedNs = static_cast<int64_t>(st.st_ctim.tv_sec) * nanosecondsPerSecond + st.st_ctim.tv_nsec};
}

}  // namespace

bool readToEnd(int fd, std::vector<uint8_t>& buffer, std::string& error) {
    size_t got = 0;
    while (got < buffer.size()) {
        const ssize_t n = ::read(fd, buffer.data() + got, buffer.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = std::strerror(errno);
            buffer.resize(got);
            return false;
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    buffer.resize(got);
    return true;
}

bool fileIdentity(const std::string& path, FileIdentity& out) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    out = identityOf(st);
    return true;
}

WholeFileRead readWholeFile(const std::string& path, size_t maximumSize, std::string& out, FileIdentity& identity,
                            std::string& error) {
    out.clear();
    File file;
    FileKind kind = FileKind::other;
    int refusal = 0;
    switch (file.openRegular(path, kind, &refusal)) {
    case FileOpenError::none: break;
    case FileOpenError::notRegular: return WholeFileRead::notRegular;
    default:
        if (refusal == ENOENT || refusal == ENOTDIR) return WholeFileRead::missing;
        error = std::strerror(refusal);
        return WholeFileRead::failed;
    }
    if (!file.identity(identity)) {
        error = std::strerror(errno);
        return WholeFileRead::failed;
    }
    return file.readRest(maximumSize, out, error);
}

std::string folderOf(std::string_view path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string_view::npos) return ".";
    return std::string(slash == 0 ? path.substr(0, 1) : path.substr(0, slash));
}

std::string_view lastPart(std::string_view path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string namedAbsolutePath(const std::string& path) {
    if (path.empty() || path[0] == '/') return path;
    // The system keeps the current folder's path itself: its getcwd asks no file system.
    char here[PATH_MAX];
    if (::getcwd(here, sizeof here) == nullptr) return path;
    std::string whole = here;
    whole += '/';
    whole += path;
    return whole;
}

std::string absolutePath(const std::string& path) {
    if (path.empty() || isNormalAbsolutePath(path)) return path;
    const std::string whole = namedAbsolutePath(path);
    if (whole[0] != '/') return path;
    // The parts up to the last "." or ".." go to the system, which resolves them as an open
    // does: a ".." after a link goes up from where the link leads, not back over the link.
    // Where that folder cannot be resolved, nothing by that path opens: it stays as named.
    size_t resolvedEnd = 0;
    for (size_t start = 1; start <= whole.size();) {
        size_t end = whole.find('/', start);
        if (end == std::string::npos) end = whole.size();
        const std::string_view part(whole.data() + start, end - start);
        if (part == "." || part == "..") resolvedEnd = end;
        start = end + 1;
    }
    std::string named = whole;
    if (resolvedEnd != 0) {
        char resolved[PATH_MAX];
        if (::realpath(whole.substr(0, resolvedEnd).c_str(), resolved) != nullptr)
            named = std::string(resolved) + whole.substr(resolvedEnd);
    }
    // Separators in a row are one to the system.
    named.erase(std::unique(named.begin(), named.end(), [](char a, char b) { return a == '/' && b == '/'; }),
                named.end());
    return named;
}

File::~File() { close(); }

namespace {

FileKind kindOf(mode_t mode) {
    if (S_ISREG(mode)) return FileKind::regular;
    if (S_ISDIR(mode)) return FileKind::folder;
    if (S_ISFIFO(mode)) return FileKind::pipe;
    if (S_ISCHR(mode) || S_ISBLK(mode)) return FileKind::device;
    if (S_ISSOCK(mode)) return FileKind::socket;
    return FileKind::other;
}

}  // namespace

FileOpenError File::openRegular(const std::string& path, FileKind& kind, int* error) {
    close();
    kind = FileKind::other;
    const auto refused = [&](int e) {
        if (error) *error = e;
        return classifyOpenError(e, path.c_str());
    };
    if (path.find('\0') != std::string::npos) {
        if (error) *error = ENOENT;
        return FileOpenError::badPath;
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return refused(errno);
    kind = kindOf(st.st_mode);
    if (kind != FileKind::regular) return FileOpenError::notRegular;
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return refused(errno);
    if (::fstat(fd, &st) != 0) {
        const int e = errno;
        ::close(fd);
        return refused(e);
    }
    kind = kindOf(st.st_mode);
    if (kind != FileKind::regular) {
        ::close(fd);
        return FileOpenError::notRegular;
    }
    // Reads of a regular file wait for their bytes, as a file opened by open does.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (int e = lockFor(fd, FileMode::read)) {
        ::close(fd);
        return refused(e);
    }
    m_fd = fd;
    m_mode = FileMode::read;
    m_path = absolutePath(path);
    return FileOpenError::none;
}

FileOpenError File::open(const std::string& path, FileMode mode) {
    close();
    int flags = O_CLOEXEC;
    switch (mode) {
    case FileMode::read: flags |= O_RDONLY; break;
    // No O_TRUNC: the file is emptied only once the lock says nobody else has it open.
    // Read access too where the permissions allow it, so that the program can rearrange
    // a file it writes (keep its newest part); a write-only file still opens.
    case FileMode::write: flags |= O_RDWR | O_CREAT; break;
    case FileMode::readWrite: flags |= O_RDWR | O_CREAT; break;
    case FileMode::append: flags |= O_RDWR | O_CREAT; break;
    default: return FileOpenError::generic;
    }
    // A name with a NUL in it would open some shorter name.
    if (path.find('\0') != std::string::npos) return FileOpenError::badPath;
    int fd;
    for (;;) {
        fd = ::open(path.c_str(), flags, 0666);
        if (fd < 0 && errno == EACCES && mode == FileMode::write && (flags & O_RDWR)) {
            flags = (flags & ~O_RDWR) | O_WRONLY;
            continue;
        }
        // An open for reading of a pipe nobody writes waits for a writer: an interrupt ends it.
        if (fd < 0 && errno == EINTR && !callsInterrupted()) continue;
        break;
    }
    if (fd < 0) return classifyOpenError(errno, path.c_str());

    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        int e = errno;
        ::close(fd);
        return classifyOpenError(e, path.c_str());
    }
    // A folder is no file to read or write, whatever its permissions: nothing the user
    // may be granted would open it, so it is not refused for a lack of permission.
    if (S_ISDIR(st.st_mode)) {
        ::close(fd);
        return FileOpenError::generic;
    }
    // A pipe written to has its reader elsewhere. Were this end a reader too, a write once the
    // reader has gone would wait for ever for room instead of failing (EPIPE). The write-only
    // end is opened while the first still stands for a reader, so that the open never waits.
    // A pipe appended to is written to the same way.
    const bool writing = mode == FileMode::write || mode == FileMode::append;
    if (writing && S_ISFIFO(st.st_mode) && (flags & O_RDWR) != 0) {
        const std::string self = "/proc/self/fd/" + std::to_string(fd);
        const int writeOnly =
            ::open(self.c_str(), O_WRONLY | O_CLOEXEC | (mode == FileMode::append ? O_APPEND : 0));
        const int e = errno;
        ::close(fd);
        if (writeOnly < 0) return classifyOpenError(e, path.c_str());
        fd = writeOnly;
    }
    if (int e = lockFor(fd, mode)) {
        ::close(fd);
        return classifyOpenError(e, path.c_str());
    }
    if (mode == FileMode::write && S_ISREG(st.st_mode) && st.st_size != 0 && ::ftruncate(fd, 0) != 0) {
        int e = errno;
        ::close(fd);
        return classifyOpenError(e, path.c_str());
    }
    m_fd = fd;
    m_mode = mode;
    m_path = absolutePath(path);
    return FileOpenError::none;
}

WholeFileRead File::readRest(size_t maximumSize, std::string& out, std::string& error) {
    out.clear();
    const int64_t length = this->length();
    if (length < 0) {
        error = std::strerror(errno);
        return WholeFileRead::failed;
    }
    if (static_cast<uint64_t>(length) > maximumSize) return WholeFileRead::tooLarge;
    // The file may grow while it is read: it is read to its end, up to one byte past the
    // limit, which tells that it has grown too long.
    out.resize(static_cast<size_t>(length));
    size_t got = 0;
    for (;;) {
        if (got == out.size()) {
            if (got > maximumSize) break;
            out.resize(got + std::min(readRestStep, maximumSize - got + 1));
        }
        const int64_t n = read(out.data() + got, out.size() - got);
        if (n < 0) {
            error = std::strerror(errno);
            out.clear();
            return WholeFileRead::failed;
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    if (got > maximumSize) {
        out.clear();
        return WholeFileRead::tooLarge;
    }
    out.resize(got);
    return WholeFileRead::read;
}

bool File::identity(FileIdentity& out) const {
    struct stat st {};
    if (m_fd < 0 || ::fstat(m_fd, &st) != 0) return false;
    out = identityOf(st);
    return true;
}

bool File::close() {
    if (m_fd < 0) return true;
    int fd = m_fd;
    m_fd = -1;
    m_path.clear();
    // Linux releases the descriptor even when close reports an error, so no retry.
    return ::close(fd) == 0;
}

int64_t File::read(void* destination, size_t n) {
    if (m_fd < 0) return -1;
    auto* p = static_cast<char*>(destination);
    size_t done = 0;
    while (done < n) {
        ssize_t got = ::read(m_fd, p + done, n - done);
        if (got < 0) {
            if (errno == EINTR && !callsInterrupted()) continue;
            return -1;
        }
        if (got == 0) break;
        done += static_cast<size_t>(got);
    }
    return static_cast<int64_t>(done);
}

int64_t File::readSome(void* destination, size_t n) {
    if (m_fd < 0) return -1;
    for (;;) {
        const ssize_t got = ::read(m_fd, destination, n);
        if (got >= 0) return static_cast<int64_t>(got);
        if (errno == EINTR && !callsInterrupted()) continue;
        return -1;
    }
}

bool File::write(const void* data, size_t n, size_t* written) {
    if (written) *written = 0;
    if (m_fd < 0) {
        errno = EBADF;
        return false;
    }
    auto* p = static_cast<const char*>(data);
    size_t done = 0;
    while (done < n) {
        ssize_t put = ::write(m_fd, p + done, n - done);
        if (put < 0) {
            if (errno == EINTR && !callsInterrupted()) continue;
            return false;
        }
        done += static_cast<size_t>(put);
        if (written) *written = done;
    }
    return true;
}

int64_t File::seek(int64_t offset, From from) {
    if (m_fd < 0) return -1;
    int whence = from == From::start ? SEEK_SET : (from == From::current ? SEEK_CUR : SEEK_END);
    off_t r = ::lseek(m_fd, static_cast<off_t>(offset), whence);
    return r < 0 ? -1 : static_cast<int64_t>(r);
}

int64_t File::position() const {
    if (m_fd < 0) return -1;
    off_t r = ::lseek(m_fd, 0, SEEK_CUR);
    return r < 0 ? -1 : static_cast<int64_t>(r);
}

int64_t File::length() const {
    if (m_fd < 0) return -1;
    struct stat st {};
    if (::fstat(m_fd, &st) != 0) return -1;
    return static_cast<int64_t>(st.st_size);
}

FileKind File::kind() const {
    struct stat st {};
    if (m_fd < 0 || ::fstat(m_fd, &st) != 0) return FileKind::other;
    return kindOf(st.st_mode);
}

bool File::setLength(int64_t n) {
    if (m_fd < 0 || n < 0) return false;
    int r;
    do {
        r = ::ftruncate(m_fd, static_cast<off_t>(n));
    } while (r != 0 && errno == EINTR);
    return r == 0;
}

bool File::sync() { return m_fd >= 0 && ::fsync(m_fd) == 0; }

bool File::times(FileTimes& out) const {
    if (m_fd < 0) return false;
    struct statx sx {};
    if (::statx(m_fd, "", AT_EMPTY_PATH, STATX_BTIME | STATX_MTIME | STATX_CTIME, &sx) == 0) {
        out.lastWrite = fileTicksFromUnix(sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec);
        const struct statx_timestamp& born = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime : sx.stx_ctime;
        out.creation = fileTicksFromUnix(born.tv_sec, born.tv_nsec);
        return true;
    }
    // A kernel or sandbox without statx: the status-change time stands in, as above.
    struct stat st {};
    if (::fstat(m_fd, &st) != 0) return false;
    out.lastWrite = fileTicksFromUnix(st.st_mtim.tv_sec, static_cast<uint32_t>(st.st_mtim.tv_nsec));
    out.creation = fileTicksFromUnix(st.st_ctim.tv_sec, static_cast<uint32_t>(st.st_ctim.tv_nsec));
    return true;
}

bool File::replaceWithTail(int64_t start) {
    if (m_fd < 0 || m_mode == FileMode::read || start < 0) return false;

    // Rename over the real file, so that a symbolic link to it stays a link.
    char* resolved = ::realpath(m_path.c_str(), nullptr);
    if (resolved == nullptr) return false;
    std::string target(resolved);
    std::free(resolved);

    // The name must still lead to this very file; otherwise renaming over it would
    // destroy whatever file has taken the name since.
    struct stat mine {}, named {};
    if (::fstat(m_fd, &mine) != 0 || ::stat(target.c_str(), &named) != 0) return false;
    if (mine.st_dev != named.st_dev || mine.st_ino != named.st_ino || !S_ISREG(mine.st_mode)) return false;
    int64_t total = static_cast<int64_t>(mine.st_size);
    if (start > total) start = total;

    std::string tempName = target + ".XXXXXX";
    std::vector<char> nameBuffer(tempName.begin(), tempName.end());
    nameBuffer.push_back('\0');
    int fd = ::mkostemp(nameBuffer.data(), O_CLOEXEC);
    if (fd < 0) return false;
    tempName.assign(nameBuffer.data());

    auto abandon = [&]() {
        ::unlink(tempName.c_str());
        ::close(fd);
        return false;
    };
    // Lock the new file before it gets the name, so no other open can slip in between.
    if (lockFor(fd, m_mode) != 0) return abandon();
    if (::fchmod(fd, mine.st_mode & 07777) != 0) return abandon();
    if (::fchown(fd, mine.st_uid, mine.st_gid) != 0) {
        // Only a privileged process may give a file away; a user's own file keeps its owner anyway.
    }

    std::vector<char> piece(65536);
    for (int64_t at = start; at < total;) {
        size_t want = static_cast<size_t>(std::min<int64_t>(total - at, static_cast<int64_t>(piece.size())));
        ssize_t got = ::pread(m_fd, piece.data(), want, static_cast<off_t>(at));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return abandon();
        size_t put = 0;
        while (put < static_cast<size_t>(got)) {
            ssize_t w = ::write(fd, piece.data() + put, static_cast<size_t>(got) - put);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return abandon();
            put += static_cast<size_t>(w);
        }
        at += got;
    }
    if (::fsync(fd) != 0) return abandon();
    if (::rename(tempName.c_str(), target.c_str()) != 0) return abandon();
    // The rename itself lasts only once the folder is on disk; a failure here leaves a
    // complete file under the name either way, so it does not undo the replacement.
    syncFolderOf(target);

    ::close(m_fd);  // releases the lock on the old, now nameless, file
    m_fd = fd;
    return true;
}

}  // namespace platform
