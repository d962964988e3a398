/*
 * Tests of the launcher's page and its bridge: the page's content policy refuses inline and
 * outside scripts and any connection but localhost, invoke answers or rejects with plain text,
 * long answers arrive whole, window operations outside the permission set are refused, events from
 * worker threads stay in order ahead of the reply, and delivered events leave no memory behind.
 * Each test takes the session from LauncherSession::get and drives the page through eval, whose
 * awaited return value arrives as JSON and is checked against the launcher's own state.
 */
#include <gtest/gtest.h>
#include <malloc.h>

#include "gui/support/launcher_session.h"
#include "gui/support/loopback_listener.h"
#include "gui/support/page_user.h"
#include "platform/web_view_window.h"

namespace veltrin::testing {
namespace {

using nlohmann::json;

TEST(PagePolicy, AppScriptRunsWhileInjectedAndForeignScriptsAreRefused) {
    LauncherSession& session = LauncherSession::get();
    // Only app.js can have sent these: the test has not run anything in the page yet.
    EXPECT_FALSE(session.page_calls().empty());

    // The outside script's URL points at this listener, so its request count at the end shows
    // whether the browser fetched the refused script at all.
    LoopbackListener listener;
    const std::string foreign =
        "http://localhost:" + std::to_string(listener.port()) + "/foreign.js";
    // The inline script would set __inlineRan if it ran; the 500 ms wait gives both refusals time
    // to raise their violation events and the outside load time to reach the listener.
    const auto seen = session.eval(R"(
        const violations = [];
        document.addEventListener('securitypolicyviolation',
            (e) => violations.push(e.effectiveDirective + ' ' + e.blockedURI));
        const inline = document.createElement('script');
        inline.textContent = 'window.__inlineRan = true;';
        document.body.appendChild(inline);
        const outside = document.createElement('script');
        outside.src = ')" + foreign +
                                   R"(';
        document.body.appendChild(outside);
        await new Promise((resolve) => setTimeout(resolve, 500));
        return { violations, inlineRan: window.__inlineRan === true };)");
    EXPECT_EQ(seen["inlineRan"], false);
    // Inline code is reported with the word inline in place of a URL; the inline script is
    // appended first, so its violation comes first.
    EXPECT_EQ(seen["violations"], (json{"script-src-elem inline", "script-src-elem " + foreign}));
    EXPECT_EQ(listener.requests(), 0);
}

TEST(PagePolicy, ConnectionsGoToLocalhostOnlyAndAnyOtherHostIsRefused) {
    LauncherSession& session = LauncherSession::get();
    LoopbackListener listener;
    const std::string port = std::to_string(listener.port());
    // The same listener under two names: only the one the policy names may be reached.
    const auto seen = session.eval(R"(
        const violations = [];
        const watch = (e) => violations.push(e.effectiveDirective + ' ' + e.blockedURI);
        document.addEventListener('securitypolicyviolation', watch);
        const outcome = async (url) => {
            try { await fetch(url); return 'fetched'; } catch (error) { return 'refused'; }
        };
        const other = await outcome('http://127.0.0.1:)" +
                                   port +
                                   R"(/other');
        const local = await outcome('http://localhost:)" +
                                   port +
                                   R"(/local');
        await new Promise((resolve) => setTimeout(resolve, 200));
        document.removeEventListener('securitypolicyviolation', watch);
        return { other, local, violations };)");
    EXPECT_EQ(seen["other"], "refused");
    EXPECT_EQ(seen["local"], "fetched");
    EXPECT_EQ(seen["violations"], (json{"connect-src http://127.0.0.1:" + port + "/other"}));
    EXPECT_EQ(listener.requests(), 1);
}

TEST(Bridge, InvokeResolvesWithTheResultAndRejectsWithThePlainText) {
    LauncherSession& session = LauncherSession::get();
    // The three rejections cover an unknown name, a known name with different case (so lookup is
    // case-sensitive), and a command's failure whose quotes and markup must come through as a
    // plain string, unescaped.
    const auto answers = session.eval(R"(
        const host = window.__VELTRIN__;
        const status = await host.core.invoke('get_status');
        const logs = await host.invoke('get_logs', {});
        const rejections = [];
        for (const [name, args] of [['nope', undefined], ['Get_status', {}], ['test_fail', {}]]) {
            try {
                await host.invoke(name, args);
                rejections.push('resolved');
            } catch (error) {
                rejections.push([typeof error, error]);
            }
        }
        return { status, logs: logs.map((entry) => entry.level + ' ' + entry.message), rejections };)");
    EXPECT_EQ(answers["status"]["running"], false);
    EXPECT_EQ(answers["status"]["pid"], nullptr);
    // The status names the configuration under the session's own home, not the real user's.
    EXPECT_EQ(answers["status"]["config_path"], (session.home() / ".veltrin/config.toml").string());
    EXPECT_EQ(answers["logs"], (json{"info Veltrin Launcher initialized",
                                     "info Launcher is ready to guide first-time setup"}));
    EXPECT_EQ(answers["rejections"],
              json::array({json::array({"string", "Command nope not found"}),
                           json::array({"string", "Command Get_status not found"}),
                           json::array({"string", "It failed: \"quoted\" <b>text</b>"})}));
}

TEST(Bridge, LongAnswersThatRepeatOrChangeArriveWholeEachTime) {
    LauncherSession& session = LauncherSession::get();
    // Long answers of one length, repeated and changed, as the log list's poll gets them.
    const auto answers = session.eval(R"(
        const host = window.__VELTRIN__;
        const texts = ['a', 'a', 'a', 'b', 'b', 'a', 'c'].map((letter) => letter.repeat(9000));
        const wrong = [];
        for (const [index, text] of texts.entries()) {
            const answer = await host.invoke('test_echo', { text });
            if (answer !== text) wrong.push(index);
        }
        const short = await host.invoke('test_echo', { text: 'short' });
        return { wrong, short };)");
    EXPECT_EQ(answers["wrong"], json::array());
    EXPECT_EQ(answers["short"], "short");
}

TEST(Bridge, WindowOperationsOutsideThePermissionSetAreRefused) {
    LauncherSession& session = LauncherSession::get();
    const auto answers = session.eval(R"(
        const win = window.__VELTRIN__.window.getCurrentWindow();
        const outcome = async (operation) => {
            try { return ['resolved', await operation()]; } catch (error) { return ['rejected', error]; }
        };
        return {
            hide: await outcome(() => win.hide()),
            minimize: await outcome(() => win.minimize()),
            setSize: await outcome(() => win.setSize({ width: 10, height: 10 })),
            close: await outcome(() => win.close()),
            maximized: await outcome(() => win.isMaximized()),
            toggle: await outcome(() => win.toggleMaximize()),
            badEvent: await outcome(() => window.__VELTRIN__.listen('no spaces', () => {})),
        };)");
    // The refusals name the host-side operation in snake_case, as setSize becomes window.set_size.
    EXPECT_EQ(answers["hide"], (json{"rejected", "window.hide not allowed"}));
    EXPECT_EQ(answers["minimize"], (json{"rejected", "window.minimize not allowed"}));
    EXPECT_EQ(answers["setSize"], (json{"rejected", "window.set_size not allowed"}));
    EXPECT_EQ(answers["close"], (json{"rejected", "window.close not allowed"}));
    EXPECT_EQ(answers["maximized"], (json{"resolved", false}));
    EXPECT_EQ(answers["toggle"], (json{"resolved", nullptr}));
    EXPECT_EQ(answers["badEvent"][0], "rejected");
    EXPECT_TRUE(session.view().is_visible());
    EXPECT_FALSE(session.view().is_minimized());
    // Toggling again restores the window for the tests that follow.
    session.view().toggle_maximize();  // undo the page's toggle, where a window manager acted on it
}

TEST(Bridge, EventsFromWorkerThreadsKeepTheirOrderAndPrecedeTheReply) {
    LauncherSession& session = LauncherSession::get();
    const auto received = session.eval(R"(
        const host = window.__VELTRIN__;
        const seen = [];
        const stop = await host.listen('test-event', (event) => seen.push(event.payload.n));
        await host.invoke('test_emit', { n: 0 });
        await host.invoke('test_emit_from_worker', { from: 1, to: 200 });
        const atReply = seen.length;
        await host.invoke('test_emit', { n: 200 });
        stop();
        await host.invoke('test_emit', { n: 201 });
        await new Promise((resolve) => setTimeout(resolve, 100));
        return { seen, atReply };)");
    // Expected are 0 through 200 in order: 0 first, the worker's range, then 200; 201 must be
    // absent because stop() ran before it was emitted, and the 100 ms wait gives a stray event
    // time to arrive.
    json expected = json::array();
    for (int n = 0; n <= 200; ++n)
        expected.push_back(n);
    EXPECT_EQ(received["seen"], expected);
    // seen.length at the reply is 200, that is 0 plus the worker's 1 to 199, so the range excludes
    // its upper bound and every one of its events reached the page before the invoke resolved.
    EXPECT_EQ(received["atReply"], 200);
}

// Bytes this process holds from malloc, in the heap and in chunks of their own mapping.
size_t heap_held() {
    // With glibc, uordblks counts bytes in use in the heap and hblkhd bytes in separately mapped
    // chunks; allocations of 1 MiB usually fall in the latter.
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

TEST(Bridge, EventsDeliveredToThePageLeaveNothingBehindInTheLauncher) {
    LauncherSession& session = LauncherSession::get();
    session.eval(R"(
        window.__blobsSeen = 0;
        await window.__VELTRIN__.listen('test-blob', () => { window.__blobsSeen += 1; });)");
    const std::string blob(1 << 20, 'x');
    const auto deliver = [&](int count) {
        session.eval("window.__blobsSeen = 0;");
        for (int n = 0; n < count; ++n)
            session.app().emit("test-blob", {{"blob", blob}});
        // Waits up to 60 seconds for the page's counter to reach the number of events just sent.
        return page_becomes(session, "window.__blobsSeen === " + std::to_string(count),
                            std::chrono::seconds(60));
    };
    // The warm-up's own allocations are made before the first measurement, so they are not counted
    // as kept.
    ASSERT_TRUE(deliver(2));  // the first deliveries set up what every later one reuses
    const size_t before = heap_held();
    constexpr int kEvents = 40;
    ASSERT_TRUE(deliver(kEvents));
    const size_t after = heap_held();
    // Each event carries 1 MiB: a delivery that keeps its batch keeps at least that much per event.
    const size_t kept = after > before ? after - before : 0;
    // With 40 events of 1 MiB the limit is 10 MiB, while keeping even one copy of every event
    // would be 40 MiB or more.
    EXPECT_LT(kept, blob.size() * kEvents / 4)
        << kept << " bytes kept after " << kEvents << " events of " << blob.size() << " bytes";
}

}  // namespace
}  // namespace veltrin::testing
