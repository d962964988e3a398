#pragma once
// The one place that knows how GLib-style C objects are let go: owning handles for GObjects,
// g_free'd strings, GError and the boxed and reference-counted types the launcher holds, so every
// reference taken is dropped exactly once. No other file writes a deleter of its own.

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib-object.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <span>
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

// unique_ptr deleters for the C types that are not GObjects, each named by its release function.
template <auto Release>
struct GLibRelease {
    template <typename T>
    void operator()(T* pointer) const {
        Release(pointer);
    }
};

using GCharPtr = std::unique_ptr<gchar, GLibRelease<g_free>>;
using GBytesPtr = std::unique_ptr<GBytes, GLibRelease<g_bytes_unref>>;
using GVariantPtr = std::unique_ptr<GVariant, GLibRelease<g_variant_unref>>;
using GMainContextPtr = std::unique_ptr<GMainContext, GLibRelease<g_main_context_unref>>;
using WebKitUserScriptPtr =
    std::unique_ptr<WebKitUserScript, GLibRelease<webkit_user_script_unref>>;
using ScriptMessageReplyPtr =
    std::unique_ptr<WebKitScriptMessageReply, GLibRelease<webkit_script_message_reply_unref>>;

// A pixbuf over a copy of raw pixels, 4 bytes a pixel in the order red, green, blue, alpha, not
// premultiplied. Empty when the size does not match the pixels.
GObjectPtr<GdkPixbuf> pixbuf_from_rgba(int width, int height, std::span<const unsigned char> rgba);

}  // namespace veltrin
