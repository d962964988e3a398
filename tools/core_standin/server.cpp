#include "server.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>

#include "output.h"
#include "server_config.h"
#include "unique_fd.h"

namespace veltrin::core_standin {
namespace {

constexpr std::string_view kPage =
    "<!DOCTYPE html>\n"
    "<html lang=\"en\">\n"
    "<head><meta charset=\"utf-8\"><title>Veltrin agent core stand-in</title></head>\n"
    "<body>\n"
    "<h1>Veltrin agent core stand-in</h1>\n"
    "<p>The Veltrin agent core stand-in is running.</p>\n"
    "</body>\n"
    "</html>\n";

// Enough for any request line and headers a browser sends; a longer head is answered as is.
constexpr std::size_t kMaxRequestHead = 16 * 1024;
// One connection is served at a time, so a client that never finishes its request must not hold
// up the others for long.
constexpr int kReceiveTimeoutSeconds = 5;

using AddressList = std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)>;

std::string describe_address(const sockaddr* address, socklen_t length) {
    char host[NI_MAXHOST];
    char service[NI_MAXSERV];
    if (::getnameinfo(address, length, host, sizeof host, service, sizeof service,
                      NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
        return "?";
    }
    if (address->sa_family == AF_INET6)
        return "[" + std::string(host) + "]:" + service;
    return std::string(host) + ":" + service;
}

struct Listener {
    UniqueFd fd{};
    std::string address{};  // the address actually bound, with the real port when 0 was asked for
    std::string error{};
};

// Resolves bind and port to candidate addresses and keeps the first one that can be bound and
// listened on; error holds the message of the last failure so the caller can report it.
Listener open_listener(const ServerConfig& config) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // AI_NUMERICSERV fits because the port is always passed as a decimal string; AI_PASSIVE asks
    // for addresses meant for bind.
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string port = std::to_string(config.port);
    if (const int status = ::getaddrinfo(config.bind.c_str(), port.c_str(), &hints, &found);
        status != 0) {
        return {.error = ::gai_strerror(status)};
    }
    const AddressList addresses(found, &::freeaddrinfo);

    std::string error = "no usable address";
    for (const addrinfo* candidate = addresses.get(); candidate; candidate = candidate->ai_next) {
        // SOCK_CLOEXEC keeps the socket from being inherited across an exec.
        UniqueFd fd(::socket(candidate->ai_family, candidate->ai_socktype | SOCK_CLOEXEC,
                             candidate->ai_protocol));
        if (!fd) {
            error = std::strerror(errno);
            continue;
        }
        // A core restarted right after being killed must get its port back at once.
        const int on = 1;
        ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (::bind(fd.get(), candidate->ai_addr, candidate->ai_addrlen) != 0 ||
            ::listen(fd.get(), SOMAXCONN) != 0) {
            error = std::strerror(errno);
            continue;
        }
        // getsockname reads back the address actually bound, so a requested port 0 is reported
        // with the port the system picked.
        sockaddr_storage bound{};
        socklen_t bound_length = sizeof bound;
        ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&bound), &bound_length);
        return {.fd = std::move(fd),
                .address = describe_address(reinterpret_cast<sockaddr*>(&bound), bound_length)};
    }
    return {.error = error};
}

std::string read_request_head(int fd) {
    // SO_RCVTIMEO makes recv fail after 5 seconds without data, which ends the loop below with
    // whatever has arrived.
    const timeval timeout{.tv_sec = kReceiveTimeoutSeconds, .tv_usec = 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    std::string head;
    char buffer[4096];
    // Reading stops at a blank line in CRLF or bare LF form, at 16 KiB, or at end of stream or an
    // error; bytes past the head that came in the same recv stay in the string.
    while (head.size() < kMaxRequestHead && head.find("\r\n\r\n") == std::string::npos &&
           head.find("\n\n") == std::string::npos) {
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        head.append(buffer, static_cast<std::size_t>(got));
    }
    return head;
}

void send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a send to a closed peer into an EPIPE error instead of a SIGPIPE that
        // would end the process; on any error other than EINTR the rest is dropped.
        const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
}

void respond(int fd, std::string_view status, std::string_view content_type, std::string_view body,
             bool with_body) {
    std::string response = "HTTP/1.1 " + std::string(status) + "\r\n";
    response += "Content-Type: " + std::string(content_type) + "\r\n";
    // Content-Length is the body size even when the body is left out, as a reply to HEAD requires.
    response += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    response += "Connection: close\r\n\r\n";
    if (with_body)
        response += body;
    send_all(fd, response);
}

struct RequestLine {
    std::string_view method;
    std::string_view target;
};

std::optional<RequestLine> parse_request_line(std::string_view head) {
    // Only the first line matters; a trailing '\r' is removed so CRLF and LF requests parse alike.
    std::string_view line = head.substr(0, head.find('\n'));
    if (line.ends_with('\r'))
        line.remove_suffix(1);
    const auto first_space = line.find(' ');
    const auto second_space = line.find(' ', first_space + 1);
    // Method and target must be non-empty and separated by single spaces: "GET /x HTTP/1.1" gives
    // method GET and target /x, while "GET  /x HTTP/1.1" with two spaces is rejected.
    if (first_space == 0 || first_space == std::string_view::npos ||
        second_space == std::string_view::npos || second_space == first_space + 1) {
        return std::nullopt;
    }
    const std::string_view version = line.substr(second_space + 1);
    if (!version.starts_with("HTTP/") || version.find(' ') != std::string_view::npos) {
        return std::nullopt;
    }
    return RequestLine{.method = line.substr(0, first_space),
                       .target = line.substr(first_space + 1, second_space - first_space - 1)};
}

void handle_connection(UniqueFd connection, const std::string& peer) {
    const std::string head = read_request_head(connection.get());
    // A client that closed or stayed silent until the timeout gets no reply and no log line.
    if (head.empty())
        return;

    const auto request = parse_request_line(head);
    if (!request) {
        write_line(kStdout, "Bad request from " + peer);
        respond(connection.get(), "400 Bad Request", "text/plain; charset=utf-8", "Bad request\n",
                true);
    } else {
        write_line(kStdout, "Request " + std::string(request->method) + " " +
                                std::string(request->target) + " from " + peer);
        // HEAD gets the same headers with no body; every other method, POST included, gets the
        // page.
        respond(connection.get(), "200 OK", "text/html; charset=utf-8", kPage,
                request->method != "HEAD");
    }
    ::shutdown(connection.get(), SHUT_WR);
}

[[noreturn]] void wait_until_killed() {
    // pause returns after each caught signal, so the loop keeps the process alive until a signal
    // ends it.
    for (;;)
        ::pause();
}

}  // namespace

void serve(const std::string& config_path) {
    write_line(kStdout, "Veltrin agent core stand-in starting with config " + config_path);
    const ServerConfig config = read_server_config(config_path);

    Listener listener = open_listener(config);
    // When no address can be used, the error is reported and the process stays alive instead of
    // exiting.
    if (!listener.fd) {
        write_line(kStderr, "Error: cannot listen on " + config.bind + ":" +
                                std::to_string(config.port) + ": " + listener.error);
        wait_until_killed();
    }
    // Printed only after listen succeeded, so a reader of stdout can connect as soon as this line
    // appears.
    write_line(kStdout, "Listening on http://" + listener.address);

    for (;;) {
        sockaddr_storage peer{};
        socklen_t peer_length = sizeof peer;
        UniqueFd connection(::accept4(listener.fd.get(), reinterpret_cast<sockaddr*>(&peer),
                                      &peer_length, SOCK_CLOEXEC));
        if (!connection) {
            // Out of descriptors or a connection that died while queued: try again shortly
            // rather than spin.
            if (errno != EINTR)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            continue;
        }
        // Connections are served one at a time on this thread; the next accept happens only after
        // handle_connection returns.
        handle_connection(std::move(connection),
                          describe_address(reinterpret_cast<sockaddr*>(&peer), peer_length));
    }
}

}  // namespace veltrin::core_standin
