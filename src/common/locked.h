#pragma once

#include <mutex>
#include <utility>

namespace veltrin {

// A value behind its own lock. `with` runs a function on the value while holding the lock, so
// no caller can forget to take it or keep a reference past it.
template <typename T>
class Locked {
  public:
    Locked() = default;
    explicit Locked(T value) : value_(std::move(value)) {}

    template <typename F>
    decltype(auto) with(F&& f) {
        std::lock_guard guard(mutex_);
        return std::forward<F>(f)(value_);
    }
    template <typename F>
    decltype(auto) with(F&& f) const {
        std::lock_guard guard(mutex_);
        return std::forward<F>(f)(value_);
    }

    T get() const {
        std::lock_guard guard(mutex_);
        return value_;
    }
    void set(T value) {
        std::lock_guard guard(mutex_);
        value_ = std::move(value);
    }

  private:
    mutable std::mutex mutex_;
    T value_{};
};

}  // namespace veltrin
