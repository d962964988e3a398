// The setup wizard end to end in the real window: a key checked against a provider stand-in on
// loopback (through the base address saved for that provider), Save and Start, the agent core
// running, the web interface handed to the desktop's URL opener and the finish view.

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "gui/support/launcher_session.h"
#include "gui/support/page_user.h"
#include "gui/support/screenshot.h"
#include "host/app_state.h"
#include "host/command_table.h"
#include "setup_config/existing_config.h"
#include "support/held_port.h"
#include "support/listening_server.h"

namespace veltrin::testing {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr const char* kProviderKey = "sk-wizard-test";

// An OpenAI-style model listing on 127.0.0.1 that accepts one key.
class StandInProvider {
  public:
    StandInProvider() {
        server_.Get("/v1/models", [this](const httplib::Request& request,
                                         httplib::Response& reply) {
            {
                std::lock_guard guard(mutex_);
                authorizations_.push_back(request.get_header_value("Authorization"));
            }
            if (request.get_header_value("Authorization") !=
                std::string("Bearer ") + kProviderKey) {
                reply.status = 401;
                return;
            }
            reply.set_content(R"({"object":"list","data":[{"id":"gpt-4.1"}]})", "application/json");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = testing::listen_in_background(server_);
    }
    ~StandInProvider() {
        server_.stop();
        thread_.join();
    }
    StandInProvider(const StandInProvider&) = delete;
    StandInProvider& operator=(const StandInProvider&) = delete;

    int port() const { return port_; }
    std::vector<std::string> authorizations() const {
        std::lock_guard guard(mutex_);
        return authorizations_;
    }

  private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<std::string> authorizations_;
};

// A setup that still needs the wizard: a provider with its address, but no model or workspace.
// The agent core's own port is one this test holds, so parallel tests never meet on the default
// and no other test's server takes it before the core does.
void write_unfinished_config(const std::filesystem::path& home, int provider_port,
                             const ReservedPort& core_port) {
    std::filesystem::create_directories(home / ".veltrin");
    std::ofstream(home / ".veltrin/config.toml")
        << "[server]\nbind = \"127.0.0.1\"\nport = " << core_port.port()
        << "\n[[providers]]\nprovider_type = \"openai\"\nbase_url = \"http://127.0.0.1:"
        << provider_port << "/v1\"\n";
}

std::string quoted(const std::string& text) {
    return json(text).dump();
}

// The rejection text the host gives a command, or "" when it answers.
std::string command_rejection(LauncherSession& session, const std::string& command) {
    const json reply =
        session.eval("try { await window.__VELTRIN__.core.invoke(" + quoted(command) +
                     ", {}); return ''; } catch (e) { return String(e); }");
    return reply.is_string() ? reply.get<std::string>() : "no answer";
}

bool is_registered(LauncherSession& session, const std::string& command) {
    return command_rejection(session, command) != "Command " + command + " not found";
}

void click(LauncherSession& session, const std::string& selector) {
    session.eval("document.querySelector(" + quoted(selector) + ").click(); return null;");
}

// Sets the field's text and sends the events typing and choosing send.
void enter(LauncherSession& session, const std::string& selector, const std::string& value) {
    session.eval("const field = document.querySelector(" + quoted(selector) +
                 ");\n field.value = " + quoted(value) +
                 ";\n field.dispatchEvent(new Event('input', { bubbles: true }));\n"
                 " field.dispatchEvent(new Event('change', { bubbles: true }));\n return null;");
}

int wizard_step(LauncherSession& session) {
    const json step = session.eval(
        "return Number(document.querySelector('.wizard-panel.active').dataset.stepPanel);");
    return step.is_number() ? step.get<int>() : -1;
}

std::string text_of(LauncherSession& session, const std::string& selector) {
    const json text =
        session.eval("return document.querySelector(" + quoted(selector) + ").textContent;");
    return text.is_string() ? text.get<std::string>() : "";
}

void keep_screenshot(LauncherSession& session, const std::string& name) {
    session.eval("document.querySelector('.content').scrollTop = 0; return null;");
    // Gives WebKit time to composite the last change.
    LauncherSession::pump_for(milliseconds(400));
    const std::filesystem::path dir(VELTRIN_TEST_ARTIFACTS_DIR);
    std::filesystem::create_directories(dir);
    EXPECT_TRUE(save_window_screenshot(session.window(), dir / (name + ".png"))) << name;
}

void continue_to(LauncherSession& session, int step) {
    click(session, "#wizard-next");
    ASSERT_TRUE(page_becomes(session,
                             "document.querySelector('.wizard-panel.active').dataset."
                             "stepPanel === '" +
                                 std::to_string(step) + "'"))
        << "Continue did not reach step " << step << ": " << text_of(session, "#setup-error");
}

TEST(WizardFlow, AKeyCheckedAgainstTheProviderThenSaveStartsTheCoreAndOpensTheWebUi) {
    static StandInProvider provider;
    static const ReservedPort core_port;
    LauncherSession& session = LauncherSession::get([](const std::filesystem::path& home) {
        write_unfinished_config(home, provider.port(), core_port);
    });
    const std::filesystem::path workspace = session.home() / "workspace";
    std::filesystem::create_directories(workspace);

    for (const char* command : {"get_setup_provider_catalog", "validate_setup_provider"})
        ASSERT_TRUE(is_registered(session, command)) << "the launcher has no `" << command << "`";

    ASSERT_TRUE(page_becomes(
        session,
        "!document.getElementById('setup-view').classList.contains('hidden') && "
        "document.querySelector('#provider-select option[value=\"openai\"]') !== null"));
    enter(session, "#provider-select", "openai");
    ASSERT_EQ(wizard_step(session), 0);
    keep_screenshot(session, "wizard-flow-step-1-provider");

    continue_to(session, 1);
    enter(session, "#provider-api-key", kProviderKey);
    click(session, "#btn-test-provider");
    ASSERT_TRUE(page_becomes(
        session, "document.getElementById('provider-test-result').classList.contains('success')"))
        << text_of(session, "#provider-test-result");
    EXPECT_EQ(text_of(session, "#provider-test-result"), "OpenAI connection looks good.");
    keep_screenshot(session, "wizard-flow-step-2-auth");

    continue_to(session, 2);
    keep_screenshot(session, "wizard-flow-step-3-model");
    continue_to(session, 3);
    enter(session, "#workspace-path", workspace.string());
    keep_screenshot(session, "wizard-flow-step-4-workspace");
    continue_to(session, 4);
    keep_screenshot(session, "wizard-flow-step-5-voice");
    continue_to(session, 5);
    click(session, "#discord-guide-toggle");
    keep_screenshot(session, "wizard-flow-step-6-discord");
    continue_to(session, 6);
    // The saved setup had no password; this one asks for one.
    session.eval(
        "const box = document.getElementById('password-enabled'); box.checked = true;"
        " box.dispatchEvent(new Event('change', { bubbles: true })); return null;");
    enter(session, "#password-input", "correct horse");
    enter(session, "#password-confirm", "correct horse");
    keep_screenshot(session, "wizard-flow-step-7-review");

    click(session, "#wizard-save");
    ASSERT_TRUE(page_becomes(session,
                             "!document.getElementById('finish-view').classList.contains('hidden')",
                             seconds(20)))
        << "banner: " << text_of(session, "#setup-error");
    EXPECT_EQ(text_of(session, ".finish-heading"), "Veltrin is running");
    EXPECT_EQ(text_of(session, "#finish-provider"), "OpenAI");
    EXPECT_EQ(text_of(session, "#finish-workspace"), workspace.string());
    EXPECT_EQ(text_of(session, "#finish-security"), "Password required");
    keep_screenshot(session, "wizard-flow-finish");

    // The test from step 1 still stood, so Save did not ask the provider again.
    EXPECT_EQ(provider.authorizations(),
              std::vector<std::string>{std::string("Bearer ") + kProviderKey});
    const auto pid = get_status(session.app().state()).pid;
    ASSERT_TRUE(pid.has_value()) << "the agent core is not running";
    EXPECT_TRUE(std::filesystem::exists("/proc/" + std::to_string(*pid)));
    // The opener runs on after the page's call has been answered.
    ASSERT_TRUE(LauncherSession::wait_until([&] { return session.programs().ran("xdg-open"); }));
    // The agent core serves on the port the save kept.
    const auto view = load_existing_config(session.home() / ".veltrin/config.toml");
    ASSERT_TRUE(view && view->server.port != 0);
    EXPECT_EQ(session.programs().args("xdg-open"),
              "http://localhost:" + std::to_string(view->server.port) + "\n");

    std::ifstream saved(session.home() / ".veltrin/config.toml");
    std::stringstream config;
    config << saved.rdbuf();
    EXPECT_NE(config.str().find(kProviderKey), std::string::npos) << config.str();
    EXPECT_NE(config.str().find(workspace.string()), std::string::npos) << config.str();

    click(session, "#btn-finish-dashboard");
    click(session, "#btn-stop");
    EXPECT_TRUE(
        page_becomes(session, "document.getElementById('status-label').textContent === 'Stopped'"));
}

// The catalogue as the host sends it, for a window whose launcher has no catalogue command yet.
ordered_json stand_in_catalogue() {
    const auto entry = [](const std::string& id, const std::string& name, ordered_json oauth) {
        return ordered_json{
            {"id", id},
            {"name", name},
            {"description", name + " models through its own API."},
            {"base_url", "http://127.0.0.1:9/v1"},
            {"key_label", name + " API Key"},
            {"key_placeholder", "Enter API key"},
            {"key_help", "This key is stored in your local config file."},
            {"api_key_required", true},
            {"default_model", id + "/small"},
            {"models", ordered_json::array({{{"id", id + "/large"}, {"name", name + " Large"}},
                                            {{"id", id + "/small"}, {"name", name + " Small"}}})},
            {"oauth", oauth}};
    };
    return ordered_json::array(
        {entry("github-copilot", "GitHub Copilot",
               {{"flow_type", "device_code"}, {"client_id_configured", true}}),
         entry("openai", "OpenAI", {{"flow_type", "pkce"}, {"client_id_configured", true}}),
         entry("openrouter", "OpenRouter", nullptr)});
}

// Pictures of every step for review, from a first run; the catalogue is a stand-in, nothing is
// saved.
TEST(WizardFlow, ScreenshotOfEachStepIsKeptAsATestArtefact) {
    LauncherSession& session = LauncherSession::get(nullptr, [](CommandTable& commands) {
        commands.add_sync("get_setup_provider_catalog",
                          [](CommandContext&) -> ordered_json { return stand_in_catalogue(); });
    });
    ASSERT_TRUE(
        page_becomes(session,
                     "!document.getElementById('setup-view').classList.contains('hidden') && "
                     "document.querySelector('#provider-select option[value=\"openrouter\"]')"));
    enter(session, "#provider-select", "openrouter");
    keep_screenshot(session, "wizard-step-1-provider");
    continue_to(session, 1);
    enter(session, "#provider-api-key", "sk-typed-key");
    keep_screenshot(session, "wizard-step-2-auth");
    continue_to(session, 2);
    enter(session, "#provider-model", "openrouter/small");
    keep_screenshot(session, "wizard-step-3-model");
    continue_to(session, 3);
    enter(session, "#workspace-path", (session.home() / "workspace").string());
    keep_screenshot(session, "wizard-step-4-workspace");
    continue_to(session, 4);
    keep_screenshot(session, "wizard-step-5-voice");
    continue_to(session, 5);
    click(session, "#discord-guide-toggle");
    keep_screenshot(session, "wizard-step-6-discord");
    // The portal button's new-window request goes to the desktop's URL opener, not a window.
    click(session, "#btn-open-discord-dev");
    ASSERT_TRUE(LauncherSession::wait_until([&] { return session.programs().ran("xdg-open"); }));
    EXPECT_EQ(session.programs().args("xdg-open"), "https://discord.com/developers/applications\n");
    continue_to(session, 6);
    enter(session, "#password-input", "pw");
    keep_screenshot(session, "wizard-step-7-review");
    EXPECT_EQ(text_of(session, "#review-provider"), "OpenRouter");
    EXPECT_EQ(text_of(session, "#review-model"), "openrouter/small");

    // The sign-in method of a provider that has one, on the authentication step.
    click(session, ".wizard-pill[data-step='0']");
    enter(session, "#provider-select", "github-copilot");
    continue_to(session, 1);
    click(session, "#provider-auth-signin");
    ASSERT_TRUE(page_becomes(
        session, "!document.getElementById('provider-signin-row').classList.contains('hidden')"));
    keep_screenshot(session, "wizard-step-2-auth-sign-in");
}

}  // namespace
}  // namespace veltrin::testing
