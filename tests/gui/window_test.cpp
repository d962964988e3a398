#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gdk/gdkwayland.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>

#include "gui/support/display_pointer.h"
#include "gui/support/headless_sway.h"
#include "gui/support/launcher_session.h"
#include "gui/support/notifier_watcher.h"
#include "gui/support/page_user.h"
#include "gui/support/screenshot.h"
#include "platform/web_view_window.h"
#include "shell/tray_menu.h"
#include "shell/window_events.h"
#include "support/scoped_env.h"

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
    // Hidden to the tray, so a tray host must show the icon to bring the window back from.
    NotifierWatcher watcher;
    ASSERT_TRUE(LauncherSession::wait_until([&] { return watcher.owns_name(); }));
    LauncherSession& session = LauncherSession::get();
    WebViewWindow& view = session.view();
    ASSERT_TRUE(LauncherSession::wait_until([&] { return session.app().tray_icon_shown(); },
                                            std::chrono::seconds(30)));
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

// With no tray host showing the icon, nothing could bring a hidden window back: a close request
// and the close button leave it on screen (minimised, where a window manager does that).
TEST(Window, WithNoTrayIconACloseRequestKeepsTheWindowOnScreen) {
    LauncherSession& session = LauncherSession::get();
    WebViewWindow& view = session.view();
    ASSERT_FALSE(session.app().tray_icon_shown());

    gtk_window_close(session.window());
    session.eval("await window.__VELTRIN__.invoke('hide_to_tray'); return null;");
    LauncherSession::pump_for(milliseconds(300));
    EXPECT_TRUE(view.is_visible());
}

// Counts the page's mouse presses and releases and keeps where it last saw the pointer. Registered
// after the host's own listeners, so the page's calls for a press have gone out when it counts.
void watch_pointer(LauncherSession& session) {
    session.eval(R"(
        window.__pointerSeen = { presses: 0, releases: 0, at: '' };
        document.addEventListener('mousedown', () => { window.__pointerSeen.presses += 1; });
        document.addEventListener('mouseup', () => { window.__pointerSeen.releases += 1; });
        document.addEventListener('mousemove', (event) => {
            window.__pointerSeen.at = `${event.clientX},${event.clientY}`;
        });
        return null;)");
}

// Moves the pointer through the display server to (x, y) of the page; true once the page has
// seen it there, which it does not while a window move holds the pointer.
bool pointer_reaches_page(LauncherSession& session, int x, int y,
                          milliseconds timeout = std::chrono::seconds(10)) {
    const auto [left, top] = session.view().inner_position();
    move_pointer_to(left + x, top + y);
    return page_becomes(
        session,
        "window.__pointerSeen.at === '" + std::to_string(x) + "," + std::to_string(y) + "'",
        timeout);
}

bool page_counts(LauncherSession& session, const char* what, int count) {
    return page_becomes(
        session, std::string("window.__pointerSeen.") + what + " === " + std::to_string(count));
}

// A press starts one move, and only while the display server still has its button down.
TEST(Window, AMoveStartsFromTheViewsLastPressOnlyWhileItsButtonIsDown) {
    LauncherSession& session = LauncherSession::get();
    watch_pointer(session);
    const std::string drag = R"(
        try {
            await window.__VELTRIN__.window.getCurrentWindow().startDragging();
            return 'started';
        } catch (error) {
            return error;
        })";
    const std::string refused = "There is no mouse button press to start a window drag from.";
    EXPECT_EQ(session.eval(drag), refused);

    // A press in the page's bottom-right padding, where nothing reacts to it.
    ASSERT_TRUE(pointer_reaches_page(session, 695, 615));
    press_primary_button();
    ASSERT_TRUE(page_counts(session, "presses", 1));
    EXPECT_EQ(session.eval(drag), "started");
    EXPECT_EQ(session.eval(drag), refused) << "one press started a second move";
    // Ends the move that GTK runs itself where no window manager takes it over.
    release_primary_button();
    ASSERT_TRUE(pointer_reaches_page(session, 690, 610)) << "the move did not end";

    // Pressed and released again: the view saw both before the request came.
    const int releases = session.eval("return window.__pointerSeen.releases;");
    press_primary_button();
    release_primary_button();
    ASSERT_TRUE(page_counts(session, "releases", releases + 1));
    EXPECT_EQ(session.eval(drag), refused);
}

// A touchpad tap or a click on a busy machine: the page's move request comes after the release.
TEST(Window, APressAndReleaseOfTheTitleBarArrivingTogetherMoveNothing) {
    LauncherSession& session = LauncherSession::get();
    watch_pointer(session);
    const auto before = session.view().inner_position();
    ASSERT_TRUE(pointer_reaches_page(session, 300, 20));

    tap_primary_button();
    ASSERT_TRUE(page_counts(session, "presses", 1));
    // The bridge answers in order: this reply comes after the page's move requests were handled.
    session.eval("await window.__VELTRIN__.window.getCurrentWindow().isVisible(); return null;");

    // The pointer moves on; a move left running would carry the window along and keep the pointer
    // from the page.
    const bool page_saw_pointer = pointer_reaches_page(session, 420, 140, milliseconds(3000));
    EXPECT_EQ(session.view().inner_position(), before) << "the window moved with the pointer";
    EXPECT_TRUE(page_saw_pointer);
}

// How a test's pointer reaches the display server or compositor: over a point of the page, a
// click of its primary button where it is, and off to a corner of the desktop away from the window.
struct DesktopPointer {
    std::function<void(int x, int y)> move_over_page;
    std::function<void()> click;
    std::function<void()> move_away;
};

// The page's hide_to_tray, held until the test puts the window away as the launcher's own does.
struct HeldHide {
    Application* app = nullptr;
    Window* window = nullptr;
};
HeldHide held_hide;

void hold_hide_to_tray(CommandTable& commands) {
    commands.add_sync("hide_to_tray", [](CommandContext& call) {
        held_hide = {&call.app(), call.window()};
        return nlohmann::ordered_json(nullptr);
    });
}

// The close button hides the window under the pointer, which goes on moving over the button until
// the window is gone; the user shows it again from the tray with the pointer somewhere else. A tray
// host shows the icon to bring the window back from.
void expect_close_button_at_rest_when_shown_again(LauncherSession& session,
                                                  const DesktopPointer& pointer) {
    ASSERT_TRUE(LauncherSession::wait_until([&] { return session.app().tray_icon_shown(); },
                                            std::chrono::seconds(30)));
    watch_pointer(session);
    const auto centre = session.eval(R"(
        const box = document.getElementById('btn-close').getBoundingClientRect();
        return [Math.round(box.left + box.width / 2), Math.round(box.top + box.height / 2)];)");
    ASSERT_TRUE(centre.is_array()) << centre;
    const auto pointer_reaches_page = [&](int x, int y) {
        pointer.move_over_page(x, y);
        return page_becomes(session, "window.__pointerSeen.at === '" + std::to_string(x) + "," +
                                         std::to_string(y) + "'");
    };
    ASSERT_TRUE(pointer_reaches_page(centre[0], centre[1]));
    ASSERT_TRUE(page_becomes(session, "document.getElementById('btn-close').matches(':hover')"));

    pointer.click();
    ASSERT_TRUE(LauncherSession::wait_until([&] { return held_hide.window != nullptr; }));
    ASSERT_TRUE(pointer_reaches_page(centre[0].get<int>() + 2, centre[1].get<int>() + 1));
    put_window_away(*held_hide.app, *held_hide.window);
    ASSERT_TRUE(LauncherSession::wait_until([&] { return !session.view().is_visible(); }));
    pointer.move_away();
    tray_menu_event_handler(session.app(), "open_launcher");
    ASSERT_TRUE(LauncherSession::wait_until([&] { return session.view().is_visible(); }));

    const std::string background =
        "getComputedStyle(document.getElementById('btn-close')).backgroundColor";
    EXPECT_TRUE(page_becomes(session, background + " === 'rgba(0, 0, 0, 0)'"))
        << session.eval("return " + background + ";");

    // The pointer back over the page and onto the button draws it hovered again. (Under Wayland the
    // page never sees the first place of a pointer entering the window shown again.)
    pointer.move_over_page(centre[0].get<int>() - 40, centre[1].get<int>() + 40);
    ASSERT_TRUE(pointer_reaches_page(centre[0].get<int>() + 3, centre[1].get<int>() + 3));
    EXPECT_TRUE(page_becomes(session, background + " === 'rgba(248, 81, 73, 0.15)'"))
        << session.eval("return " + background + ";");
}

TEST(Window, TheCloseButtonIsNotDrawnHoveredWhenTheWindowShowsAgain) {
    NotifierWatcher watcher;
    ASSERT_TRUE(LauncherSession::wait_until([&] { return watcher.owns_name(); }));
    LauncherSession& session = LauncherSession::get(nullptr, hold_hide_to_tray);
    const auto over_page = [&](int x, int y) {
        const auto [left, top] = session.view().inner_position();
        move_pointer_to(left + x, top + y);
    };
    const auto click = [] {
        press_primary_button();
        release_primary_button();
    };
    expect_close_button_at_rest_when_shown_again(session,
                                                 {over_page, click, [] { move_pointer_to(2, 2); }});
}

// The same on a Wayland desktop, where the compositor tells the window that the pointer left only
// after the window is hidden. It places the window anew each time it shows.
TEST(Window, OnWaylandTheCloseButtonIsNotDrawnHoveredWhenTheWindowShowsAgain) {
    HeadlessSway& sway = HeadlessSway::get();
    ASSERT_TRUE(sway.ready()) << "sway did not start";
    test_support::ScopedEnv env("GDK_BACKEND", "wayland");
    env.set("WAYLAND_DISPLAY", sway.socket());
    env.unset("DISPLAY");
    NotifierWatcher watcher;
    ASSERT_TRUE(LauncherSession::wait_until([&] { return watcher.owns_name(); }));
    LauncherSession& session = LauncherSession::get(nullptr, hold_hide_to_tray);
    ASSERT_TRUE(GDK_IS_WAYLAND_DISPLAY(gdk_display_get_default()));
    const auto over_page = [&](int x, int y) {
        std::optional<PixelBox> area;
        ASSERT_TRUE(LauncherSession::wait_until([&] {
            return (area = sway.window_of(getpid())).has_value();
        })) << "the compositor shows no window of the launcher";
        EXPECT_TRUE(sway.move_pointer_to(area->x + x, area->y + y));
    };
    expect_close_button_at_rest_when_shown_again(
        session, {over_page, [&] { EXPECT_TRUE(sway.click()); },
                  [&] { EXPECT_TRUE(sway.move_pointer_to(2, 2)); }});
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
