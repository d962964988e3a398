/*
 * Binds a TCP socket to the loopback address on a port the kernel picks, reads that port back, and
 * serves on a background thread. The destructor sets stop_ and joins. Because every wait in
 * serve() is bounded by a short poll, the thread sees stop_ within about 50 ms, plus up to 300 ms
 * for a client it is waiting on.
 */
#include "gui/support/loopback_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <stdexcept>
#include <string_view>

namespace veltrin::testing {

LoopbackListener::LoopbackListener() : socket_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose; getsockname below reads the chosen port back.
    address.sin_port = 0;
    socklen_t length = sizeof(address);
    if (!socket_ ||
        ::bind(socket_.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(socket_.get(), 16) != 0 ||
        ::getsockname(socket_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("cannot listen on the loopback interface");
    }
    port_ = ntohs(address.sin_port);
    // The thread starts last, once the socket listens and port_ is set.
    thread_ = std::thread([this] { serve(); });
}

LoopbackListener::~LoopbackListener() {
    stop_ = true;
    thread_.join();
}

void LoopbackListener::serve() {
    constexpr std::string_view kAnswer =
        "HTTP/1.1 200 OK\r\nAccess-Control-Allow-Origin: *\r\nContent-Length: 0\r\nConnection: "
        "close\r\n\r\n";
    while (!stop_) {
        pollfd waiting{socket_.get(), POLLIN, 0};
        // A 50 ms wait, so that stop_ is checked even with no connections.
        if (::poll(&waiting, 1, 50) <= 0)
            continue;
        UniqueFd client(::accept4(socket_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!client)
            continue;
        // A connection opened ahead of time may stay silent: wait for its request without holding
        // up the next one for long.
        char request[4096];
        pollfd readable{client.get(), POLLIN, 0};
        if (::poll(&readable, 1, 300) <= 0 ||
            ::recv(client.get(), request, sizeof(request), 0) <= 0) {
            continue;
        }
        // Counted only once the client has sent at least one byte. The same answer goes out
        // whatever the request was, and MSG_NOSIGNAL keeps a client that already left from raising
        // SIGPIPE.
        ++requests_;
        (void)::send(client.get(), kAnswer.data(), kAnswer.size(), MSG_NOSIGNAL);
    }
}

}  // namespace veltrin::testing
