/*
 * Saves a PNG of what a window shows on screen. photograph_screen runs import on the root window
 * into a temporary "-screen.png" beside the target and waits for it to end; save_window_screenshot
 * loads that file with gdk-pixbuf, deletes it, crops the window's rectangle out of it and writes
 * the result. Pixbuf frees each image with g_object_unref.
 */
#include "gui/support/screenshot.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <memory>

#include "gui/support/launcher_session.h"

namespace veltrin::testing {

namespace {

using Pixbuf = std::unique_ptr<GdkPixbuf, decltype(&g_object_unref)>;

// The whole screen through ImageMagick's import, which reads what the X server shows, so the
// picture holds what WebKit actually composited.
bool photograph_screen(const std::filesystem::path& file) {
    const gchar* argv[] = {"import", "-window", "root", file.c_str(), nullptr};
    GPid pid = 0;
    // G_SPAWN_DO_NOT_REAP_CHILD keeps the child for the watch below, which closes it;
    // G_SPAWN_SEARCH_PATH finds import on PATH.
    if (!g_spawn_async(nullptr, const_cast<gchar**>(argv), nullptr,
                       static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD),
                       nullptr, nullptr, &pid, nullptr)) {
        return false;
    }
    // Set by the watch callback; import's exit status is not looked at, so success means only that
    // it ended within the time.
    bool done = false;
    g_child_watch_add(
        pid,
        [](GPid child, gint, gpointer flag) {
            g_spawn_close_pid(child);
            *static_cast<bool*>(flag) = true;
        },
        &done);
    // The main loop keeps running meanwhile, so the window stays drawn while it is read.
    return LauncherSession::wait_until([&] { return done; }, std::chrono::seconds(30));
}

}  // namespace

bool save_window_screenshot(GtkWindow* window, const std::filesystem::path& file) {
    std::error_code ignored;
    // Errors here are ignored; a folder that cannot be made shows up as a failed screen shot or
    // save.
    std::filesystem::create_directories(file.parent_path(), ignored);
    const std::filesystem::path screen =
        file.parent_path() / (file.stem().string() + "-screen.png");
    if (!photograph_screen(screen))
        return false;
    // Null when import wrote nothing readable.
    Pixbuf image(gdk_pixbuf_new_from_file(screen.c_str(), nullptr), g_object_unref);
    std::filesystem::remove(screen, ignored);
    if (!image)
        return false;

    int x = 0;
    int y = 0;
    // The window's top-left corner in screen coordinates.
    gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(window)), &x, &y);
    // Clipped to the screen: a 400 px wide window at x = 1700 on a 1920 px screen keeps 220 px.
    const int width = std::min(gtk_widget_get_allocated_width(GTK_WIDGET(window)),
                               gdk_pixbuf_get_width(image.get()) - x);
    const int height = std::min(gtk_widget_get_allocated_height(GTK_WIDGET(window)),
                                gdk_pixbuf_get_height(image.get()) - y);
    if (x < 0 || y < 0 || width <= 0 || height <= 0)
        return false;
    Pixbuf part(gdk_pixbuf_new_subpixbuf(image.get(), x, y, width, height), g_object_unref);
    return gdk_pixbuf_save(part.get(), file.c_str(), "png", nullptr, nullptr) != FALSE;
}

}  // namespace veltrin::testing
