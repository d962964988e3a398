/*
 * Hands the callback port from one claim to the next. The mutex of the shared BrowserSigninWaits
 * guards the pointer to the current claim's stop signal.
 */
#include "providers/callback_port_claim.h"

#include <utility>

namespace veltrin {

CallbackPortClaim::CallbackPortClaim(BrowserSigninWaits& waits, uint16_t port) : waits_(waits) {
    std::unique_lock lock(waits_.mutex_);
    // Bound under the lock, so two new claims cannot both find the port free.
    while (waits_.waiting_ != nullptr) {
        waits_.waiting_->raise();
        waits_.released_.wait(lock);
    }
    listener_.emplace(LoopbackListener::bind(port));
    port_ = listener_->port();
    waits_.waiting_ = &stop_;
}

CallbackPortClaim::~CallbackPortClaim() {
    // The listener closes before the lock is taken, so a claim woken below finds the port free.
    listener_.reset();
    const std::lock_guard lock(waits_.mutex_);
    // Cleared only while it still names this claim's signal.
    if (waits_.waiting_ == &stop_)
        waits_.waiting_ = nullptr;
    waits_.released_.notify_all();
}

LoopbackListener CallbackPortClaim::take_listener() {
    LoopbackListener listener = std::move(*listener_);
    listener_.reset();
    return listener;
}

}  // namespace veltrin
