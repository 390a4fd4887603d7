// Linked into every test program: a test process never binds the station server's well-known
// port. A station that a user starts while the tests run must be able to listen there, and a
// remote station that connects to this computer must never be served a test's station nor
// hear its searches answered. Every bind to that port in the process (a listener or a
// datagram socket, on any address) is refused before it reaches the system, with the error of
// a port already taken, and fails the test that made it, by name. The station servers of the
// tests take a free port instead (serverporttestsupport.h).
#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "net/gpeerprotocol.h"

namespace {

// The port a bind asks for; 0 for an address of another family or one cut short.
uint16_t requestedPort(const sockaddr* address, socklen_t length) {
    if (address == nullptr) return 0;
    if (address->sa_family == AF_INET && length >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
        sockaddr_in in{};
        std::memcpy(&in, address, sizeof in);
        return ntohs(in.sin_port);
    }
    if (address->sa_family == AF_INET6 && length >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
        sockaddr_in6 in6{};
        std::memcpy(&in6, address, sizeof in6);
        return ntohs(in6.sin6_port);
    }
    return 0;
}

}  // namespace

// Stands before the system's bind for every caller in the process, the toolkit's included.
extern "C" int bind(int descriptor, const sockaddr* address, socklen_t length) {
    using bindCall = int (*)(int, const sockaddr*, socklen_t);
    static const auto systemBind = reinterpret_cast<bindCall>(::dlsym(RTLD_NEXT, "bind"));
    if (requestedPort(address, length) == gpeer::serverPort) {
        ADD_FAILURE() << "a test bound the station server's well-known port " << gpeer::serverPort
                      << ": its servers take a free port";
        errno = EADDRINUSE;
        return -1;
    }
    if (systemBind == nullptr) {
        errno = ENOSYS;
        return -1;
    }
    return systemBind(descriptor, address, length);
}
