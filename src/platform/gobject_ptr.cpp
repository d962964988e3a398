#include "platform/gobject_ptr.h"

namespace veltrin {

GObjectPtr<GdkPixbuf> pixbuf_from_rgba(int width, int height, std::span<const unsigned char> rgba) {
    if (width <= 0 || height <= 0 || rgba.size() != static_cast<size_t>(width) * height * 4)
        return {};
    // The pixbuf keeps the bytes for as long as it lives, so they are copied, not borrowed.
    const GBytesPtr bytes(g_bytes_new(rgba.data(), rgba.size()));
    return GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_new_from_bytes(
        bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, width, height, width * 4));
}

}  // namespace veltrin
