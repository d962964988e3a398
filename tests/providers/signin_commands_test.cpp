/*
 * Tests the sign-in commands as the page calls them through a CommandTable: how strictly payloads
 * are read, the use of the endpoint record, the built-in endpoint values, and that long waits
 * leave threads free for other commands. Each test edits the fixture's endpoints_, home or fake
 * programs, registers commands on a table, and dispatches a command by name with JSON arguments.
 * The reply arrives through a callback that fulfils a promise. The test then blocks on the future
 * or checks its status. Loopback servers from the fixture stand in for the token, device-code and
 * model endpoints.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "host/command_table.h"
#include "host/worker_pool.h"
#include "providers/provider_commands.h"
#include "providers/signin_commands.h"
#include "providers/support/signin_fixture.h"
#include "support/held_port.h"
#include "support/recording_application.h"

namespace veltrin {
namespace {

using testing::http_answer;
using testing::RawHttpServer;

// Adds a blocking call helper to the sign-in fixture that turns a dispatched command's reply into
// one string, so expected results can be compared with EXPECT_EQ.
class SigninCommandsTest : public testing::SigninTest {
  protected:
    // "ok <json>" or "err <text>", as the page would see it.
    std::string call(const CommandTable& table, const std::string& name,
                     const std::string& arguments) {
        // The throwaway application has its own paths, which suits commands that never read the
        // application's configuration.
        test_support::RecordingApplication app{"/v", "/c"};
        return call(app, table, name, arguments);
    }
    std::string call(Application& app, const CommandTable& table, const std::string& name,
                     const std::string& arguments) {
        // dispatch answers through a callback rather than a return value; the promise carries that
        // reply back, and future.get blocks until it is set, so a command that never replies hangs
        // the test here.
        std::promise<CommandReply> reply;
        auto future = reply.get_future();
        EXPECT_TRUE(table.dispatch(app, nullptr, name, json::parse_arguments(arguments),
                                   [&reply](CommandReply r) { reply.set_value(std::move(r)); }));
        const CommandReply r = future.get();
        // Example: a success whose value is {"a":1} becomes ok {"a":1}, and a failure with error X
        // becomes err X.
        return r.ok ? "ok " + r.value.dump() : "err " + r.error;
    }
};

// Argument errors name the command and the argument, then give the parser's message. An unknown
// extra key is accepted: the anthropic case gets past argument reading and fails only at the
// provider check. Duplicate keys, wrong value types and a string in place of the payload object
// are refused.
TEST_F(SigninCommandsTest, PayloadsAreReadStrictly) {
    CommandTable table;
    register_signin_commands(table, endpoints_);
    const std::pair<std::pair<const char*, const char*>, const char*> cases[] = {
        {{"start_setup_oauth", "{}"},
         "err invalid args `payload` for command `start_setup_oauth`: command start_setup_oauth "
         "missing required key payload"},
        {{"start_setup_oauth", R"({"payload":{}})"},
         "err invalid args `payload` for command `start_setup_oauth`: missing field "
         "`provider_type`"},
        {{"start_device_code_oauth", R"({"payload":"github-copilot"})"},
         "err invalid args `payload` for command `start_device_code_oauth`: invalid type: string "
         "\"github-copilot\", expected struct DeviceCodeStartPayload"},
        {{"poll_device_code_oauth", R"({"payload":{"provider_type":"x","provider_type":"y"}})"},
         "err invalid args `payload` for command `poll_device_code_oauth`: duplicate field "
         "`provider_type`"},
        {{"poll_device_code_oauth", R"({"payload":{"provider_type":"x","device_code":5}})"},
         "err invalid args `payload` for command `poll_device_code_oauth`: invalid type: integer "
         "`5`, expected a string"},
        {{"start_setup_oauth", R"({"payload":{"provider_type":"anthropic","extra":1}})"},
         "err Anthropic does not support sign-in"},
        {{"poll_device_code_oauth", R"({"payload":{"provider_type":"nope","device_code":"d"}})"},
         "err Unsupported provider"},
    };
    // Streaming the arguments identifies the failing row, since two rows share a command name.
    for (const auto& [command, expected] : cases)
        EXPECT_EQ(call(table, command.first, command.second), expected) << command.second;
}

TEST_F(SigninCommandsTest, CommandsUseTheirEndpointsRecord) {
    // One body holds both the device-code fields and an access token, so the same server can
    // answer the start and the poll.
    RawHttpServer server([](RawHttpServer&, int fd, const std::string&) {
        RawHttpServer::write_all(
            fd, http_answer("200 OK", "application/json",
                            R"({"device_code":"d","user_code":"u","verification_uri":"v",)"
                            R"("access_token":"t"})"));
    });
    // Both the token and device-code addresses point at the loopback server, so neither command
    // reaches a built-in address.
    endpoints_.providers["github-copilot"] =
        ProviderEndpoints{std::nullopt, server.url("/token"), server.url("/code")};
    CommandTable table;
    register_signin_commands(table, endpoints_);
    EXPECT_EQ(
        call(table, "start_device_code_oauth", R"({"payload":{"provider_type":"github-copilot"}})"),
        R"(ok {"user_code":"u","verification_uri":"v","device_code":"d","interval":5})");
    EXPECT_EQ(call(table, "poll_device_code_oauth",
                   R"({"payload":{"provider_type":"github-copilot","device_code":"d"}})"),
              R"(ok {"status":"success","access_token":null,"message":"Signed in successfully."})");
    EXPECT_EQ(stored().at("github-copilot").access_token, "t");
}

// Pins the built-in record: the callback port, the waits, the machine identity file, and which
// addresses each provider has or lacks.
TEST(SigninEndpoints, BuiltInValuesAreThePresetsAndTheFixedPortAndWaits) {
    const SigninEndpoints endpoints = builtin_signin_endpoints();
    EXPECT_EQ(endpoints.callback_port, 1455);
    EXPECT_EQ(endpoints.callback_wait, std::chrono::seconds(300));
    EXPECT_EQ(endpoints.request_timeout, std::chrono::seconds(60));
    EXPECT_EQ(endpoints.machine_id_file, "/etc/machine-id");
    EXPECT_EQ(endpoints.token_lock_wait, std::chrono::seconds(10));
    EXPECT_EQ(endpoints.of("openai").authorization_url, "https://auth.openai.com/oauth/authorize");
    EXPECT_EQ(endpoints.of("openai").token_url, "https://auth.openai.com/oauth/token");
    EXPECT_FALSE(endpoints.of("openai").device_code_url);
    EXPECT_EQ(endpoints.of("github-copilot").device_code_url,
              "https://github.com/login/device/code");
    // The provider whose sign-in is refused in the first test has no token address here.
    EXPECT_FALSE(endpoints.of("anthropic").token_url);
}

TEST_F(SigninCommandsTest, SignInsWaitingForTheBrowserLeaveAConnectionCheckAnswering) {
    // Every sign-in listens on a port of its own and no browser ever calls back: each waits
    // until its time runs out.
    endpoints_.callback_port = 0;
    // Short enough to keep the test quick, long enough that the check runs while every sign-in
    // still waits.
    endpoints_.callback_wait = std::chrono::seconds(10);
    endpoints_.providers["openai"] = ProviderEndpoints{"https://auth.example.test/authorize",
                                                       "http://127.0.0.1:9/token", std::nullopt};
    // The fake opener succeeds but never calls back, so every sign-in waits out its full time.
    programs_.add("xdg-open", "exit 0");
    // Against a port that refuses connections, the check fails at once; its error shows that it
    // got a thread and ran.
    const testing::RefusingPort ollama_down;
    home_.write(".veltrin/config.toml", "[[providers]]\nprovider_type = \"ollama\"\nbase_url = \"" +
                                            ollama_down.url() + "\"\n");

    CommandTable table;
    register_provider_commands(table);
    test_support::RecordingApplication app{home_.path() / "veltrin",
                                           home_.path() / ".veltrin/config.toml"};
    // More sign-ins than there are long-wait threads, by as many as the short commands have
    // threads: wherever the ones past the long-wait threads wait, the check must still find a
    // thread. A new sign-in of one table ends the wait of the one before it, so each waits in a
    // table of its own; the worker threads are the process's all the same.
    const size_t signins = WorkerPool::kLongWaitThreads + WorkerPool::kSharedThreads;
    std::vector<CommandTable> signin_tables(signins);
    std::vector<std::future<CommandReply>> waiting;
    for (CommandTable& signin_table : signin_tables) {
        register_signin_commands(signin_table, endpoints_);
        // The promise sits behind a shared_ptr copied into the callback, because the reply can
        // come after this loop iteration has ended.
        auto reply = std::make_shared<std::promise<CommandReply>>();
        waiting.push_back(reply->get_future());
        signin_table.dispatch(app, nullptr, "start_setup_oauth",
                              json::parse_arguments(R"({"payload":{"provider_type":"openai"}})"),
                              [reply](CommandReply r) { reply->set_value(std::move(r)); });
    }
    const std::string check = call(app, table, "validate_setup_provider",
                                   R"({"payload":{"provider_type":"ollama","api_key":""}})");
    EXPECT_TRUE(check.starts_with("err Could not reach Ollama.")) << check;
    for (auto& signin : waiting) {
        // A zero wait only reads the status: every sign-in must still be pending when the check
        // has answered.
        EXPECT_EQ(signin.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
            << "the check answered only once a sign-in had given up";
    }

    // Each ends at its own time limit, those that waited for a thread included.
    for (auto& signin : waiting) {
        // The 60 s limit allows for sign-ins that got a thread late and so began their 10 s wait
        // late.
        ASSERT_EQ(signin.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        const CommandReply reply = signin.get();
        EXPECT_FALSE(reply.ok);
        EXPECT_EQ(reply.error, "OAuth callback timed out");
    }
}

// Device-code polls that hang on the token endpoint must not take all the shared threads. A poll
// repeated for a flow whose poll is still running sends no new request.
TEST_F(SigninCommandsTest, HangingPollsLeaveConnectionChecksAndListingsAnswering) {
    // The token endpoint accepts every poll and answers none until the test lets it.
    RawHttpServer token_endpoint([](RawHttpServer& server, int fd, const std::string&) {
        // Each connection is held open until release(), so every poll stays blocked inside its
        // HTTP request.
        server.wait_for_release();
        RawHttpServer::write_all(fd, http_answer("400 Bad Request", "application/json",
                                                 R"({"error":"authorization_pending"})"));
    });
    endpoints_.providers["github-copilot"] =
        ProviderEndpoints{std::nullopt, token_endpoint.url("/token"), std::nullopt};
    // A 20 s request limit outlasts the 15 s wait for arrivals below, so no poll gives up before
    // release.
    endpoints_.request_timeout = std::chrono::seconds(20);
    RawHttpServer ollama([](RawHttpServer&, int fd, const std::string&) {
        RawHttpServer::write_all(
            fd, http_answer("200 OK", "application/json",
                            R"({"models":[{"name":"llama3:8b","model":"llama3:8b"}]})"));
    });
    home_.write(".veltrin/config.toml", "[[providers]]\nprovider_type = \"ollama\"\nbase_url = \"" +
                                            ollama.url("") + "\"\n");

    CommandTable table;
    register_provider_commands(table);
    register_signin_commands(table, endpoints_);
    test_support::RecordingApplication app{home_.path() / "veltrin",
                                           home_.path() / ".veltrin/config.toml"};
    // Each flow gets its own device code (dc-0, dc-1, and so on), so the polls are separate flows
    // rather than repeats.
    const auto poll_arguments = [](size_t flow) {
        return json::parse_arguments(
            R"({"payload":{"provider_type":"github-copilot","device_code":"dc-)" +
            std::to_string(flow) + R"("}})");
    };
    // A flow for every short-command thread and one more: polls that ran with the short
    // commands would hold all their threads.
    const size_t flows = WorkerPool::kSharedThreads + 1;
    std::vector<std::future<CommandReply>> polls;
    for (size_t flow = 0; flow < flows; ++flow) {
        auto reply = std::make_shared<std::promise<CommandReply>>();
        polls.push_back(reply->get_future());
        table.dispatch(app, nullptr, "poll_device_code_oauth", poll_arguments(flow),
                       [reply](CommandReply r) { reply->set_value(std::move(r)); });
    }
    // Each poll reaches the endpoint and waits there.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    // Fewer than flows requests at the 15 s deadline means some poll never got a thread.
    while (token_endpoint.requests().size() < flows && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(token_endpoint.requests().size(), flows) << "polls wait for a thread";

    // A second poll of a flow whose poll still waits sends nothing and answers at once, however
    // the page spells the provider's type: the poll would ask the same provider.
    const std::string pending =
        R"(ok {"status":"pending","access_token":null,"message":"Waiting for authorization..."})";
    // The type is trimmed, including the ideographic space U+3000, and compared without regard to
    // case; all three spellings therefore name dc-0's flow, which is still waiting.
    for (const std::string provider_type :
         {"github-copilot", " GitHub-Copilot ", "GITHUB-COPILOT\u3000"}) {
        EXPECT_EQ(call(table, "poll_device_code_oauth",
                       R"({"payload":{"provider_type":")" + provider_type +
                           R"(","device_code":"dc-0"}})"),
                  pending)
            << provider_type;
    }

    // This check and the model listing must answer while all the polls are blocked.
    EXPECT_EQ(call(app, table, "validate_setup_provider",
                   R"({"payload":{"provider_type":"ollama","api_key":""}})"),
              R"(ok {"ok":true,"message":"Ollama responded and looks ready."})");
    EXPECT_EQ(call(app, table, "discover_setup_provider_models",
                   R"({"payload":{"provider_type":"ollama"}})"),
              R"(ok [{"id":"llama3:8b","name":"llama3:8b"}])");
    for (auto& poll : polls) {
        EXPECT_EQ(poll.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
            << "the check answered only once a poll had given up";
    }
    // The repeated polls added no requests.
    EXPECT_EQ(token_endpoint.requests().size(), flows);

    // Once released, every blocked poll gets authorization_pending and reports pending.
    token_endpoint.release();
    for (auto& poll : polls) {
        const CommandReply reply = poll.get();
        EXPECT_EQ(reply.ok ? "ok " + reply.value_json() : "err " + reply.error, pending);
    }
}

}  // namespace
}  // namespace veltrin
