#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "platform/file.h"

extern char** environ;

namespace platform {

std::vector<std::string> splitCommandLine(std::string_view line) {
    std::vector<std::string> arguments;
    size_t i = 0;
    const size_t n = line.size();
    for (;;) {
        while (i < n && (line[i] == ' ' || line[i] == '\t')) ++i;
        if (i >= n) break;
        std::string argument;
        bool quoted = false;
        while (i < n && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
            const char c = line[i];
            if (c == '\\' && i + 1 < n && line[i + 1] == '"') {
                argument += '"';
                i += 2;
            } else if (c == '"') {
                quoted = !quoted;
                ++i;
            } else {
                argument += c;
                ++i;
            }
        }
        arguments.push_back(std::move(argument));
    }
    return arguments;
}

std::string quoteArgument(std::string_view argument) {
    size_t quotedEnd = argument.size();
    while (quotedEnd > 0 && argument[quotedEnd - 1] == '\\') --quotedEnd;
    std::string quoted = "\"";
    for (const char c : argument.substr(0, quotedEnd)) {
        // A backslash of the argument before it stays one: only the backslash right before
        // a quote is read otherwise.
        if (c == '"') quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    quoted += argument.substr(quotedEnd);
    return quoted;
}

namespace {

bool isExecutableFile(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

// Everything after fork runs in a copy of a possibly multi-threaded process, so it keeps to
// calls that are safe there: no allocation, no locks.

// A child's start: every signal delivered and handled by default, the standard descriptors
// on /dev/null; the report descriptor kept above them (answered where it now is).
int standardChild(int reportFd) {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal) sigaction(signal, &standard, nullptr);

    // The report must not sit where the standard descriptors go.
    if (reportFd < 3) {
        const int moved = fcntl(reportFd, F_DUPFD_CLOEXEC, 3);
        if (moved >= 0) reportFd = moved;
    }
    const int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
    }
    return reportFd;
}

[[noreturn]] void execChild(const char* path, char* const* argv, int reportFd) {
    reportFd = standardChild(reportFd);
    // No descriptor of ours reaches the program; the report pipe closes itself on exec.
    if (close_range(3, ~0u, CLOSE_RANGE_CLOEXEC) != 0) {
        const long limit = sysconf(_SC_OPEN_MAX);
        for (int fd = 3; fd < (limit > 0 ? limit : 1024); ++fd) {
            if (fd != reportFd) close(fd);
        }
    }
    execve(path, argv, environ);
    const int error = errno;
    (void)!write(reportFd, &error, sizeof error);
    _exit(127);
}

}  // namespace

void ignoreBrokenPipes() {
    struct sigaction ignored {};
    ignored.sa_handler = SIG_IGN;
    sigemptyset(&ignored.sa_mask);
    sigaction(SIGPIPE, &ignored, nullptr);
}

std::string findProgram(const std::string& name) {
    if (name.empty()) return {};
    if (name.find('/') != std::string::npos) return isExecutableFile(name) ? name : std::string();
    const char* path = std::getenv("PATH");
    const std::string directories = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    for (;;) {
        const size_t end = directories.find(':', start);
        std::string directory = directories.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (directory.empty()) directory = ".";
        const std::string candidate = directory + "/" + name;
        if (isExecutableFile(candidate)) return candidate;
        if (end == std::string::npos) return {};
        start = end + 1;
    }
}

std::string programFile() {
    // The system's link to the program's file; its target's length is known only once read
    // whole, so the buffer grows until the target fits with room to spare.
    std::string target(PATH_MAX, '\0');
    for (;;) {
        const ssize_t length = ::readlink("/proc/self/exe", target.data(), target.size());
        if (length < 0) return {};
        if (static_cast<size_t>(length) < target.size()) {
            target.resize(static_cast<size_t>(length));
            return target;
        }
        target.resize(target.size() * 2);
    }
}

std::string programFolder() {
    const std::string file = programFile();
    // The system names the file from the root; any other answer names no folder.
    if (file.empty() || file.front() != '/') return {};
    return folderOf(file);
}

namespace {

// The exit status of a watched program that a signal ended, or whose watcher is gone.
constexpr int noExitStatus = -1;

// Closes every descriptor from `from` on except `kept` (after fork: no allocation).
void closeAllFrom(int from, int kept) {
    if (kept >= from && close_range(static_cast<unsigned>(from), static_cast<unsigned>(kept - 1), 0) == 0 &&
        close_range(static_cast<unsigned>(kept + 1), ~0u, 0) == 0)
        return;
    if (kept < from && close_range(static_cast<unsigned>(from), ~0u, 0) == 0) return;
    const long limit = sysconf(_SC_OPEN_MAX);
    for (int fd = from; fd < (limit > 0 ? limit : 1024); ++fd) {
        if (fd != kept) close(fd);
    }
}

// The watcher: a copy of this process in the program's session that waits for the program
// and writes its exit status to the end report. It keeps nothing of ours open (a listening
// socket kept by it would outlive us), and ignores a report that nobody reads any more.
[[noreturn]] void watchChild(pid_t program, int endFd) {
    endFd = standardChild(endFd);
    ignoreBrokenPipes();
    closeAllFrom(3, endFd);
    int status = 0;
    pid_t ended;
    do {
        ended = waitpid(program, &status, 0);
    } while (ended < 0 && errno == EINTR);
    const int code = ended == program && WIFEXITED(status) ? WEXITSTATUS(status) : noExitStatus;
    (void)!write(endFd, &code, sizeof code);
    _exit(0);
}

// Why findProgram found nothing for that name: no such file (none in $PATH), or a file that
// is no executable regular file, as the exec would answer for it.
int notFoundError(const std::string& name) {
    struct stat info {};
    if (name.find('/') == std::string::npos || stat(name.c_str(), &info) != 0) return ENOENT;
    return EACCES;
}

// Starts the program detached; with an end report (the write end of a pipe; -1 for none),
// under a watcher that writes the program's exit status to it. Answers 0 once the program
// has executed, else the error number that kept it from running.
int startProgram(const std::vector<std::string>& arguments, int endFd) {
    if (arguments.empty()) return ENOENT;
    const std::string path = findProgram(arguments[0]);
    if (path.empty()) return notFoundError(arguments[0]);

    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) return errno;

    const pid_t middle = fork();
    if (middle < 0) {
        const int error = errno;
        close(report[0]);
        close(report[1]);
        return error;
    }
    if (middle == 0) {
        // The intermediate child leaves at once, so the program (or its watcher) is adopted
        // by init and never becomes our zombie.
        close(report[0]);
        setsid();
        const pid_t child = fork();
        if (child == 0) {
            if (endFd < 0) execChild(path.c_str(), argv.data(), report[1]);
            const pid_t program = fork();
            if (program == 0) execChild(path.c_str(), argv.data(), report[1]);
            if (program < 0) {
                const int error = errno;
                (void)!write(report[1], &error, sizeof error);
                _exit(0);
            }
            close(report[1]);
            watchChild(program, endFd);
        }
        if (child < 0) {
            const int error = errno;
            (void)!write(report[1], &error, sizeof error);
        }
        _exit(0);
    }

    close(report[1]);
    int status = 0;
    while (waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
    // The pipe reaches end of file once the program has executed (close-on-exec) or died;
    // a failure writes its error number first.
    int error = 0;
    ssize_t got;
    do {
        got = read(report[0], &error, sizeof error);
    } while (got < 0 && errno == EINTR);
    const int readError = errno;
    close(report[0]);
    if (got == 0) return 0;
    if (got == static_cast<ssize_t>(sizeof error) && error != 0) return error;
    return got < 0 ? readError : EIO;
}

}  // namespace

bool startDetachedProcess(const std::vector<std::string>& arguments) { return startProgram(arguments, -1) == 0; }

int startWatchedProcess(const std::vector<std::string>& arguments, int* startError) {
    int end[2];
    if (pipe2(end, O_CLOEXEC) != 0) {
        if (startError) *startError = errno;
        return -1;
    }
    const int error = startProgram(arguments, end[1]);
    close(end[1]);
    if (error != 0) {
        close(end[0]);
        if (startError) *startError = error;
        return -1;
    }
    fcntl(end[0], F_SETFL, fcntl(end[0], F_GETFL) | O_NONBLOCK);
    return end[0];
}

int readProcessEnd(int endDescriptor) {
    int code = noExitStatus;
    ssize_t got;
    do {
        got = read(endDescriptor, &code, sizeof code);
    } while (got < 0 && errno == EINTR);
    close(endDescriptor);
    return got == static_cast<ssize_t>(sizeof code) ? code : noExitStatus;
}

}  // namespace platform
