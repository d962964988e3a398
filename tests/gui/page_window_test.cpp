// The launcher page in the real window: WebKitGTK, the real bridge and the launcher's own
// commands, with the agent core embedded in the build.

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core_control/output_capture.h"
#include "core_control/output_log_file.h"
#include "gui/support/agent_core.h"
#include "gui/support/keyboard.h"
#include "gui/support/launcher_session.h"
#include "gui/support/page_user.h"
#include "gui/support/pointer.h"
#include "gui/support/screenshot.h"
#include "host/app_state.h"
#include "platform/web_view_window.h"

namespace veltrin::testing {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;
using std::chrono::seconds;

// The launcher with a finished setup, once the page shows the dashboard and has read its logs.
LauncherSession& launcher_on_dashboard() {
    // Passing write_ready_config gives the session a finished setup. The checks below use EXPECT
    // rather than ASSERT because gtest's ASSERT macros cannot be used in a function that returns a
    // value. A failure is therefore recorded, and the caller still gets the session.
    LauncherSession& session = LauncherSession::get(write_ready_config);
    EXPECT_TRUE(page_becomes(
        session, "!document.getElementById('dashboard-view').classList.contains('hidden')"))
        << "the dashboard was never shown";
    // Waiting until the page has made a get_logs call means the tests that follow begin after the
    // page's startup calls, which include reading the logs.
    EXPECT_TRUE(LauncherSession::wait_until([&] {
        const auto calls = session.page_calls();
        return std::find(calls.begin(), calls.end(), "get_logs") != calls.end();
    }));
    return session;
}

// Clicks the middle of the element with the pointer, after scrolling it into view: the press
// goes through GTK and WebKit's hit testing, as a user's would.
void click(LauncherSession& session, const std::string& selector) {
    // The selector is spliced into a single-quoted script string, so it must not contain a single
    // quote. The page scrolls the element to the centre and waits one animation frame, so the box
    // is measured after the scroll. The centre it returns is in viewport pixels and is passed
    // straight to the press and release below.
    const auto centre = session.eval(R"(
        const element = document.querySelector(')" +
                                     selector + R"(');
        element.scrollIntoView({ block: 'center' });
        await new Promise((resolve) => requestAnimationFrame(resolve));
        const box = element.getBoundingClientRect();
        return { x: box.left + box.width / 2, y: box.top + box.height / 2 };)");
    // A missing element makes the script fail rather than return a point. This check names the
    // selector before x and y are read from the result.
    ASSERT_TRUE(centre.is_object()) << selector;
    const double x = centre["x"];
    const double y = centre["y"];
    // A press and then a release at the same point make one click. Both are sent to the web view
    // widget rather than dispatched inside the page.
    send_button(session.view().web_view(), GDK_BUTTON_PRESS, x, y);
    send_button(session.view().web_view(), GDK_BUTTON_RELEASE, x, y);
}

// Clicks "Show logs" and waits until the page has drawn the log body.
void expand_log_panel(LauncherSession& session) {
    click(session, "#btn-toggle-logs");
    ASSERT_TRUE(
        page_becomes(session, "!document.getElementById('log-body').classList.contains('hidden')"));
}

// The status card is read in one script, so the class, label, PID text, button states and border
// colour come from the same moment. enabled inverts the disabled property, so true means the
// button can be pressed.
json status_card(LauncherSession& session) {
    return session.eval(R"(
        const text = (id) => document.getElementById(id).textContent;
        const enabled = (id) => !document.getElementById(id).disabled;
        return {
            card: document.getElementById('status-card').className,
            label: text('status-label'),
            pid: text('status-pid'),
            start: enabled('btn-start'), stop: enabled('btn-stop'), restart: enabled('btn-restart'),
            border: getComputedStyle(document.getElementById('status-card')).borderTopColor,
        };)");
}

// Returns the ids of every section.view without the hidden class, in document order. A page
// showing only setup yields ["setup-view"], and comparing against a one-element array also proves
// that no other view is visible.
json visible_views(LauncherSession& session) {
    return session.eval(
        "return Array.from(document.querySelectorAll('section.view'))"
        ".filter((view) => !view.classList.contains('hidden')).map((view) => view.id);");
}

TEST(PageWindow, BootsIntoTheSetupViewWithoutAConfiguration) {
    // No config writer is passed here, so the launcher starts as on a first run.
    LauncherSession& session = LauncherSession::get();
    // The page fills the setup notice during startup, so a non-empty notice means startup has gone
    // far enough to compare its calls.
    ASSERT_TRUE(
        page_becomes(session, "document.getElementById('setup-notice').textContent !== ''"));
    // The result of this wait is not checked. The ASSERT_GE below reports a list that stayed
    // short.
    LauncherSession::wait_until([&] { return session.page_calls().size() >= 5; });
    const auto calls = session.page_calls();
    ASSERT_GE(calls.size(), 5u);
    // Only the first five calls are compared, in this order. Calls made later do not affect the
    // test.
    EXPECT_EQ(std::vector(calls.begin(), calls.begin() + 5),
              (std::vector<std::string>{"get_setup_provider_catalog", "get_status",
                                        "get_binary_status", "get_setup_state", "get_logs"}));

    EXPECT_EQ(visible_views(session), json{"setup-view"});
    const auto seen = session.eval(R"(
        const text = (id) => document.getElementById(id).textContent;
        return { path: text('setup-config-path'), binary: text('setup-binary-status'),
                 notice: text('setup-notice'), configRow: text('path-config') };)");
    // The setup path field and the config row of the paths list must both show this file under the
    // session's temporary home.
    const std::string config = (session.home() / ".veltrin/config.toml").string();
    EXPECT_EQ(seen["path"], config);
    EXPECT_EQ(seen["binary"], "Found and ready to launch");
    EXPECT_EQ(seen["notice"], "First run detected. The launcher will create config.toml for you.");
    EXPECT_EQ(seen["configRow"], config);
}

TEST(PageWindow, BootsIntoTheDashboardWithAReadyConfiguration) {
    LauncherSession& session = launcher_on_dashboard();
    EXPECT_EQ(visible_views(session), json{"dashboard-view"});
    // The six texts come back as one array, so the comparison below is positional: provider,
    // workspace, security, binary path, config path, then the log toggle's label.
    const auto rows = session.eval(R"(
        const text = (id) => document.getElementById(id).textContent;
        return [text('dashboard-provider'), text('dashboard-workspace'), text('dashboard-security'),
                text('path-binary'), text('path-config'), text('btn-toggle-logs')];)");
    // The provider is shown by its catalogue name.
    EXPECT_EQ(rows, (json{"OpenAI", (session.home() / "workspace").string(), "No password",
                          session.app().state().veltrin_path.string(),
                          (session.home() / ".veltrin/config.toml").string(), "Show logs"}));
    // A ready config does not start the core by itself, so the card reports stopped with no PID.
    const auto card = status_card(session);
    EXPECT_EQ(card["card"], "status-card stopped");
    EXPECT_EQ(card["label"], "Stopped");
    EXPECT_EQ(card["pid"], "PID: -");
}

TEST(PageWindow, TitleBarIsFortyPixelsHighWithTheIconAndTheName) {
    LauncherSession& session = LauncherSession::get();
    // Waiting until the icon image is complete makes naturalWidth meaningful, because it reads 0
    // before the image has loaded.
    ASSERT_TRUE(page_becomes(session, "document.querySelector('.titlebar-icon img').complete"));
    const auto bar = session.eval(R"(
        const box = (element) => {
            const rect = element.getBoundingClientRect();
            return { left: rect.left, top: rect.top, width: rect.width, height: rect.height };
        };
        const icon = document.querySelector('.titlebar-icon img');
        const title = document.querySelector('.titlebar-title');
        return {
            bar: box(document.querySelector('.titlebar')),
            icon: box(icon), iconPixels: icon.naturalWidth, alt: icon.alt,
            title: box(title), name: title.textContent,
            controls: box(document.querySelector('.titlebar-controls')),
            viewport: window.innerWidth,
        };)");
    // The window is 700 pixels wide, so the bar spans the whole viewport from its top-left corner.
    EXPECT_EQ(bar["bar"], (json{{"left", 0}, {"top", 0}, {"width", 700}, {"height", 40}}));
    // The 256-pixel icon came through the launcher's own scheme and is drawn at 16 x 16.
    EXPECT_EQ(bar["iconPixels"], 256);
    EXPECT_EQ(bar["icon"]["width"], 16);
    EXPECT_EQ(bar["icon"]["height"], 16);
    EXPECT_EQ(bar["alt"], "Veltrin");
    EXPECT_EQ(bar["name"], "Veltrin Launcher");
    // Icon, name and controls all sit inside the bar, left to right.
    for (const char* part : {"icon", "title", "controls"}) {
        // Each part must lie inside the bar's 40 pixels vertically: its top at or below 0 and its
        // bottom at or above 40.
        EXPECT_GE(bar[part]["top"].get<double>(), 0) << part;
        EXPECT_LE(bar[part]["top"].get<double>() + bar[part]["height"].get<double>(), 40) << part;
    }
    // Horizontal order: the icon starts left of the title, the title ends before the controls
    // begin, and the controls end within 4 pixels of the 700-pixel right edge.
    EXPECT_LT(bar["icon"]["left"].get<double>(), bar["title"]["left"].get<double>());
    EXPECT_GT(bar["title"]["width"].get<double>(), 0);
    EXPECT_LT(bar["title"]["left"].get<double>() + bar["title"]["width"].get<double>(),
              bar["controls"]["left"].get<double>());
    EXPECT_NEAR(bar["controls"]["left"].get<double>() + bar["controls"]["width"].get<double>(), 700,
                4);
}

TEST(PageWindow, StatusCardAndButtonsFollowAStartAndAStopClickedInThePage) {
    LauncherSession& session = launcher_on_dashboard();
    session.programs().add_recorder("pkill");
    // Before any click, only Start is enabled.
    auto card = status_card(session);
    EXPECT_EQ(card["start"], true);
    EXPECT_EQ(card["stop"], false);
    EXPECT_EQ(card["restart"], false);

    click(session, "#btn-start");
    ASSERT_TRUE(
        page_becomes(session, "document.getElementById('status-label').textContent === 'Running'"));
    // The PID is taken from the host's state, not from the page. /proc then confirms that a
    // process with that id exists.
    const auto pid = get_status(session.app().state()).pid;
    ASSERT_TRUE(pid.has_value());
    EXPECT_TRUE(std::filesystem::exists("/proc/" + std::to_string(*pid)));
    // The border takes the running colour once its transition is over.
    page_becomes(session,
                 "getComputedStyle(document.getElementById('status-card')).borderTopColor"
                 " === 'rgb(63, 185, 80)'");
    // The wait above is not asserted. If the transition never finishes, the border check below
    // reports the colour it found.
    card = status_card(session);
    EXPECT_EQ(card["card"], "status-card running");
    EXPECT_EQ(card["pid"], "PID: " + std::to_string(*pid));
    EXPECT_EQ(card["start"], false);
    EXPECT_EQ(card["stop"], true);
    EXPECT_EQ(card["restart"], true);
    EXPECT_EQ(card["border"], "rgb(63, 185, 80)");

    // Stop is now clicked with the pointer, and the card must return to exactly the state it had
    // before Start.
    click(session, "#btn-stop");
    ASSERT_TRUE(
        page_becomes(session, "document.getElementById('status-label').textContent === 'Stopped'"));
    card = status_card(session);
    EXPECT_EQ(card["card"], "status-card stopped");
    EXPECT_EQ(card["pid"], "PID: -");
    EXPECT_EQ(card["start"], true);
    EXPECT_EQ(card["stop"], false);
    EXPECT_EQ(card["restart"], false);
    expect_agent_core_started_and_gone(std::to_string(*pid));

    // The page's own lines for both actions, in order, among the host's.
    expand_log_panel(session);
    // Every row's message is collected in list order. Rows from the host sit among the page's own
    // rows.
    const auto messages = session.eval(
        "return Array.from(document.querySelectorAll('#log-container .log-message'), "
        "(row) => row.textContent);");
    const std::vector<std::string> expected = {"Starting VTN (release)...",
                                               "VTN started (PID: " + std::to_string(*pid) + ")",
                                               "Stopping VTN...", "VTN stopped"};
    // This is a subsequence match. found advances only when the next expected message appears, so
    // other lines may come between them, but the four must keep this order. With the rows
    // [Starting, host line, started, Stopping, stopped], found ends at 4.
    size_t found = 0;
    for (const auto& message : messages) {
        if (found < expected.size() && message == expected[found])
            ++found;
    }
    EXPECT_EQ(found, expected.size()) << messages.dump(1);
}

// Returns both panels' boxes together with the content area's left padding, which the layout test
// expects to change between widths.
json panel_boxes(LauncherSession& session) {
    return session.eval(R"(
        const box = (selector) => {
            const rect = document.querySelector(selector).getBoundingClientRect();
            return { left: rect.left, top: rect.top, width: rect.width, bottom: rect.bottom };
        };
        return { control: box('.control-panel'), log: box('.log-panel'),
                 padding: getComputedStyle(document.querySelector('.content')).paddingLeft };)");
}

// Resizes the window from outside the page and waits until the page has laid itself out anew.
void resize_window(LauncherSession& session, int width, int height) {
    // GTK is asked to resize the window. Each of the two waits then ends only when its side
    // reports the new size: first the view's inner size, then the page's window.innerWidth and
    // innerHeight.
    gtk_window_resize(session.window(), width, height);
    ASSERT_TRUE(LauncherSession::wait_until(
        [&] { return session.view().inner_size() == std::make_pair(width, height); }));
    ASSERT_TRUE(page_becomes(session, "window.innerWidth === " + std::to_string(width) +
                                          " && window.innerHeight === " + std::to_string(height)));
    // Waiting one more frame lets the page lay itself out at the new size before callers measure.
    // The script returns null because nothing is needed back.
    session.eval("await new Promise((resolve) => requestAnimationFrame(resolve)); return null;");
}

// Waits until the control with this id has the focus and shows its ring.
bool shows_focus_ring_on(LauncherSession& session, const std::string& id) {
    // Matching :focus-visible as well as activeElement shows the ring is drawn, which browsers do
    // for keyboard focus but often not for focus given by a pointer.
    return page_becomes(session, "document.activeElement === document.getElementById('" + id +
                                     "') && document.activeElement.matches(':focus-visible')");
}

// Returns the focused element's id, or its tag name when it has none (BODY when no control is
// focused). It is used only in failure messages.
std::string focused_control(LauncherSession& session) {
    return session.eval("return document.activeElement.id || document.activeElement.tagName;");
}

// Clicks a spot that takes no focus and tabs from there to Start.
void tab_to_start(LauncherSession& session) {
    // Clicking the status label puts the pointer's focus point in the page without focusing a
    // button, so the Tabs below start from a known place.
    click(session, "#status-label");
    // Up to eight Tabs are pressed. Before each one, the focus is checked for up to 300 ms, so the
    // loop stops as soon as Start has it. If eight are not enough, the assertion below fails.
    for (int tab = 0; tab < 8 && !page_becomes(session, "document.activeElement.id === 'btn-start'",
                                               milliseconds(300));
         ++tab)
        press_key(session.view().web_view(), GDK_KEY_Tab);
    ASSERT_TRUE(shows_focus_ring_on(session, "btn-start")) << "Tab did not reach Start";
}

// Return on Start disables Start under the focus; the keyboard goes on from Stop, and the other
// way round, each with its ring showing.
TEST(PageWindow, ReturnOnStartLeavesTheKeyboardOnStopAndReturnOnStopOnStart) {
    LauncherSession& session = launcher_on_dashboard();
    session.programs().add_recorder("pkill");
    WebKitWebView* view = session.view().web_view();
    const auto focused_with_ring = [&](const std::string& id) {
        return shows_focus_ring_on(session, id);
    };
    // tab_to_start asserts inside a void helper, and a failure there returns only from the helper.
    // ASSERT_NO_FATAL_FAILURE stops the test as well.
    ASSERT_NO_FATAL_FAILURE(tab_to_start(session));

    // Return on the focused Start starts the core. Start is then disabled while it holds the
    // focus, and the test expects the keyboard to have moved on to Stop.
    press_key(view, GDK_KEY_Return);
    ASSERT_TRUE(
        page_becomes(session, "document.getElementById('status-label').textContent === 'Running'"));
    const auto pid = get_status(session.app().state()).pid;
    ASSERT_TRUE(pid.has_value());
    EXPECT_TRUE(focused_with_ring("btn-stop")) << "the focus is on "
                                               << session.eval(
                                                      "return document.activeElement.id || "
                                                      "document.activeElement.tagName;");

    // Return on Stop stops the core, and the focus is expected to come back to Start, now enabled
    // again.
    press_key(view, GDK_KEY_Return);
    ASSERT_TRUE(
        page_becomes(session, "document.getElementById('status-label').textContent === 'Stopped'"));
    EXPECT_TRUE(focused_with_ring("btn-start")) << "the focus is on "
                                                << session.eval(
                                                       "return document.activeElement.id || "
                                                       "document.activeElement.tagName;");
    expect_agent_core_started_and_gone(std::to_string(*pid));
}

// The core's process id once it differs from `before`, waiting for the page to show it.
std::optional<uint32_t> next_core_shown(LauncherSession& session, std::optional<uint32_t> before) {
    // Polls the host's status until it reports a PID different from before. When before is empty,
    // any PID qualifies.
    std::optional<uint32_t> pid;
    LauncherSession::wait_until([&] {
        pid = get_status(session.app().state()).pid;
        return pid.has_value() && pid != before;
    });
    // The wait above may end on its time limit, so the condition is checked again here.
    if (!pid || pid == before)
        return std::nullopt;
    // The page must also show Running together with this exact PID, so a returned value means the
    // page has caught up with the host.
    if (!page_becomes(session,
                      "document.getElementById('status-label').textContent === 'Running'"
                      " && document.getElementById('status-pid').textContent === 'PID: " +
                          std::to_string(*pid) + "'"))
        return std::nullopt;
    return pid;
}

// A restart reports a stop and then a start, and Restart is disabled in between: the keyboard
// stays on Restart, so the next Return restarts the core again rather than stopping it.
TEST(PageWindow, ReturnOnRestartKeepsTheKeyboardOnRestartAndTheNextReturnRestartsAgain) {
    LauncherSession& session = launcher_on_dashboard();
    session.programs().add_recorder("pkill");
    WebKitWebView* view = session.view().web_view();
    ASSERT_NO_FATAL_FAILURE(tab_to_start(session));
    press_key(view, GDK_KEY_Return);
    // first is the PID that Start produced. Each Restart after it must yield a PID different from
    // the one before.
    const auto first = next_core_shown(session, std::nullopt);
    ASSERT_TRUE(first.has_value()) << "Start did not start the core";
    ASSERT_TRUE(shows_focus_ring_on(session, "btn-stop")) << focused_control(session);
    // One Tab from Stop reaches Restart.
    press_key(view, GDK_KEY_Tab);
    ASSERT_TRUE(shows_focus_ring_on(session, "btn-restart")) << focused_control(session);

    press_key(view, GDK_KEY_Return);
    const auto second = next_core_shown(session, first);
    ASSERT_TRUE(second.has_value()) << "Restart did not start a new core";
    EXPECT_TRUE(shows_focus_ring_on(session, "btn-restart"))
        << "the focus is on " << focused_control(session);

    // This second Return must restart the core again. If the focus had fallen to Stop, this Return
    // would stop the core and no third PID would appear.
    press_key(view, GDK_KEY_Return);
    const auto third = next_core_shown(session, second);
    EXPECT_TRUE(third.has_value()) << "the second Return did not restart the core; the page shows "
                                   << session.eval(
                                          "return document.getElementById('status-label')"
                                          ".textContent;");
    EXPECT_TRUE(shows_focus_ring_on(session, "btn-restart"))
        << "the focus is on " << focused_control(session);
    // Only the first two cores are checked as gone, because the third is still running when the
    // test ends.
    expect_agent_core_started_and_gone(std::to_string(*first));
    expect_agent_core_started_and_gone(std::to_string(*second));
}

TEST(PageWindow, DashboardIsOneColumnAtSevenHundredPixelsAndTwoAtAThousand) {
    LauncherSession& session = launcher_on_dashboard();
    expand_log_panel(session);

    // At the starting 700-pixel width, the panels share a left edge and have the same width, and
    // the log panel starts at or below the control panel's bottom.
    auto boxes = panel_boxes(session);
    EXPECT_EQ(boxes["control"]["left"], boxes["log"]["left"]);
    EXPECT_GE(boxes["log"]["top"].get<double>(), boxes["control"]["bottom"].get<double>())
        << boxes.dump();
    EXPECT_EQ(boxes["control"]["width"], boxes["log"]["width"]);
    EXPECT_EQ(boxes["padding"], "8px");
    // One column still fits the window: the control panel scrolls by itself, not the page, and
    // the open log list keeps room for lines.
    const auto scrolling = session.eval(R"(
        const content = document.querySelector('.content');
        const control = document.querySelector('.control-panel');
        return { page: content.scrollHeight > content.clientHeight,
                 control: control.scrollHeight > control.clientHeight,
                 list: document.getElementById('log-container').clientHeight };)");
    // The content area itself must not scroll, while the control panel does. The log list must be
    // at least 176 pixels tall, which is ten rows at 17.6 pixels each.
    EXPECT_EQ(scrolling["page"], false);
    EXPECT_EQ(scrolling["control"], true);
    EXPECT_GE(scrolling["list"].get<double>(), 10 * 17.6) << "fewer than ten log lines show";

    // At 1000 by 620 the layout has two columns: a 280-pixel control panel, a 10-pixel gap (280 +
    // 10 = 290 from its left edge to the log panel's) and 12px padding.
    resize_window(session, 1000, 620);
    boxes = panel_boxes(session);
    EXPECT_EQ(boxes["control"]["width"], 280) << boxes.dump();
    EXPECT_EQ(boxes["log"]["top"], boxes["control"]["top"]);
    EXPECT_EQ(boxes["log"]["left"].get<double>(), boxes["control"]["left"].get<double>() + 290);
    EXPECT_EQ(boxes["padding"], "12px");
    // The log list's bottom must lie in the last 100 pixels of the 620-pixel window, between 520
    // and 620, so the list fills the height.
    const double list_bottom = session.eval(
        "return document.getElementById('log-container').getBoundingClientRect().bottom;");
    EXPECT_GT(list_bottom, 520);
    EXPECT_LE(list_bottom, 620);

    // Back at 700 pixels the single column returns, checked by the same edge and order rules as at
    // the start.
    resize_window(session, 700, 620);
    boxes = panel_boxes(session);
    EXPECT_EQ(boxes["control"]["left"], boxes["log"]["left"]);
    EXPECT_GE(boxes["log"]["top"].get<double>(), boxes["control"]["bottom"].get<double>());
}

// The message and on-screen offset of the first row visible in the log list.
json first_visible_row(LauncherSession& session) {
    // Walks the rows in order and returns the first whose bottom lies below the list's top edge,
    // that is, the first row even partly in view. The message is read from the row's third child.
    // The offset is negative when that row is cut off at the top, and the result is null for an
    // empty list.
    return session.eval(R"(
        const list = document.getElementById('log-container');
        const top = list.getBoundingClientRect().top;
        for (const row of list.children) {
            const rect = row.getBoundingClientRect();
            if (rect.bottom > top) return { message: row.children[2].textContent, offset: rect.top - top };
        }
        return null;)");
}

// A reading position counts as kept when the same message is first in view and its offset has
// moved by at most one pixel.
void expect_same_row_in_view(const json& now, const json& before) {
    ASSERT_TRUE(now.is_object() && before.is_object()) << now << " " << before;
    EXPECT_EQ(now["message"], before["message"]);
    EXPECT_NEAR(now["offset"].get<double>(), before["offset"].get<double>(), 1.0)
        << "the row in view moved";
}

// bottomGap is how far the list is scrolled from its end, 0 when the newest row is in view. first
// and last are null when the list is empty.
json log_list(LauncherSession& session) {
    return session.eval(R"(
        const list = document.getElementById('log-container');
        const messages = Array.from(list.querySelectorAll('.log-message'), (row) => row.textContent);
        return { count: messages.length, first: messages[0] || null, last: messages.at(-1) || null,
                 bottomGap: list.scrollHeight - list.scrollTop - list.clientHeight };)");
}

// Agent core output lines "line <from>" to "line <to>", through the launcher's own capture: the
// output file, the host's log list and the "log-line" event.
void capture_lines(LauncherSession& session, int from, int to) {
    for (int n = from; n <= to; ++n)
        capture_output_line(session.app(), launcher_log_file_path(), "line " + std::to_string(n));
}

TEST(PageWindow, LogListKeepsTheReadingPositionWhenRowsAreTrimmedOrOlderOnesInserted) {
    LauncherSession& session = launcher_on_dashboard();
    expand_log_panel(session);

    // 250 lines reach the row count that the later checks treat as the list's cap.
    capture_lines(session, 1, 250);
    ASSERT_TRUE(
        page_becomes(session,
                     "document.querySelector('#log-container .log-entry:last-child .log-message')"
                     "?.textContent === 'line 250'"));
    auto list = log_list(session);
    EXPECT_EQ(list["count"], 250);
    EXPECT_EQ(list["first"], "line 1");
    // A list left at its bottom must stay there as rows arrive, so the gap must be exactly 0.
    EXPECT_EQ(list["bottomGap"], 0) << "the list at the bottom follows new rows";

    // A reader scrolled up: new rows arrive below and the oldest are trimmed above.
    session.eval("document.getElementById('log-container').scrollTop = 1500; return null;");
    // The position is recorded after scrolling to 1500 pixels from the top. The gap of more than
    // 24 pixels confirms the reader is away from the bottom, so the list should not follow new
    // rows.
    const auto reading = first_visible_row(session);
    ASSERT_GT(log_list(session)["bottomGap"].get<double>(), 24);
    capture_lines(session, 251, 280);
    ASSERT_TRUE(page_becomes(
        session,
        "document.querySelector('#log-container .log-message')?.textContent === 'line 31'"));
    list = log_list(session);
    EXPECT_EQ(list["count"], 250);
    EXPECT_EQ(list["last"], "line 280");
    expect_same_row_in_view(first_visible_row(session), reading);

    // File history: the newest 250 of the 280 captured lines, then the older 30 above them.
    click(session, "#btn-load-recent-logs");
    ASSERT_TRUE(page_becomes(session,
                             "document.getElementById('log-meta').textContent === "
                             "'File history loaded: 250 lines (launcher_output.log)'"));
    list = log_list(session);
    EXPECT_EQ(list["first"], "line 31");
    EXPECT_EQ(list["last"], "line 280");
    // A new reading position is set before the older lines are inserted above it.
    session.eval("document.getElementById('log-container').scrollTop = 600; return null;");
    const auto file_reading = first_visible_row(session);
    // Loading more inserts the 30 older lines above, and this time the list grows to 280 rows. The
    // row in view must stay in place even though content was added above it.
    click(session, "#btn-load-more-logs");
    ASSERT_TRUE(page_becomes(session,
                             "document.getElementById('log-meta').textContent === "
                             "'File history loaded: 280 lines (launcher_output.log)'"));
    list = log_list(session);
    EXPECT_EQ(list["count"], 280);
    EXPECT_EQ(list["first"], "line 1");
    expect_same_row_in_view(first_visible_row(session), file_reading);
}

TEST(PageWindow, ScreenshotOfTheDashboardIsKeptAsATestArtefact) {
    LauncherSession& session = launcher_on_dashboard();
    // Twelve lines give the open log list visible content in the picture.
    capture_lines(session, 1, 12);
    expand_log_panel(session);
    ASSERT_TRUE(page_becomes(
        session, "document.querySelectorAll('#log-container .log-entry').length >= 12"));
    // Scrolling the content to the top keeps the shot aligned with the top of the page.
    session.eval("document.querySelector('.content').scrollTop = 0; return null;");
    // Gives WebKit time to composite the last change.
    LauncherSession::pump_for(milliseconds(500));

    const std::filesystem::path shot =
        std::filesystem::path(VELTRIN_TEST_ARTIFACTS_DIR) / "launcher-dashboard.png";
    // The old file is removed first, so a screenshot left over from an earlier run cannot pass the
    // load below.
    std::filesystem::remove(shot);
    ASSERT_TRUE(save_window_screenshot(session.window(), shot));
    // The pixbuf is released with g_object_unref when image goes out of scope. A failed load
    // yields null, which the next assertion catches.
    std::unique_ptr<GdkPixbuf, decltype(&g_object_unref)> image(
        gdk_pixbuf_new_from_file(shot.c_str(), nullptr), g_object_unref);
    ASSERT_TRUE(image) << shot;
    // The picture must be exactly the 700 by 620 window.
    EXPECT_EQ(gdk_pixbuf_get_width(image.get()), 700);
    EXPECT_EQ(gdk_pixbuf_get_height(image.get()), 620);
    // The title bar's background (#111111) is drawn at its left end, under the page's own frame.
    const guchar* pixel = gdk_pixbuf_read_pixels(image.get()) +
                          20 * gdk_pixbuf_get_rowstride(image.get()) +
                          2 * gdk_pixbuf_get_n_channels(image.get());
    // The pixel checked is at row 20, column 2: offset = 20 × rowstride + 2 × n_channels, inside
    // the 40-pixel title bar near its left edge. Only the first three channels are compared, so an
    // alpha channel does not matter.
    EXPECT_EQ((std::array<int, 3>{pixel[0], pixel[1], pixel[2]}),
              (std::array<int, 3>{0x11, 0x11, 0x11}));
}

}  // namespace
}  // namespace veltrin::testing
