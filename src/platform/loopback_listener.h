#pragma once
// A TCP listener on the IPv4 loopback address and its connections, with every wait bounded by
// a deadline. Sockets are close-on-exec, so a program started meanwhile (the browser) never
// holds the port.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/unique_fd.h"

namespace veltrin {

using SteadyDeadline = std::chrono::steady_clock::time_point;

// Ends a wait on a listener or a connection early, from any thread. Once raised it stays raised.
class WakeSignal {
  public:
    // Throws OsError.
    WakeSignal();
    void raise() const;
    bool raised() const;
    int fd() const { return fd_.get(); }

  private:
    UniqueFd fd_;
};

class LoopbackConnection {
  public:
    explicit LoopbackConnection(UniqueFd fd) : fd_(std::move(fd)) {}

    // One read of at most `max_bytes`, waiting no later than `deadline` or until `stop` is
    // raised. Throws OsError; a wait that runs out or is stopped is ETIMEDOUT.
    std::string read_once(size_t max_bytes, SteadyDeadline deadline,
                          const WakeSignal* stop = nullptr);
    // Writes every byte. Throws OsError.
    void write_all(std::string_view bytes);
    // Ends the connection after the last write: what the client sent and nobody read is
    // discarded first, so the close is an orderly one and the client sees every byte written.
    void close();

  private:
    UniqueFd fd_;
};

class LoopbackListener {
  public:
    // Binds 127.0.0.1:`port` (0 for any free port) with address reuse, so a port whose last
    // connection is closing binds at once; a port another listener holds is still refused.
    // Throws OsError.
    static LoopbackListener bind(uint16_t port);

    uint16_t port() const { return port_; }
    // One connection, or none when `deadline` passes or `stop` is raised first. Throws OsError.
    std::optional<LoopbackConnection> accept_until(SteadyDeadline deadline,
                                                   const WakeSignal* stop = nullptr);
    void close() { fd_.reset(); }

  private:
    LoopbackListener(UniqueFd fd, uint16_t port) : fd_(std::move(fd)), port_(port) {}
    UniqueFd fd_;
    uint16_t port_;
};

}  // namespace veltrin
