#pragma once
// The browser sign-in that waits for the browser now. A user who leaves the browser and starts
// another sign-in must not find the callback port held for minutes by the one they left, so a
// new claim ends the earlier wait (as its time-out would) and binds once that wait has let the
// port go. A port held by another program is still refused.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>

#include "platform/loopback_listener.h"

namespace veltrin {

class CallbackPortClaim;

// One per command table: the claims it hands out replace each other.
class BrowserSigninWaits {
  private:
    friend class CallbackPortClaim;
    std::mutex mutex_;
    std::condition_variable released_;
    const WakeSignal* waiting_ = nullptr;
};

// Holds the callback listener and the right to wait on it, until it goes.
class CallbackPortClaim {
  public:
    // Ends the wait of the claim before this one, if any, then binds 127.0.0.1:`port`.
    // Throws OsError when the port cannot be bound.
    CallbackPortClaim(BrowserSigninWaits& waits, uint16_t port);
    // Closes the listener if it is still here, then lets the next claim in.
    ~CallbackPortClaim();
    CallbackPortClaim(const CallbackPortClaim&) = delete;
    CallbackPortClaim& operator=(const CallbackPortClaim&) = delete;

    uint16_t port() const { return port_; }
    // The listener, once; it must be closed before this claim goes.
    LoopbackListener take_listener();
    // Raised when a newer claim wants the port.
    const WakeSignal& stop() const { return stop_; }

  private:
    BrowserSigninWaits& waits_;
    WakeSignal stop_;
    std::optional<LoopbackListener> listener_;
    uint16_t port_ = 0;
};

}  // namespace veltrin
