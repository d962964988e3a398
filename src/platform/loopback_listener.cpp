#include "platform/loopback_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "common/os_error.h"

namespace veltrin {

namespace {

// Waits until `fd` has `events`, the deadline passes or `stop` is raised; false on the latter two.
bool wait_for(int fd, short events, SteadyDeadline deadline, const WakeSignal* stop = nullptr) {
    // Loops because poll can be interrupted and because each poll waits at most an hour, so a far
    // deadline takes several rounds.
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // One millisecond is added because the cast to milliseconds rounds down, so a poll never
        // returns just before the deadline; e.g. 2.4 ms left polls for 3 ms.
        const int timeout = static_cast<int>(
            std::clamp<std::chrono::milliseconds::rep>(left.count() + 1, 0, 60 * 60 * 1000));
        pollfd entries[2] = {{fd, events, 0}, {stop ? stop->fd() : -1, POLLIN, 0}};
        // Once the deadline has passed, the fd is still checked once without waiting. When `stop`
        // is null, only the first entry is polled.
        const int ready = ::poll(entries, stop ? 2 : 1, left.count() <= 0 ? 0 : timeout);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            throw OsError(errno);
        // The stop is checked before readiness, so a raised stop wins even when the socket is
        // ready too.
        if (entries[1].revents != 0)
            return false;
        if (ready > 0)
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
    }
}

}  // namespace

WakeSignal::WakeSignal() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (!fd_)
        throw OsError(errno);
}

// Adds one to the eventfd counter, which makes it readable for raised() and for every wait_for
// given this signal.
void WakeSignal::raise() const {
    const uint64_t one = 1;
    // A full counter is raised already; nothing else can fail on a valid eventfd.
    [[maybe_unused]] const ssize_t written = ::write(fd_.get(), &one, sizeof one);
}

bool WakeSignal::raised() const {
    pollfd entry{fd_.get(), POLLIN, 0};
    return ::poll(&entry, 1, 0) > 0;
}

LoopbackListener LoopbackListener::bind(uint16_t port) {
    // Non-blocking, so accept4 never stalls when a wake finds the connection already gone.
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd)
        throw OsError(errno);
    const int on = 1;
    if (::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0)
        throw OsError(errno);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    socklen_t length = sizeof address;
    // getsockname reads back the port the kernel chose when `port` is 0.
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(fd.get(), 16) != 0 ||
        ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw OsError(errno);
    return LoopbackListener(std::move(fd), ntohs(address.sin_port));
}

std::optional<LoopbackConnection> LoopbackListener::accept_until(SteadyDeadline deadline,
                                                                 const WakeSignal* stop) {
    while (true) {
        if (!wait_for(fd_.get(), POLLIN, deadline, stop))
            return std::nullopt;
        UniqueFd connection(::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (connection)
            return LoopbackConnection(std::move(connection));
        // A client that gave up between the wake and the accept leaves nothing to take.
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED)
            continue;
        throw OsError(errno);
    }
}

std::string LoopbackConnection::read_once(size_t max_bytes, SteadyDeadline deadline,
                                          const WakeSignal* stop) {
    // A read of zero bytes, which means the client closed its side, returns an empty string.
    std::string buffer(max_bytes, '\0');
    while (true) {
        if (!wait_for(fd_.get(), POLLIN, deadline, stop))
            throw OsError(ETIMEDOUT);
        const ssize_t count = ::recv(fd_.get(), buffer.data(), max_bytes, 0);
        if (count >= 0) {
            buffer.resize(static_cast<size_t>(count));
            return buffer;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
            continue;
        throw OsError(errno);
    }
}

void LoopbackConnection::close() {
    if (!fd_)
        return;
    ::shutdown(fd_.get(), SHUT_WR);
    // With the write side shut, unread bytes are drained without waiting, so the final close does
    // not become a reset that could drop what was written.
    char discard[4096];
    while (::recv(fd_.get(), discard, sizeof discard, MSG_DONTWAIT) > 0) {
    }
    fd_.reset();
}

void LoopbackConnection::write_all(std::string_view bytes) {
    // The page is small; a client that stops reading gets a few seconds, not forever.
    const SteadyDeadline deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    size_t written = 0;
    while (written < bytes.size()) {
        // MSG_NOSIGNAL makes a write to a closed peer fail with EPIPE instead of raising SIGPIPE.
        const ssize_t count =
            ::send(fd_.get(), bytes.data() + written, bytes.size() - written, MSG_NOSIGNAL);
        if (count > 0) {
            written += static_cast<size_t>(count);
            continue;
        }
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!wait_for(fd_.get(), POLLOUT, deadline))
                throw OsError(ETIMEDOUT);
            continue;
        }
        throw OsError(count == 0 ? EPIPE : errno);
    }
}

}  // namespace veltrin
