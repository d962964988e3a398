// The bridge answers only the launcher's own page. The window's navigation policy keeps every
// other page out of the view; these tests hold that policy back for a moment, as a hole in it
// would, to see what the bridge itself does with a page that is not the launcher's.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <string>

#include "gui/support/launcher_session.h"
#include "gui/support/provider_standins.h"
#include "platform/web_view_window.h"
#include "shell/host_script.h"

namespace veltrin::testing {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;

// A page on the loopback interface that posts to the launcher's message channel the way the
// host script does, and keeps each answer (or rejection) where the test can read it.
const char* const kForeignPage = R"(<!doctype html>
<html><body><script>
window.postToLauncher = async (name) => {
    const channel = window.webkit.messageHandlers[%CHANNEL%];
    const message = JSON.stringify({ kind: 'invoke', name, args: { n: 7 } });
    try { return ['answered', await channel.postMessage(message)]; }
    catch (error) { return ['rejected', String(error)]; }
};
window.firstAnswer = window.postToLauncher('test_emit');
</script></body></html>)";

// What the page's promise gets: the envelope with the refusal, never a command's answer.
const json kRefused = {
    "answered", R"({"ok":false,"error":"Only the launcher's own page may call the launcher."})"};

std::string foreign_page() {
    std::string page = kForeignPage;
    page.replace(page.find("%CHANNEL%"), 9, "'" + std::string(kScriptMessageChannel) + "'");
    return page;
}

// While it lives, the launcher's navigation policy does not run: the view goes wherever it is
// sent.
class PolicyHeldBack {
  public:
    explicit PolicyHeldBack(WebViewWindow& view)
        : view_(view.web_view()),
          owner_(&view),
          signal_(g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW)) {
        g_signal_handlers_block_matched(view_, kMatch, signal_, 0, nullptr, nullptr, owner_);
    }
    ~PolicyHeldBack() {
        g_signal_handlers_unblock_matched(view_, kMatch, signal_, 0, nullptr, nullptr, owner_);
    }
    PolicyHeldBack(const PolicyHeldBack&) = delete;
    PolicyHeldBack& operator=(const PolicyHeldBack&) = delete;

  private:
    static constexpr auto kMatch =
        static_cast<GSignalMatchType>(G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_DATA);
    WebKitWebView* view_;
    void* owner_;
    guint signal_;
};

bool loaded(WebViewWindow& view, const std::string& uri) {
    return LauncherSession::wait_until(
        [&] { return view.current_uri() == uri && !webkit_web_view_is_loading(view.web_view()); });
}

size_t calls_of(LauncherSession& session, const std::string& name) {
    size_t count = 0;
    for (const std::string& call : session.page_calls())
        count += call == name ? 1 : 0;
    return count;
}

// The launcher with a loopback page in its view, shown while the navigation policy was held back.
class BridgeOrigin : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(view.is_app_uri(own)) << own;
        {
            PolicyHeldBack hole(view);
            webkit_web_view_load_uri(view.web_view(), server.url("/foreign").c_str());
            ASSERT_TRUE(loaded(view, server.url("/foreign"))) << view.current_uri();
        }
        before = calls_of(session, "test_emit");
    }

    LauncherSession& session = LauncherSession::get();
    WebViewWindow& view = session.view();
    const std::string own = view.current_uri();
    LoopbackServer server{[](httplib::Server& routes) {
        routes.Get("/foreign", [](const httplib::Request&, httplib::Response& reply) {
            reply.set_content(foreign_page(), "text/html");
        });
    }};
    size_t before = 0;
};

TEST_F(BridgeOrigin, APageThatIsNotTheLaunchersIsRefusedAndRunsNoCommand) {
    EXPECT_EQ(session.eval("return await window.firstAnswer;"), kRefused);
    EXPECT_EQ(session.eval("return await window.postToLauncher('test_emit');"), kRefused);
    EXPECT_EQ(calls_of(session, "test_emit"), before);

    // Back on its own page, the launcher answers again.
    view.load_page("index.html");
    ASSERT_TRUE(loaded(view, own)) << view.current_uri();
    EXPECT_EQ(session.eval("return await window.__VELTRIN__.invoke('test_emit', { n: 1 });"),
              nullptr);
    EXPECT_EQ(calls_of(session, "test_emit"), before + 1);
}

TEST_F(BridgeOrigin, APageOnItsWayBackToTheLaunchersIsStillRefused) {
    // The launcher's own page is asked for: from here the view names it, but the old page runs on
    // until that load commits, and posts meanwhile.
    view.load_page("index.html");
    EXPECT_EQ(view.current_uri(), own);
    EXPECT_EQ(session.eval("return await window.postToLauncher('test_emit');"), kRefused);
    EXPECT_EQ(calls_of(session, "test_emit"), before);
    ASSERT_TRUE(loaded(view, own)) << view.current_uri();
}

}  // namespace
}  // namespace veltrin::testing
