#include "support/raw_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cstdlib>
#include <stdexcept>

namespace veltrin::testing {

namespace {

// Reads the head and as much body as Content-Length announces.
std::string read_request(int fd) {
    std::string data;
    char buffer[4096];
    size_t wanted = std::string::npos;
    // wanted starts at npos, so reading goes on until the head is complete. It then becomes the
    // head end + 4 + Content-Length: a blank line at index 100 with "Content-Length: 5" gives 109.
    while (data.size() < wanted) {
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        // A closed connection or a receive error ends the read with whatever has arrived.
        if (got <= 0)
            break;
        data.append(buffer, static_cast<size_t>(got));
        const size_t end = data.find("\r\n\r\n");
        if (wanted == std::string::npos && end != std::string::npos) {
            size_t length = 0;
            const size_t at = data.find("Content-Length: ");
            // Only a header before the blank line counts, so body text cannot match. The 16
            // skipped characters are "Content-Length: ".
            if (at != std::string::npos && at < end)
                length = std::strtoul(data.c_str() + at + 16, nullptr, 10);
            wanted = end + 4 + length;
        }
    }
    return data;
}

}  // namespace

RawHttpServer::RawHttpServer(Handler handler) : handler_(std::move(handler)) {
    listener_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // sin_port stays 0, so the kernel picks a free port, which getsockname then reads back.
    socklen_t length = sizeof address;
    if (!listener_ || ::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener_.get(), 16) != 0 ||
        ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("cannot listen on loopback");
    }
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { serve(); });
}

RawHttpServer::~RawHttpServer() {
    // stopping_ ends the acceptor loop within one 50 ms poll, and release() lets stalled handlers
    // return so their threads can be joined.
    stopping_ = true;
    release();
    // The acceptor is joined first, so no thread is added to connections_ while the loop below
    // walks it.
    acceptor_.join();
    for (std::thread& connection : connections_)
        connection.join();
}

std::string RawHttpServer::url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::vector<std::string> RawHttpServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void RawHttpServer::wait_for_release() {
    std::unique_lock lock(mutex_);
    released_cv_.wait(lock, [this] { return released_; });
}

void RawHttpServer::release() {
    {
        std::lock_guard lock(mutex_);
        released_ = true;
    }
    released_cv_.notify_all();
}

void RawHttpServer::write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // With MSG_NOSIGNAL, a peer that has closed yields an error instead of SIGPIPE. Any error
        // or zero-byte send gives up without reporting.
        const ssize_t put = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (put <= 0)
            return;
        bytes.remove_prefix(static_cast<size_t>(put));
    }
}

void RawHttpServer::serve() {
    while (!stopping_) {
        pollfd waiting{listener_.get(), POLLIN, 0};
        // The 50 ms timeout bounds how long a set stopping_ can go unnoticed.
        if (::poll(&waiting, 1, 50) <= 0)
            continue;
        const int fd = ::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        connections_.emplace_back([this, fd] {
            UniqueFd connection(fd);
            const std::string request = read_request(fd);
            {
                std::lock_guard lock(mutex_);
                requests_.push_back(request);
            }
            handler_(*this, fd, request);
        });
    }
}

}  // namespace veltrin::testing
