/*
 * Binds loopback ports that stay bound but never listen, so connections to them are refused and no
 * bind to port 0 elsewhere can be handed them. Both classes share one binding helper, which
 * differs only in whether address reuse is set. ReservedPort can also poll, by connecting, until a
 * program under test listens on its port.
 */
#include "support/held_port.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <stdexcept>
#include <thread>

namespace veltrin::testing {
namespace {

// A socket bound to 127.0.0.1 on a port the kernel picks, never listening.
sockaddr_in loopback(uint16_t port) {
    // Zeroing first leaves no stray bytes in the fields that are not set here.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

UniqueFd bind_loopback(bool reuse_address, uint16_t& port) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int on = 1;
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    if (!fd ||
        (reuse_address && ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) ||
        ::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("cannot bind a loopback port");
    }
    port = ntohs(address.sin_port);
    return fd;
}

}  // namespace

RefusingPort::RefusingPort() {
    // Without reuse, no other socket can bind this port while it stays bound.
    socket_ = bind_loopback(false, port_);
}

std::string RefusingPort::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

ReservedPort::ReservedPort() {
    // Reuse is set here, so a program that also binds with reuse can share the port.
    socket_ = bind_loopback(true, port_);
}

bool ReservedPort::listened_on_within(std::chrono::milliseconds bound) const {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    const sockaddr_in address = loopback(port_);
    // Each try uses a fresh socket. It always tries at least once, even with a zero bound, and
    // then every 20 ms until the deadline.
    for (;;) {
        const UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (fd &&
            ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
            return true;
        // The deadline is checked only after a refused try, so a listener that is already up is
        // found at once.
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace veltrin::testing
