#pragma once
// Owning handles for GLib-style C objects, so every reference taken is dropped exactly once.

#include <glib-object.h>

#include <utility>

namespace veltrin {

// One strong reference to a GObject.
template <typename T>
class GObjectPtr {
  public:
    GObjectPtr() = default;
    // Takes over a reference the caller already owns (a "transfer full" return value).
    static GObjectPtr adopt(T* object) { return GObjectPtr(object); }
    // Takes a new reference of its own (also sinks a floating one).
    static GObjectPtr share(T* object) {
        if (object != nullptr)
            g_object_ref_sink(object);
        return GObjectPtr(object);
    }

    GObjectPtr(GObjectPtr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    GObjectPtr& operator=(GObjectPtr&& other) noexcept {
        if (this != &other) {
            reset();
            object_ = std::exchange(other.object_, nullptr);
        }
        return *this;
    }
    GObjectPtr(const GObjectPtr&) = delete;
    GObjectPtr& operator=(const GObjectPtr&) = delete;
    ~GObjectPtr() { reset(); }

    void reset() {
        if (object_ != nullptr)
            g_object_unref(std::exchange(object_, nullptr));
    }
    T* get() const { return object_; }
    // Hands the reference to the caller.
    T* release() { return std::exchange(object_, nullptr); }
    explicit operator bool() const { return object_ != nullptr; }

  private:
    explicit GObjectPtr(T* object) : object_(object) {}
    T* object_ = nullptr;
};

// A GError that frees itself; pass out() where a function reports one.
class GErrorPtr {
  public:
    GErrorPtr() = default;
    GErrorPtr(const GErrorPtr&) = delete;
    GErrorPtr& operator=(const GErrorPtr&) = delete;
    ~GErrorPtr() { g_clear_error(&error_); }

    GError** out() {
        g_clear_error(&error_);
        return &error_;
    }
    const GError* get() const { return error_; }
    explicit operator bool() const { return error_ != nullptr; }
    const char* message() const { return error_ != nullptr ? error_->message : "unknown error"; }

  private:
    GError* error_ = nullptr;
};

}  // namespace veltrin
