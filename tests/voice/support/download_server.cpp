/*
 * Serves canned HTTP/1.1 answers on a loopback port that the kernel picks. An acceptor thread
 * polls the listener and starts one thread per connection. serve reads the request head, records
 * its path and copies the routed answer under mutex_, so tests may call route and requests
 * meanwhile. The answer is written head first, then stalled, cut short or split as the response
 * asks, and the socket is drained before it is closed. The destructor sets stopping_ and joins
 * every thread.
 */
#include "voice/support/download_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace veltrin::testing {

// The head has no final line break, because serve adds Connection: close and the blank line; so
// each header added here begins with CRLF.
CannedResponse CannedResponse::ok(std::string body, bool with_length) {
    CannedResponse r;
    r.head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream";
    if (with_length)
        r.head += "\r\nContent-Length: " + std::to_string(body.size());
    r.body = std::move(body);
    return r;
}

CannedResponse CannedResponse::status(int code, const std::string& reason) {
    CannedResponse r;
    // Set first, because the head's Content-Length (17 here) is taken from its size.
    r.body = "no such file here";
    r.head = "HTTP/1.1 " + std::to_string(code) + " " + reason +
             "\r\nContent-Length: " + std::to_string(r.body.size());
    return r;
}

CannedResponse CannedResponse::redirect(const std::string& location) {
    CannedResponse r;
    r.head = "HTTP/1.1 302 Found\r\nLocation: " + location + "\r\nContent-Length: 0";
    return r;
}

DownloadServer::DownloadServer() {
    // Close-on-exec keeps the listener out of the child processes the tests start, such as tar.
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Port 0 lets the kernel pick a free port, which getsockname then writes back into address.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        throw std::runtime_error("cannot start the test server");
    }
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
}

DownloadServer::~DownloadServer() {
    stopping_ = true;
    // Joined first, so connections_ stops growing before it is walked.
    acceptor_.join();
    for (std::thread& connection : connections_)
        connection.join();
    ::close(listener_);
}

std::string DownloadServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void DownloadServer::route(const std::string& path, CannedResponse response) {
    const std::lock_guard<std::mutex> lock(mutex_);
    routes_[path] = std::move(response);
}

std::vector<std::string> DownloadServer::requests() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

// The 50 ms timeout bounds how long stopping_ goes unnoticed; a timeout, a poll error or a failed
// accept just starts the next round.
void DownloadServer::accept_loop() {
    while (!stopping_) {
        pollfd ready{listener_, POLLIN, 0};
        if (::poll(&ready, 1, 50) <= 0)
            continue;
        const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection >= 0)
            connections_.emplace_back([this, connection] { serve(connection); });
    }
}

namespace {

// Resends whatever a partial send left over; MSG_NOSIGNAL turns a vanished peer into a failed send
// instead of a SIGPIPE.
bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        bytes.remove_prefix(static_cast<size_t>(sent));
    }
    return true;
}

}  // namespace

void DownloadServer::serve(int connection) {
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
        if (got <= 0) {
            ::close(connection);
            return;
        }
        request.append(buffer, static_cast<size_t>(got));
    }
    // For "GET /a/b HTTP/1.1" the path starts after the space at 3 and ends at the space at 8,
    // giving "/a/b".
    const size_t path_start = request.find(' ') + 1;
    const std::string path = request.substr(path_start, request.find(' ', path_start) - path_start);
    CannedResponse response = CannedResponse::status(404, "Not Found");
    {
        // Recorded before the lookup, so unrouted paths are listed too.
        const std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back(path);
        if (const auto found = routes_.find(path); found != routes_.end())
            response = found->second;
    }
    if (response.before_answer)
        response.before_answer();
    bool alive = send_all(connection, response.head + "\r\nConnection: close\r\n\r\n");
    for (auto waited = std::chrono::milliseconds(0); alive && waited < response.stall && !stopping_;
         waited += std::chrono::milliseconds(20)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::string_view body = response.body;
    // A 10000-byte body with cut_after 5000 sends 5000 bytes under a Content-Length of 10000.
    if (response.cut_after < body.size())
        body = body.substr(0, response.cut_after);
    const size_t piece = response.piece == 0 ? body.size() : response.piece;
    while (alive && !body.empty()) {
        const size_t size = std::min(piece, body.size());
        alive = send_all(connection, body.substr(0, size));
        body.remove_prefix(size);
        // In short steps, so that a long pause does not hold up the server's end.
        for (auto waited = std::chrono::milliseconds(0);
             response.piece != 0 && alive && !body.empty() && waited < response.pause && !stopping_;
             waited += std::chrono::milliseconds(5)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    ::shutdown(connection, SHUT_WR);
    // Let the client read everything before the connection goes away.
    while (::recv(connection, buffer, sizeof buffer, 0) > 0) {
    }
    ::close(connection);
}

}  // namespace veltrin::testing
