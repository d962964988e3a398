#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "gui/support/launcher_session.h"
#include "gui/support/loopback_listener.h"
#include "platform/web_view_window.h"

namespace veltrin::testing {
namespace {

using std::chrono::milliseconds;

size_t toplevel_windows() {
    // The list owns no references to the windows, so only the list itself is freed.
    GList* windows = gtk_window_list_toplevels();
    const size_t count = g_list_length(windows);
    g_list_free(windows);
    return count;
}

TEST(Navigation, EveryAddressOutsideTheLauncherIsRefusedInTheWindowAndInFrames) {
    LauncherSession& session = LauncherSession::get();
    LoopbackListener listener;
    const std::string local = "http://localhost:" + std::to_string(listener.port());
    const std::string start = session.view().current_uri();
    ASSERT_TRUE(start.starts_with("veltrin://localhost/")) << start;
    // A marker on the current document: a navigation that replaced the page and came back to the
    // same URI would lose it.
    session.eval("window.__sameDocument = true; return null;");

    // A fixed localhost port, the listener's own address and a file address, none under the
    // launcher's scheme.
    for (const std::string& target : {std::string("http://localhost:8765"), local + "/page",
                                      std::string("file:///etc/hostname")}) {
        session.eval("location.href = '" + target + "'; return null;");
        // Gives an accepted navigation time to start before the URI and marker are checked.
        LauncherSession::pump_for(milliseconds(400));
        EXPECT_EQ(session.view().current_uri(), start) << target;
        EXPECT_EQ(session.eval("return window.__sameDocument === true;"), true) << target;
    }
    const auto frame = session.eval(R"(
        const frame = document.createElement('iframe');
        frame.src = ')" + local + R"(/frame';
        document.body.appendChild(frame);
        const link = document.createElement('a');
        link.href = ')" + local + R"(/link';
        document.body.appendChild(link);
        link.click();
        await new Promise((resolve) => setTimeout(resolve, 800));
        return window.__sameDocument === true;)");
    EXPECT_EQ(frame, true);
    EXPECT_EQ(session.view().current_uri(), start);
    // Zero requests means neither the frame nor the clicked link loaded from the listener.
    EXPECT_EQ(listener.requests(), 0);

    // The listener is reachable from the page: the refusals above were the launcher's.
    const auto fetched = session.eval("return (await fetch('" + local + "/fetch')).status;");
    EXPECT_EQ(fetched, 200);
    EXPECT_EQ(listener.requests(), 1);
}

TEST(Navigation, WindowOpenOfAWebAddressGoesToTheSystemOpenerAndOpensNoWindow) {
    LauncherSession& session = LauncherSession::get();
    const size_t windows = toplevel_windows();
    const auto opened = session.eval(R"(
        return [window.open('file:///etc/hostname'), window.open('veltrin://localhost/index.html'),
                window.open('https://example.invalid/page?x=1&y=2')].map((w) => w === null);)");
    EXPECT_EQ(opened, (nlohmann::json{true, true, true}));
    ASSERT_TRUE(LauncherSession::wait_until([&] { return session.programs().ran("xdg-open"); }));
    LauncherSession::pump_for(milliseconds(300));
    // Of the three calls only the https address reaches the opener; the file and veltrin addresses
    // still return null without running it.
    EXPECT_EQ(session.programs().args("xdg-open"), "https://example.invalid/page?x=1&y=2\n");
    EXPECT_EQ(toplevel_windows(), windows);
    EXPECT_TRUE(session.view().current_uri().starts_with("veltrin://localhost/"));
}

}  // namespace
}  // namespace veltrin::testing
