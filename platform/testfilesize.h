// A limit on the size of the process's files while an object lives, for tests of writes that
// fail: a write past it fails with EFBIG ("File too large"), as one on a full disk fails with
// ENOSPC, and root is held to it as well. SIGXFSZ is ignored meanwhile. It holds for every
// thread of the process: a test sets it only while nothing else of its own writes files.
// Tests only.
#pragma once

#include <signal.h>
#include <sys/resource.h>

namespace platform {

class ScopedFileSizeLimit {
public:
    explicit ScopedFileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &m_before);
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        ::sigaction(SIGXFSZ, &ignore, &m_handlerBefore);
        const rlimit limit{bytes, m_before.rlim_max};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~ScopedFileSizeLimit() { lift(); }
    ScopedFileSizeLimit(const ScopedFileSizeLimit&) = delete;
    ScopedFileSizeLimit& operator=(const ScopedFileSizeLimit&) = delete;

    // Ends the limit before the object does.
    void lift() {
        if (m_lifted) return;
        m_lifted = true;
        ::setrlimit(RLIMIT_FSIZE, &m_before);
        ::sigaction(SIGXFSZ, &m_handlerBefore, nullptr);
    }

private:
    rlimit m_before{};
    struct sigaction m_handlerBefore {};
    bool m_lifted = false;
};

}  // namespace platform
