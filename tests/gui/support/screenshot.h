#pragma once
// Pictures of the real window for review, kept in the build's test artefact folder.

#include <gtk/gtk.h>

#include <filesystem>

namespace veltrin::testing {

// Photographs the X screen and keeps the part that `window` covers as a PNG at `file`; false
// when the picture could not be taken or written. The window must be on screen and drawn.
bool save_window_screenshot(GtkWindow* window, const std::filesystem::path& file);

}  // namespace veltrin::testing
