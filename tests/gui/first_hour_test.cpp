// A new user's first hour in the real window, driven by pointer clicks and key presses: the
// wizard saves and starts, the agent core serves its page on the saved port, Open Web UI reaches
// the desktop's URL opener, the tray menu follows, and Exit ends the launcher and the core. A
// second first run signs in by device code in place of a key. Pictures of each step are kept in
// build/test-artifacts/.

#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <toml++/toml.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "common/logging.h"
#include "common/paths.h"
#include "common/percent_encoding.h"
#include "core_control/process_control.h"
#include "gui/support/agent_core.h"
#include "gui/support/launcher_session.h"
#include "gui/support/main_loop_calls.h"
#include "gui/support/notifier_watcher.h"
#include "gui/support/opener_log.h"
#include "gui/support/page_user.h"
#include "gui/support/provider_standins.h"
#include "host/app_state.h"
#include "host/command_table.h"
#include "providers/signin_commands.h"
#include "providers/signin_endpoints.h"
#include "providers/token_storage.h"
#include "setup_config/provider_presets.h"
#include "support/death_test_report.h"
#include "support/held_port.h"
#include "support/programs.h"

namespace veltrin::testing {
namespace {

using std::chrono::seconds;

constexpr const char* kProviderKey = "sk-first-hour-key";
constexpr const char* kPassword = "correct horse";
constexpr const char* kCoreGreeting = "The Veltrin agent core stand-in is running.";

// A first run's configuration: only the agent core's server, on a port this test holds, so that
// parallel tests never meet on the default and no other test's server takes it before the core
// does. With `provider_url` it also names where the provider is reached, as a user behind a
// gateway would have it.
int write_first_run_config(const std::filesystem::path& home, const ReservedPort& core_port,
                           const std::optional<std::string>& provider_url = std::nullopt) {
    const int port = core_port.port();
    std::filesystem::create_directories(home / ".veltrin");
    std::ofstream config(home / ".veltrin/config.toml");
    config << "[server]\nbind = \"127.0.0.1\"\nport = " << port << "\n";
    if (provider_url) {
        config << "[[providers]]\nprovider_type = \"openai\"\nbase_url = \"" << *provider_url
               << "\"\n";
    }
    return port;
}

toml::table saved_config(LauncherSession& session) {
    try {
        return toml::parse_file((session.home() / ".veltrin/config.toml").string());
    } catch (const toml::parse_error& e) {
        ADD_FAILURE() << "the saved configuration does not parse: " << e.what();
        return {};
    }
}

int64_t saved_port(LauncherSession& session) {
    return saved_config(session)["server"]["port"].value_or(int64_t{0});
}

// The agent core's page at 127.0.0.1:`port`, asked for until it answers; empty if it never does.
std::string core_page(int64_t port) {
    std::string page;
    LauncherSession::wait_until(
        [&] {
            httplib::Client client("127.0.0.1", static_cast<int>(port));
            client.set_connection_timeout(seconds(2));
            client.set_read_timeout(seconds(5));
            const auto reply = client.Get("/");
            if (reply && reply->status == 200)
                page = reply->body;
            return !page.empty();
        },
        seconds(20));
    return page;
}

std::optional<int> core_pid(LauncherSession& session) {
    const auto pid = get_status(session.app().state()).pid;
    return pid ? std::optional<int>(static_cast<int>(*pid)) : std::nullopt;
}

// The address opened for the web interface of a core serving on `port`.
bool is_web_ui_address(const std::string& address, int64_t port) {
    return address == "http://localhost:" + std::to_string(port);
}

// The wizard once the page has its catalogue and has applied the setup state it asked for at
// start-up (which resets the wizard's choices), so that what the user picks next stays picked.
bool wizard_ready_with(PageUser& user, const std::string& provider_id) {
    return user.sees(
        "!document.getElementById('setup-view').classList.contains('hidden') && "
        "document.getElementById('setup-config-path').textContent !== '-' && "
        "document.querySelector('#provider-select option[value=\"" +
            provider_id + "\"]') !== null",
        seconds(20));
}

// The steps after authentication, the same for both runs: the model, a workspace typed in, the
// voice and Discord steps left as they are, and the review.
void through_model_to_review(PageUser& user, const std::string& shots, const std::string& model,
                             const std::string& model_id, const std::filesystem::path& workspace) {
    ASSERT_EQ(user.wizard_step(), 2);
    user.choose("#provider-model", model);
    user.keep_screenshot(shots + "-3-model");
    user.continue_to(3);
    user.type_into("#workspace-path", workspace.string());
    user.keep_screenshot(shots + "-4-workspace");
    user.continue_to(4);
    user.keep_screenshot(shots + "-5-voice");
    user.continue_to(5);
    user.keep_screenshot(shots + "-6-discord");
    user.continue_to(6);
    EXPECT_EQ(user.text_of("#review-model"), model_id);
    EXPECT_EQ(user.text_of("#review-workspace"), workspace.string());
}

void save_and_start(PageUser& user, const std::string& shots) {
    user.click("#wizard-save");
    ASSERT_TRUE(user.sees("!document.getElementById('finish-view').classList.contains('hidden')",
                          seconds(30)))
        << "banner: " << user.text_of("#setup-error");
    EXPECT_EQ(user.text_of(".finish-heading"), "Veltrin is running");
    user.keep_screenshot(shots + "-8-finish");
}

// Under Xvfb WebKit's GPU painting runs on the software GL rasterizer, whose painting threads
// have crashed the web process on a loaded machine; these long runs paint on the CPU instead.
void paint_on_the_cpu() {
    setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", 1);
}

// ---- Run 1: an API key, then the core, the web interface, the tray and Exit ----

// What the child that runs the launcher leaves for the test to check once it has ended.
struct ChildRecords {
    std::filesystem::path folder;
    std::filesystem::path core_pid() const { return folder / "core.pid"; }
    std::filesystem::path icon_folder() const { return folder / "icon-folder"; }
};

LauncherSession* key_run_session = nullptr;

void click_tray_entry(const NotifierWatcher& watcher, const NotifierItem& item,
                      const std::string& menu, int id) {
    while_the_main_loop_runs(
        [&] { click_menu_entry(watcher.connection(), item.service, menu, id); });
}

// The tray menu once it reads `expected`; what it last read otherwise.
std::vector<MenuEntry> tray_menu_reading(const NotifierWatcher& watcher, const NotifierItem& item,
                                         const std::string& menu, const std::string& expected) {
    std::vector<MenuEntry> entries;
    LauncherSession::wait_until(
        [&] {
            entries = while_the_main_loop_runs(
                [&] { return menu_entries(watcher.connection(), item.service, menu); });
            return menu_text(entries) == expected;
        },
        seconds(20));
    return entries;
}

// Ends the process as the launcher's start-up does once its loop is over: Exit is chosen in the
// tray while the launcher's own loop runs.
[[noreturn]] void exit_through_the_tray(LauncherSession& session, const NotifierWatcher& watcher,
                                        const NotifierItem& item, const std::string& menu,
                                        int exit_id) {
    auto choice = std::async(std::launch::async, [&] {
        click_menu_entry(watcher.connection(), item.service, menu, exit_id);
    });
    // Should Exit never arrive, the loop ends anyway, with a status that says so, and the core
    // is ended here.
    constexpr int kExitNeverCame = 3;
    g_timeout_add_seconds(
        60,
        [](gpointer app) {
            static_cast<DesktopApplication*>(app)->exit(kExitNeverCame);
            return G_SOURCE_REMOVE;
        },
        &session.app());
    const int status = session.app().run();
    if (status == kExitNeverCame)
        terminate_veltrin_processes(session.app().state());
    LauncherSession::remove_files();
    logging::flush();
    _exit(status);
}

void first_hour_with_a_key(const ChildRecords& records) {
    paint_on_the_cpu();
    NotifierWatcher watcher;
    ASSERT_TRUE(LauncherSession::wait_until([&] { return watcher.owns_name(); }));
    static ModelListingService provider(kProviderKey);
    static const ReservedPort core_port;
    int written_port = 0;
    LauncherSession& session = LauncherSession::get([&](const std::filesystem::path& home) {
        written_port = write_first_run_config(home, core_port, provider.base_url());
    });
    key_run_session = &session;
    const OpenerLog opener(session.programs());
    PageUser user(session);
    const std::filesystem::path workspace = session.home() / "workspace";
    std::filesystem::create_directories(workspace);
    const std::string shots = "first-hour-key";

    ASSERT_TRUE(wizard_ready_with(user, "openai"));
    user.type_into("#provider-search", "OpenAI");
    user.choose("#provider-select", "OpenAI (openai)");
    user.keep_screenshot(shots + "-1-provider");
    user.continue_to(1);
    user.type_into("#provider-api-key", kProviderKey);
    user.click("#btn-test-provider");
    ASSERT_TRUE(
        user.sees("document.getElementById('provider-test-result').classList.contains('success')"))
        << user.text_of("#provider-test-result");
    EXPECT_EQ(user.text_of("#provider-test-result"), "OpenAI connection looks good.");
    user.keep_screenshot(shots + "-2-auth");
    user.continue_to(2);
    through_model_to_review(user, shots, "GPT-4.1", "gpt-4.1", workspace);
    if (::testing::Test::HasFatalFailure())
        return;
    // A first run has no password yet; this user wants one.
    user.click("#password-enabled");
    ASSERT_TRUE(
        user.sees("!document.getElementById('password-fields').classList.contains('hidden')"));
    user.type_into("#password-input", kPassword);
    user.type_into("#password-confirm", kPassword);
    user.keep_screenshot(shots + "-7-review");
    save_and_start(user, shots);
    if (::testing::Test::HasFatalFailure())
        return;
    EXPECT_EQ(user.text_of("#finish-provider"), "OpenAI");
    EXPECT_EQ(user.text_of("#finish-security"), "Password required");

    // Every check of the provider, the wizard's and the one before saving, carried the key.
    const auto authorizations = provider.authorizations();
    ASSERT_FALSE(authorizations.empty());
    for (const std::string& authorization : authorizations)
        EXPECT_EQ(authorization, std::string("Bearer ") + kProviderKey);
    const toml::table config = saved_config(session);
    EXPECT_EQ(config["providers"][0]["api_key"].value_or(std::string()), kProviderKey);
    EXPECT_EQ(config["providers"][0]["model"].value_or(std::string()), "gpt-4.1");
    EXPECT_EQ(config["agent"]["workspace"].value_or(std::string()), workspace.string());

    // The writer kept the port the configuration had, and the core serves its page there.
    const int64_t port = saved_port(session);
    EXPECT_EQ(port, written_port);
    const auto pid = core_pid(session);
    ASSERT_TRUE(pid.has_value()) << "the agent core is not running";
    EXPECT_NE(core_page(port).find(kCoreGreeting), std::string::npos);

    // Save and Start opened the web interface; so does the finish view's button.
    ASSERT_TRUE(LauncherSession::wait_until([&] { return opener.addresses().size() == 1; }))
        << "Save and Start did not open the web interface";
    user.click("#btn-finish-open-ui");
    ASSERT_TRUE(LauncherSession::wait_until([&] { return opener.addresses().size() == 2; }))
        << "Open Web UI did not reach the URL opener";
    for (const std::string& address : opener.addresses())
        EXPECT_TRUE(is_web_ui_address(address, port)) << address << " for port " << port;

    user.click("#btn-finish-dashboard");
    ASSERT_TRUE(
        user.sees("!document.getElementById('dashboard-view').classList.contains('hidden') && "
                  "document.getElementById('status-label').textContent === 'Running' && "
                  "document.getElementById('status-pid').textContent === 'PID: " +
                  std::to_string(*pid) + "'"))
        << user.text_of("#status-pid");
    user.keep_screenshot(shots + "-9-dashboard");

    // The tray icon registered, and its menu offers to stop the running core.
    std::optional<NotifierItem> item;
    ASSERT_TRUE(LauncherSession::wait_until(
        [&] { return (item = watcher.item_of(std::to_string(getpid()))).has_value(); },
        seconds(20)))
        << "the tray icon never registered";
    const std::string menu = while_the_main_loop_runs(
        [&] { return item_property(watcher.connection(), *item, "Menu"); });
    const std::string icon_folder = while_the_main_loop_runs(
        [&] { return item_property(watcher.connection(), *item, "IconThemePath"); });
    ASSERT_FALSE(menu.empty());
    const std::vector<MenuEntry> entries =
        tray_menu_reading(watcher, *item, menu, "Open Launcher|Open Web UI|-|Stop Veltrin|-|Exit");
    ASSERT_EQ(menu_text(entries), "Open Launcher|Open Web UI|-|Stop Veltrin|-|Exit");

    // The tray's Open Web UI reaches the opener as well.
    click_tray_entry(watcher, *item, menu, entries[1].id);
    ASSERT_TRUE(LauncherSession::wait_until([&] { return opener.addresses().size() == 3; }))
        << "the tray's Open Web UI did not reach the URL opener";
    EXPECT_TRUE(is_web_ui_address(opener.addresses().back(), port));

    if (::testing::Test::HasFailure())
        return;
    std::ofstream(records.core_pid()) << *pid;
    std::ofstream(records.icon_folder()) << icon_folder;
    exit_through_the_tray(session, watcher, *item, menu, entries[5].id);
}

// Runs in a fresh copy of this program, which the launcher ends.
[[noreturn]] void launcher_first_hour_with_a_key(const ChildRecords& records) {
    first_hour_with_a_key(records);
    testing::write_failures_to_stderr();
    // Only a failure comes back here: end the core it may have left running.
    if (key_run_session != nullptr)
        terminate_veltrin_processes(key_run_session->app().state());
    LauncherSession::remove_files();
    logging::flush();
    _exit(1);
}

TEST(FirstHour, AKeyThenTheCoreServesTheWebUiOpensTheTrayCanStopAndExitEndsBoth) {
    // The death test runs this body again in the child; the variable carries the parent's folder.
    if (std::getenv("VELTRIN_FIRST_HOUR_FOLDER") == nullptr) {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "veltrin-first-hour-XXXXXX").string();
        setenv("VELTRIN_FIRST_HOUR_FOLDER", mkdtemp(pattern.data()), 1);
    }
    const ChildRecords records{std::getenv("VELTRIN_FIRST_HOUR_FOLDER")};
    // The child ends with status 1 after failures of its own, which it writes out.
    EXPECT_EXIT(launcher_first_hour_with_a_key(records), ::testing::ExitedWithCode(0), "");
    if (::testing::Test::HasFailure()) {
        std::filesystem::remove_all(records.folder);
        return;
    }
    expect_agent_core_started_and_gone(read_text(records.core_pid()));
    const std::string icon_folder = read_text(records.icon_folder());
    EXPECT_FALSE(icon_folder.empty());
    EXPECT_FALSE(std::filesystem::exists(icon_folder)) << "the tray icon's folder is left";
    std::filesystem::remove_all(records.folder);
}

// ---- Run 2: a device-code sign-in in place of a key ----

const DeviceSignInService::Codes kCodes{"device-code-3f9a", "WDJB-MJHT", "gho_first_hour_token"};

// The form of a logged "<path> <body>" request, if it went to `path`.
FormPairs form_sent_to(const std::string& path, const std::string& request) {
    if (!request.starts_with(path + " "))
        return {{"path", request.substr(0, request.find(' '))}};
    return form_urldecode(std::string_view(request).substr(path.size() + 1));
}

TEST(FirstHour, ADeviceCodeSignInInPlaceOfAKeyThenSaveStartsTheCore) {
    paint_on_the_cpu();
    static DeviceSignInService service(kCodes);
    SigninEndpoints endpoints = builtin_signin_endpoints();
    endpoints.providers["github-copilot"] = ProviderEndpoints{
        std::nullopt, service.url("/login/oauth/access_token"), service.url("/login/device/code")};
    endpoints.request_timeout = seconds(20);
    static const ReservedPort core_port;
    int written_port = 0;
    LauncherSession& session = LauncherSession::get(
        [&](const std::filesystem::path& home) {
            written_port = write_first_run_config(home, core_port);
        },
        [&](CommandTable& commands) { register_signin_commands(commands, endpoints); });
    PageUser user(session);
    const std::filesystem::path workspace = session.home() / "projects";
    std::filesystem::create_directories(workspace);
    const std::string shots = "first-hour-device-code";

    ASSERT_TRUE(wizard_ready_with(user, "github-copilot"));
    user.type_into("#provider-search", "Copilot");
    user.choose("#provider-select", "GitHub Copilot (github-copilot)");
    user.keep_screenshot(shots + "-1-provider");
    user.continue_to(1);
    user.click("#provider-auth-signin");
    ASSERT_TRUE(
        user.sees("!document.getElementById('provider-signin-row').classList.contains('hidden')"));
    user.click("#btn-provider-signin");
    ASSERT_TRUE(
        user.sees("!document.getElementById('device-code-hint').classList.contains('hidden')"))
        << user.text_of("#setup-error");
    EXPECT_EQ(user.text_of("#device-code-value"), kCodes.user_code);
    EXPECT_EQ(user.text_of("#device-code-url"),
              service.url("/login/device").substr(std::string("http://").size()));
    user.keep_screenshot(shots + "-2-code");

    // The service says "pending" once, then the sign-in completes and the wizard moves on.
    ASSERT_TRUE(
        user.sees("document.querySelector('.wizard-panel.active').dataset.stepPanel "
                  "=== '2'",
                  seconds(20)))
        << user.text_of("#setup-error") << " / " << user.text_of("#device-code-status");
    EXPECT_EQ(user.text_of("#setup-notice"),
              "Device sign-in complete. Pick a model now or leave it for the web UI.");
    through_model_to_review(user, shots, "GPT-4o", "gpt-4o", workspace);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    // A first run starts without a password, and this user keeps it so.
    ASSERT_TRUE(
        user.sees("document.getElementById('password-fields').classList.contains("
                  "'hidden')"));
    user.keep_screenshot(shots + "-7-review");
    save_and_start(user, shots);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    EXPECT_EQ(user.text_of("#finish-provider"), "GitHub Copilot");
    EXPECT_EQ(user.text_of("#finish-security"), "No password");

    // The sign-in asked with the preset's client, polled with the code it was issued, and kept
    // the token in the token file; the configuration says the provider signs in.
    const std::string client = *provider_preset("github-copilot")->oauth_client_id;
    const auto requests = service.requests();
    ASSERT_GE(requests.size(), 3u);
    const FormPairs start = {{"client_id", client}, {"scope", "read:user"}};
    EXPECT_EQ(form_sent_to("/login/device/code", requests[0]), start);
    const FormPairs poll = {{"client_id", client},
                            {"device_code", kCodes.device_code},
                            {"grant_type", "urn:ietf:params:oauth:grant-type:device_code"}};
    for (size_t i = 1; i < requests.size(); ++i)
        EXPECT_EQ(form_sent_to("/login/oauth/access_token", requests[i]), poll) << requests[i];
    const TokenEntries tokens =
        LauncherOAuthStorage(oauth_storage_path(session.home() / ".veltrin/config.toml"),
                             kMachineIdFile)
            .load();
    ASSERT_EQ(tokens.count("github-copilot"), 1u);
    EXPECT_EQ(tokens.at("github-copilot").access_token, kCodes.access_token);
    const toml::table config = saved_config(session);
    EXPECT_EQ(config["providers"][0]["provider_type"].value_or(std::string()), "github-copilot");
    EXPECT_EQ(config["providers"][0]["auth_type"].value_or(std::string()), "oauth");
    EXPECT_EQ(config["providers"][0]["api_key"].value_or(std::string("none")), "");
    EXPECT_EQ(read_text(session.home() / ".veltrin/config.toml").find(kCodes.access_token),
              std::string::npos);

    const int64_t port = saved_port(session);
    EXPECT_EQ(port, written_port);
    const auto pid = core_pid(session);
    ASSERT_TRUE(pid.has_value()) << "the agent core is not running";
    EXPECT_NE(core_page(port).find(kCoreGreeting), std::string::npos);

    // The user stops the core from the dashboard; it is gone.
    user.click("#btn-finish-dashboard");
    ASSERT_TRUE(
        user.sees("!document.getElementById('dashboard-view').classList.contains('hidden')"));
    user.click("#btn-stop");
    EXPECT_TRUE(user.sees("document.getElementById('status-label').textContent === 'Stopped'"));
    EXPECT_TRUE(LauncherSession::wait_until(
        [&] { return !std::filesystem::exists("/proc/" + std::to_string(*pid)); }));
}

}  // namespace
}  // namespace veltrin::testing
