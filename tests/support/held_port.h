#pragma once
// Loopback ports a test keeps bound for its whole life. A port picked and let go can be taken
// by another test's server before it is used: the kernel hands out neither a bound port for a
// bind to port 0 nor one for an outgoing connection, so a port that stays bound stays ours.
// Neither socket ever listens, and on Linux a bound socket that does not listen refuses every
// connection.

#include <chrono>
#include <cstdint>
#include <string>

#include "common/unique_fd.h"

namespace veltrin::testing {

// "Nothing listens here": bound without address reuse, so no socket at all, ours included,
// can listen on it while this lives.
class RefusingPort {
  public:
    // Throws std::runtime_error when no loopback port can be bound.
    RefusingPort();

    uint16_t port() const { return port_; }
    // "http://127.0.0.1:<port>" followed by `path`.
    std::string url(const std::string& path = "") const;

  private:
    UniqueFd socket_;
    uint16_t port_ = 0;
};

// A port kept for one program under test that binds it with address reuse (SO_REUSEADDR), as
// the sign-in callback listener and the stand-in agent core do: bound with address reuse too,
// so that program binds and listens on it at once, while connections are refused before it
// does and after it lets go. A listener without address reuse cannot bind it.
class ReservedPort {
  public:
    // Throws std::runtime_error when no loopback port can be bound.
    ReservedPort();

    uint16_t port() const { return port_; }
    // Whether a program listens on the port within `bound`; asked by connecting, which is
    // refused until one does.
    bool listened_on_within(std::chrono::milliseconds bound) const;

  private:
    UniqueFd socket_;
    uint16_t port_ = 0;
};

}  // namespace veltrin::testing
