/*
 * Draws a 32-bit number from the kernel with getrandom, or from std::random_device when that call
 * fails.
 */
#include "platform/random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstddef>
#include <random>

namespace platform {

uint32_t random32() {
    uint32_t value = 0;
    auto* bytes = reinterpret_cast<unsigned char*>(&value);
    size_t got = 0;
    // A call may give fewer bytes than asked or be interrupted (EINTR); the loop then asks for the
    // rest.
    while (got < sizeof value) {
        ssize_t n = getrandom(bytes + got, sizeof value - got, 0);
        if (n > 0) {
            got += static_cast<size_t>(n);
        } else if (n < 0 && errno != EINTR) {
            // A kernel without getrandom: the library's device-backed source.
            std::random_device device;
            return static_cast<uint32_t>(device());
        }
    }
    return value;
}

}  // namespace platform
