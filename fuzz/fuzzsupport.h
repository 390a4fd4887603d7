// What every fuzz target shares: a check that stops the run with a message (libFuzzer then
// keeps the input as a finding, the corpus replay fails), the peer version chosen by an
// input's first byte, and the round trip of the stream forms.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "foundation/fsocketerror.h"
#include "foundation/gmemorystream.h"

namespace fuzz {

using bytes = std::vector<uint8_t>;

[[noreturn]] inline void fail(const char* what, const char* file, int line) {
    std::fprintf(stderr, "fuzz check failed at %s:%d: %s\n", file, line, what);
    std::abort();
}

#define FUZZ_CHECK(condition) ((condition) ? static_cast<void>(0) : ::fuzz::fail(#condition, __FILE__, __LINE__))

// Gives libFuzzer flags a target runs with, from LLVMFuzzerInitialize, unless its command
// line sets them too: they go in front of the command line's own, and libFuzzer takes the
// last value of a flag. Only the libFuzzer build reads flags (the replaying build takes
// every argument for an input), so elsewhere this does nothing. fuzz/README.md says why a
// target has any.
inline void defaultFlags([[maybe_unused]] int* argc, [[maybe_unused]] char*** argv,
                         [[maybe_unused]] std::initializer_list<const char*> flags) {
#ifdef ORVANT_LIBFUZZER
    static std::vector<char*> args;
    args.assign(*argv, *argv + 1);
    for (const char* flag : flags) args.push_back(const_cast<char*>(flag));
    args.insert(args.end(), *argv + 1, *argv + *argc);
    args.push_back(nullptr);
    *argc = static_cast<int>(args.size()) - 1;
    *argv = args.data();
#endif
}

// A file in memory with a path, for targets whose reader opens a file by name: each input
// replaces its content in place. Creating, truncating and closing a file on a disk for
// every input cost more than the reading itself.
class memoryFile {
public:
    explicit memoryFile(const char* name) : m_fd(::memfd_create(name, MFD_CLOEXEC)) {
        FUZZ_CHECK(m_fd >= 0);
        m_path = "/proc/self/fd/" + std::to_string(m_fd);
    }
    memoryFile(const memoryFile&) = delete;
    memoryFile& operator=(const memoryFile&) = delete;
    ~memoryFile() { ::close(m_fd); }

    const std::string& path() const { return m_path; }
    // Written over the old content, then cut to length: truncating first gave back the
    // file's pages only for the write to take new ones.
    void replace(const uint8_t* data, size_t size) {
        size_t done = 0;
        while (done < size) {
            const ssize_t wrote = ::pwrite(m_fd, data + done, size - done, static_cast<off_t>(done));
            FUZZ_CHECK(wrote > 0);
            done += static_cast<size_t>(wrote);
        }
        FUZZ_CHECK(::ftruncate(m_fd, static_cast<off_t>(size)) == 0);
    }

private:
    int m_fd;
    std::string m_path;
};

// The protocol versions at which some encoding changes, newest first: the first byte of a
// stream target's input picks one, so that every older form is explored too.
inline constexpr uint32_t peerVersions[] = {600, 520, 519, 518, 517, 516, 512, 511, 509, 502, 500, 150};
inline constexpr size_t peerVersionCount = sizeof peerVersions / sizeof peerVersions[0];

// Takes the version byte off the front of the input; false when there is none.
inline bool takeVersion(const uint8_t*& data, size_t& size, uint32_t& version) {
    if (size == 0) return false;
    version = peerVersions[data[0] % peerVersionCount];
    ++data;
    --size;
    return true;
}

// Reads the bytes with the reader. A reader may refuse bytes only by throwing fsocketError;
// any other exception is a finding. True when the bytes were accepted.
inline bool readAccepted(const uint8_t* data, size_t size, uint32_t version,
                         const std::function<void(gmemoryStream&)>& read) {
    gmemoryStream stream(bytes(data, data + size));
    stream.setPeerVersion(version);
    try {
        read(stream);
        return true;
    } catch (const fsocketError&) {
        return false;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "a reader threw %s\n", e.what());
        fail("only fsocketError may leave a reader", __FILE__, __LINE__);
    }
}

// The bytes a writer produces for a peer of the version.
inline bytes written(uint32_t version, const std::function<void(gstream&)>& write) {
    gmemoryStream stream;
    stream.setPeerVersion(version);
    write(stream);
    stream.flush();
    return stream.bytes();
}

// Whether a finite real read back from its stream text is the one written: the text keeps
// 16 significant digits, so it agrees within them (and is not always the same text when
// written a second time).
inline bool sameRealWithinText(double written, double readBack) {
    return std::fabs(written - readBack) <= std::fabs(written) * 1e-15;
}

}  // namespace fuzz
