// Filters of this process's system calls, so that a test can give a call the error a file
// system of another kind gives (a refused link, a close that reports a write-back's error).
// A filter stays for good: tests set it in a child of their own (platform/testchild.h).
// Tests only.
#pragma once

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform {

// The start of a filter of this process's system calls: a call of another architecture is
// let through, and the call's number is loaded for the tests that follow. Empty where no
// filter can be set.
inline std::vector<sock_filter> systemCallFilterStart() {
#if defined(__x86_64__)
    constexpr uint32_t architecture = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
    constexpr uint32_t architecture = AUDIT_ARCH_AARCH64;
#else
    constexpr uint32_t architecture = 0;
    if (architecture == 0) return {};
#endif
    return {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, architecture, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
    };
}

// The filter's answers: let the call through, or fail it with the error.
constexpr sock_filter allowSystemCall = BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
constexpr sock_filter refuseSystemCall(uint32_t errorNumber) {
    return BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (errorNumber & SECCOMP_RET_DATA));
}

// Sets the filter on this process for good; false where it cannot be set.
// Every thread of the process takes it.
inline bool setSystemCallFilter(std::vector<sock_filter>& filter) {
    const sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_TSYNC, &program) == 0;
}

// Makes every close of a descriptor from firstFd on report the error, as a network file
// system does whose server refused the writes it had taken (the descriptors below, the child's
// answer among them, close as before). The descriptor is not closed (the call never reaches the
// system): a test that sets this ends soon. False where no filter can be set.
inline bool refuseCloses(int firstFd, uint32_t errorNumber) {
    std::vector<sock_filter> filter = systemCallFilterStart();
    if (filter.empty()) return false;
    filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(SYS_close), 0, 3));
    // The descriptor is the first argument; its low half is where a little-endian machine keeps it.
    filter.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args)));
    filter.push_back(BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, static_cast<uint32_t>(firstFd), 0, 1));
    filter.push_back(refuseSystemCall(errorNumber));
    filter.push_back(allowSystemCall);
    return setSystemCallFilter(filter);
}

}  // namespace platform
