#include "providers/support/loopback_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <stdexcept>

namespace veltrin::testing {

UniqueFd connect_loopback(uint16_t port) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    // A failed socket call leaves fd empty and is reported the same way as a refused connection.
    if (!fd || ::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("cannot connect to port " + std::to_string(port));
    return fd;
}

std::string read_until_closed(int fd) {
    std::string out;
    char buffer[4096];
    while (true) {
        const ssize_t count = ::recv(fd, buffer, sizeof buffer, 0);
        // Zero means the peer closed and a negative count means an error; either way, the read
        // ends with what has arrived so far.
        if (count <= 0)
            return out;
        out.append(buffer, static_cast<size_t>(count));
    }
}

std::string send_and_read_all(uint16_t port, const std::string& request) {
    UniqueFd fd = connect_loopback(port);
    size_t sent = 0;
    while (sent < request.size()) {
        const ssize_t count =
            ::send(fd.get(), request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (count <= 0)
            break;
        sent += static_cast<size_t>(count);
    }
    // Half-closed: the server's one read sees the end of what was sent.
    ::shutdown(fd.get(), SHUT_WR);
    return read_until_closed(fd.get());
}

}  // namespace veltrin::testing
