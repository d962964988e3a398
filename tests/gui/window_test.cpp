#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <filesystem>

#include "gui/support/launcher_session.h"
#include "gui/support/pointer.h"
#include "gui/support/screenshot.h"
#include "platform/web_view_window.h"
#include "shell/tray_menu.h"

namespace veltrin::testing {
namespace {

using std::chrono::milliseconds;

GdkRectangle monitor_area(GtkWindow* window) {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
    GdkMonitor* monitor =
        gdk_display_get_monitor_at_window(display, gtk_widget_get_window(GTK_WIDGET(window)));
    GdkRectangle area{};
    gdk_monitor_get_geometry(monitor, &area);
    return area;
}

TEST(Window, OpensCentredWithoutDecorationsAtItsSizeAndKeepsItsMinimum) {
    LauncherSession& session = LauncherSession::get();
    WebViewWindow& view = session.view();
    EXPECT_EQ(view.title(), "Veltrin Launcher");
    EXPECT_EQ(view.inner_size(), std::make_pair(700, 620));
    EXPECT_FALSE(view.is_decorated());
    EXPECT_TRUE(view.is_visible());
    GdkPixbuf* icon = gtk_window_get_icon(session.window());
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(gdk_pixbuf_get_width(icon), 256);

    const GdkRectangle screen = monitor_area(session.window());
    const auto [x, y] = view.inner_position();
    EXPECT_NEAR(x, screen.x + (screen.width - 700) / 2, 1);
    EXPECT_NEAR(y, screen.y + (screen.height - 620) / 2, 1);

    // The page sees the same through its window facility.
    const auto seen = session.eval(R"(
        const w = window.__VELTRIN__.window.getCurrentWindow();
        return { size: await w.innerSize(), decorated: await w.isDecorated(),
                 resizable: await w.isResizable(), title: await w.title() };)");
    EXPECT_EQ(seen["size"], (nlohmann::json{{"width", 700}, {"height", 620}}));
    EXPECT_EQ(seen["decorated"], false);
    EXPECT_EQ(seen["resizable"], true);
    EXPECT_EQ(seen["title"], "Veltrin Launcher");

    gtk_window_resize(session.window(), 300, 200);
    EXPECT_TRUE(LauncherSession::wait_until([&] {
        return view.inner_size() == std::make_pair(620, 500);
    })) << view.inner_size().first
        << "x" << view.inner_size().second;
    gtk_window_resize(session.window(), 1100, 900);
    EXPECT_TRUE(LauncherSession::wait_until(
        [&] { return view.inner_size() == std::make_pair(1100, 900); }));
    gtk_window_resize(session.window(), 700, 620);
    LauncherSession::wait_until([&] { return view.inner_size() == std::make_pair(700, 620); });
}

TEST(Window, ACloseRequestHidesItAndTheLauncherStays) {
    LauncherSession& session = LauncherSession::get();
    WebViewWindow& view = session.view();
    session.eval("window.__keptState = 'still here'; return null;");

    gtk_window_close(session.window());
    ASSERT_TRUE(LauncherSession::wait_until([&] { return !view.is_visible(); }));
    LauncherSession::pump_for(milliseconds(300));
    EXPECT_FALSE(view.is_visible());

    // The page lives on behind the hidden window and still reaches the native side.
    const auto status = session.eval("return await window.__VELTRIN__.invoke('get_status');");
    EXPECT_EQ(status["running"], false);

    tray_menu_event_handler(session.app(), "open_launcher");
    ASSERT_TRUE(LauncherSession::wait_until([&] { return view.is_visible(); }));
    EXPECT_EQ(session.eval("return window.__keptState;"), "still here");

    session.eval("await window.__VELTRIN__.invoke('hide_to_tray'); return null;");
    EXPECT_FALSE(view.is_visible());
    session.eval("await window.__VELTRIN__.invoke('show_window'); return null;");
    EXPECT_TRUE(view.is_visible());
}

TEST(Window, TheWindowDragStartsFromTheViewsLastButtonPress) {
    LauncherSession& session = LauncherSession::get();
    const std::string drag = R"(
        try {
            await window.__VELTRIN__.window.getCurrentWindow().startDragging();
            return 'started';
        } catch (error) {
            return error;
        })";
    EXPECT_EQ(session.eval(drag), "There is no mouse button press to start a window drag from.");

    // A press in the page's bottom-right padding, where nothing reacts to it.
    send_button(session.view().web_view(), GDK_BUTTON_PRESS, 695, 615);
    EXPECT_EQ(session.eval(drag), "started");
    // Ends the drag that GTK runs itself where no window manager takes it over.
    send_button(session.view().web_view(), GDK_BUTTON_RELEASE, 695, 615);
    LauncherSession::pump_for(milliseconds(100));
}

TEST(Window, ScreenshotOfTheRunningWindowIsKeptAsATestArtefact) {
    LauncherSession& session = LauncherSession::get();
    // app.js asks for the status at boot; give the answer time to be drawn.
    LauncherSession::pump_for(milliseconds(800));
    const std::filesystem::path folder = VELTRIN_TEST_ARTIFACTS_DIR;
    std::filesystem::create_directories(folder);
    const std::filesystem::path shot = folder / "launcher-window.png";
    std::filesystem::remove(shot);

    ASSERT_TRUE(save_window_screenshot(session.window(), shot));

    std::unique_ptr<GdkPixbuf, decltype(&g_object_unref)> image(
        gdk_pixbuf_new_from_file(shot.c_str(), nullptr), g_object_unref);
    ASSERT_TRUE(image) << shot;
    // The page itself is drawn: most of the window is its ground (#0a0a0a in styles.css), which
    // neither an undrawn window (black) nor an empty view (GTK's light background) shows, and its
    // light text stands on it.
    const int width = gdk_pixbuf_get_width(image.get());
    const int height = gdk_pixbuf_get_height(image.get());
    const int stride = gdk_pixbuf_get_rowstride(image.get());
    const int channels = gdk_pixbuf_get_n_channels(image.get());
    const guchar* pixels = gdk_pixbuf_read_pixels(image.get());
    int samples = 0;
    int page_ground = 0;
    int light_text = 0;
    for (int row = 0; row < height; ++row) {
        for (int column = 0; column < width; ++column) {
            const guchar* p = pixels + row * stride + column * channels;
            ++samples;
            if (p[0] == 0x0a && p[1] == 0x0a && p[2] == 0x0a)
                ++page_ground;
            else if (p[0] >= 0xd0 && p[1] >= 0xd0 && p[2] >= 0xd0)
                ++light_text;
        }
    }
    EXPECT_GT(page_ground, samples / 2) << page_ground << " of " << samples;
    EXPECT_GT(light_text, 50);
}

}  // namespace
}  // namespace veltrin::testing
