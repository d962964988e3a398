// Known secrets go through saves, connection checks and both sign-ins; afterwards each may only be
// found where it has to be kept: the API key in the configuration file (which the agent core
// reads), the password there only as its bcrypt hash, and the tokens only inside the encrypted
// token file. Everything else the launcher produced is searched for them: the process log, the
// log list, every event, every answer and error text, every file under HOME.

#include <crypt.h>
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "host/app_state.h"
#include "host/command_table.h"
#include "providers/provider_commands.h"
#include "providers/signin_commands.h"
#include "providers/support/signin_fixture.h"
#include "providers/token_storage.h"
#include "setup_config/existing_config.h"
#include "setup_config/setup_commands.h"
#include "support/held_port.h"
#include "support/recording_application.h"
#include "support/temp_home.h"

namespace veltrin {
namespace {

namespace fs = std::filesystem;
using testing::http_answer;
using testing::RawHttpServer;

struct Secret {
    const char* what;
    std::string value;
};

const std::string kApiKey = "sk-known-api-key-6f1c2a9e41";
const std::string kPassword = "known-password-7d3b8e50";
const std::string kAccessToken = "known-access-token-0a4c9d17";
const std::string kRefreshToken = "known-refresh-token-5e2f7b33";
const std::string kDeviceCode = "known-device-code-9b1e4a62";
const std::string kDeviceAccessToken = "known-device-access-token-3c8d1f05";

const std::vector<Secret> kSecrets = {
    {"API key", kApiKey},           {"password", kPassword},
    {"access token", kAccessToken}, {"refresh token", kRefreshToken},
    {"device code", kDeviceCode},   {"device sign-in access token", kDeviceAccessToken},
};

// The stand-in services: a provider's model list, a token endpoint and a device-code endpoint,
// each answering by path with what the test last set for it.
class StandInServices {
  public:
    StandInServices()
        : server_([this](RawHttpServer&, int fd, const std::string& request) {
              RawHttpServer::write_all(fd, answer_for(request));
          }) {}

    void answer(const std::string& path, std::string response) {
        std::lock_guard guard(mutex_);
        answers_.push_back({path, std::move(response)});
    }
    std::string url(const std::string& path) const { return server_.url(path); }
    std::vector<std::string> requests() const { return server_.requests(); }

  private:
    // The oldest answer queued for the path; the last one stays for every later request.
    std::string answer_for(const std::string& request) {
        std::lock_guard guard(mutex_);
        for (auto it = answers_.begin(); it != answers_.end(); ++it) {
            if (!request.starts_with("GET " + it->first + " ") &&
                !request.starts_with("POST " + it->first + " "))
                continue;
            std::string response = it->second;
            const bool last_for_path =
                std::none_of(std::next(it), answers_.end(),
                             [&](const auto& later) { return later.first == it->first; });
            if (!last_for_path)
                answers_.erase(it);
            return response;
        }
        return http_answer("404 Not Found", "text/plain", "no answer set");
    }

    std::mutex mutex_;
    std::vector<std::pair<std::string, std::string>> answers_;
    RawHttpServer server_;
};

std::string json_answer(const std::string& status, const std::string& body) {
    return http_answer(status, "application/json", body);
}

class SecretsTest : public testing::SigninTest {
  protected:
    SecretsTest() : app_("/nonexistent/veltrin", config_path()) {
        // A machine identity: the token file is encrypted.
        home_.env().set("HOSTNAME", "secrets-test-host");
        // Every level of the process log, whatever SPDLOG_LEVEL says.
        log_sink_ = std::make_shared<spdlog::sinks::ostream_sink_mt>(process_log_);
        spdlog::default_logger()->sinks().push_back(log_sink_);
        old_level_ = spdlog::default_logger()->level();
        spdlog::default_logger()->set_level(spdlog::level::trace);

        endpoints_.providers["openai"] =
            ProviderEndpoints{"https://auth.example.test/oauth/authorize",
                              services_.url("/oauth/token"), std::nullopt};
        endpoints_.providers["github-copilot"] = ProviderEndpoints{
            std::nullopt, services_.url("/device/token"), services_.url("/device/code")};
        register_setup_commands(commands_);
        register_provider_commands(commands_);
        register_signin_commands(commands_, endpoints_);
    }

    ~SecretsTest() override {
        auto& sinks = spdlog::default_logger()->sinks();
        sinks.erase(std::remove(sinks.begin(), sinks.end(), log_sink_), sinks.end());
        spdlog::default_logger()->set_level(old_level_);
    }

    // Runs a page command as the page would and keeps what it answered.
    CommandReply call(const std::string& name, const ordered_json& arguments) {
        std::promise<CommandReply> reply;
        auto future = reply.get_future();
        EXPECT_TRUE(commands_.dispatch(app_, nullptr, name, json::parse_arguments(arguments.dump()),
                                       [&reply](CommandReply r) { reply.set_value(std::move(r)); }))
            << name;
        CommandReply answer = future.get();
        replies_.push_back({name, answer.ok ? answer.value.dump() : answer.error});
        return answer;
    }

    ordered_json save_payload(const std::string& api_key, bool password_enabled,
                              const std::string& password) const {
        return {{"payload",
                 {{"provider_type", "openai"},
                  {"model", ""},
                  {"auth_mode", "api_key"},
                  {"api_key", api_key},
                  {"workspace_path", (home_.path() / "workspace").string()},
                  {"password_enabled", password_enabled},
                  {"password", password}}}};
    }

    // Moves the saved OpenAI entry from one service address to another.
    void point_provider(const std::string& from, const std::string& to) {
        std::string text = testing::read_text(config_path());
        const std::string line = "base_url = \"" + from + "\"";
        const size_t at = text.find(line);
        ASSERT_NE(at, std::string::npos) << text;
        text.replace(at, line.size(), "base_url = \"" + to + "\"");
        write_file(config_path(), text, fs::perms(0600));
    }

    // Every text the launcher produced outside its two secret-keeping files, each with where it
    // came from.
    std::vector<std::pair<std::string, std::string>> produced_texts() {
        std::vector<std::pair<std::string, std::string>> texts;
        texts.push_back({"process log", process_log_.str()});
        for (const LogEntry& entry : get_logs(app_.state()))
            texts.push_back({"log list", entry.level + " " + entry.message});
        for (const auto& event : app_.events())
            texts.push_back({"event " + event.name, event.payload.dump()});
        for (const auto& [name, text] : replies_) {
            // The page polls with the device code, so the start hands it over; nowhere else.
            if (name == "start_device_code_oauth")
                continue;
            texts.push_back({"answer to " + name, text});
        }
        return texts;
    }

    StandInServices services_;
    test_support::RecordingApplication app_;
    CommandTable commands_;
    std::ostringstream process_log_;
    std::shared_ptr<spdlog::sinks::ostream_sink_mt> log_sink_;
    spdlog::level::level_enum old_level_ = spdlog::level::info;
    std::vector<std::pair<std::string, std::string>> replies_;
};

bool verifies_bcrypt(const std::string& password, const std::string& hash) {
    crypt_data data{};
    const char* result = crypt_r(password.c_str(), hash.c_str(), &data);
    return result != nullptr && hash == result;
}

TEST_F(SecretsTest, SecretsAreKeptOnlyInTheConfigurationAndTheEncryptedTokenFile) {
    // Saves: refused ones first, whose texts must not echo what they were given, then good ones.
    EXPECT_FALSE(call("save_setup_config", save_payload(kApiKey, true, "")).ok);
    ordered_json unsupported = save_payload(kApiKey, true, kPassword);
    unsupported["payload"]["provider_type"] = "nope";
    EXPECT_FALSE(call("save_setup_config", unsupported).ok);
    ordered_json wrong_type = save_payload(kApiKey, true, kPassword);
    wrong_type["payload"]["password_enabled"] = "yes";
    EXPECT_FALSE(call("save_setup_config", wrong_type).ok);
    const CommandReply saved = call("save_setup_config", save_payload(kApiKey, true, kPassword));
    ASSERT_TRUE(saved.ok) << saved.error;
    // The key left out: the saved one is kept.
    const CommandReply kept = call("save_setup_config", save_payload("", true, kPassword));
    ASSERT_TRUE(kept.ok) << kept.error;
    point_provider("https://api.openai.com/v1", services_.url("/v1"));

    // Connection checks: accepted, rejected, failing and unreachable, with the key given and
    // with the saved one.
    const ordered_json with_key = {
        {"payload", {{"provider_type", "openai"}, {"api_key", kApiKey}}}};
    const ordered_json saved_key = {{"payload", {{"provider_type", "openai"}, {"api_key", ""}}}};
    services_.answer("/v1/models", json_answer("200 OK", R"({"data":[]})"));
    services_.answer(
        "/v1/models",
        json_answer("401 Unauthorized", R"({"error":{"message":"Incorrect API key provided"}})"));
    services_.answer("/v1/models", json_answer("500 Internal Server Error", "{}"));
    EXPECT_EQ(call("validate_setup_provider", with_key).value["ok"], true);
    EXPECT_EQ(call("validate_setup_provider", saved_key).value["ok"], false);
    EXPECT_EQ(call("validate_setup_provider", with_key).value["ok"], false);
    const testing::RefusingPort closed_port;
    const std::string closed = closed_port.url("/v1");
    point_provider(services_.url("/v1"), closed);
    EXPECT_FALSE(call("validate_setup_provider", with_key).ok);
    point_provider(closed, services_.url("/v1"));
    size_t bearer_requests = 0;
    for (const std::string& request : services_.requests())
        bearer_requests +=
            request.find("Authorization: Bearer " + kApiKey + "\r\n") != std::string::npos;
    EXPECT_EQ(bearer_requests, 3u);  // the key went where it belongs

    // Browser sign-in: a refused exchange, then one that succeeds.
    services_.answer("/oauth/token",
                     json_answer("400 Bad Request",
                                 R"({"error":"invalid_grant","error_description":"Bad code"})"));
    services_.answer(
        "/oauth/token",
        json_answer("200 OK", R"({"access_token":")" + kAccessToken + R"(","refresh_token":")" +
                                  kRefreshToken + R"(","expires_in":3600,"token_type":"Bearer"})"));
    const ordered_json browser = {{"payload", {{"provider_type", "openai"}}}};
    browser_sends("/auth/callback?code=the-code&state=STATE");
    EXPECT_FALSE(call("start_setup_oauth", browser).ok);
    browser_sends("/auth/callback?code=the-code&state=STATE");
    const CommandReply signed_in = call("start_setup_oauth", browser);
    ASSERT_TRUE(signed_in.ok) << signed_in.error;
    EXPECT_EQ(signed_in.value["connected"], true);

    // Device-code sign-in: start, a pending poll, a malformed answer, then success.
    services_.answer(
        "/device/code",
        json_answer("200 OK", R"({"device_code":")" + kDeviceCode +
                                  R"(","user_code":"WDJB-MJHT",)"
                                  R"("verification_uri":"https://example.test/device",)"
                                  R"("interval":5})"));
    services_.answer("/device/token",
                     json_answer("200 OK", R"({"error":"authorization_pending"})"));
    services_.answer("/device/token", json_answer("200 OK", R"({"access_token":7})"));
    services_.answer("/device/token",
                     json_answer("200 OK", R"({"access_token":")" + kDeviceAccessToken +
                                               R"(","token_type":"bearer","scope":"read:user"})"));
    const CommandReply device =
        call("start_device_code_oauth", {{"payload", {{"provider_type", "github-copilot"}}}});
    ASSERT_TRUE(device.ok) << device.error;
    const ordered_json poll = {
        {"payload", {{"provider_type", "github-copilot"}, {"device_code", kDeviceCode}}}};
    EXPECT_EQ(call("poll_device_code_oauth", poll).value["status"], "pending");
    EXPECT_FALSE(call("poll_device_code_oauth", poll).ok);
    EXPECT_EQ(call("poll_device_code_oauth", poll).value["status"], "success");

    // Nothing the launcher said or sent holds a secret; the saves were logged and announced.
    EXPECT_FALSE(get_logs(app_.state()).empty());
    EXPECT_FALSE(app_.events().empty());
    for (const auto& [source, text] : produced_texts()) {
        for (const Secret& secret : kSecrets)
            EXPECT_EQ(text.find(secret.value), std::string::npos)
                << "the " << secret.what << " is in the " << source << ": " << text;
    }

    // Nor does any file under HOME but the two that must keep them, and those keep them only as
    // they should.
    const fs::path token_file = oauth_storage_path(config_path());
    bool saw_config = false;
    bool saw_tokens = false;
    for (const auto& entry : fs::recursive_directory_iterator(home_.path())) {
        for (const Secret& secret : kSecrets)
            EXPECT_EQ(entry.path().string().find(secret.value), std::string::npos) << entry.path();
        if (!entry.is_regular_file())
            continue;
        const std::string bytes = testing::read_text(entry.path());
        std::vector<std::string> allowed;
        if (entry.path() == config_path()) {
            saw_config = true;
            allowed = {kApiKey};
            EXPECT_NE(bytes.find("api_key = \"" + kApiKey + "\""), std::string::npos) << bytes;
        }
        saw_tokens = saw_tokens || entry.path() == token_file;
        for (const Secret& secret : kSecrets) {
            if (std::find(allowed.begin(), allowed.end(), secret.value) != allowed.end())
                continue;
            EXPECT_EQ(bytes.find(secret.value), std::string::npos)
                << "the " << secret.what << " is in " << entry.path();
        }
    }
    EXPECT_TRUE(saw_config);
    EXPECT_TRUE(saw_tokens);

    // The password is there as a hash of itself.
    const std::optional<ExistingConfig> config = load_existing_config(config_path());
    ASSERT_TRUE(config);
    EXPECT_TRUE(config->server.password.starts_with("$2b$")) << config->server.password;
    EXPECT_TRUE(verifies_bcrypt(kPassword, config->server.password));
    EXPECT_TRUE(config->server.password_enabled);

    // The token file is ciphertext that holds the tokens.
    const LauncherOAuthStorage storage(token_file, endpoints_.machine_id_file);
    ASSERT_TRUE(storage.has_key());
    const TokenEntries tokens = storage.load();
    ASSERT_EQ(tokens.size(), 2u);
    EXPECT_EQ(tokens.at("openai").access_token, kAccessToken);
    EXPECT_EQ(tokens.at("openai").refresh_token, kRefreshToken);
    EXPECT_EQ(tokens.at("github-copilot").access_token, kDeviceAccessToken);
    EXPECT_NE(testing::read_text(token_file).front(), '{');
}

}  // namespace
}  // namespace veltrin
