/*
 * Tests device code sign-in against a RawHttpServer that replays one configurable reply.
 * DeviceCodeTest points the github-copilot endpoints at that server. start_device_code_oauth posts
 * a form to the device code URL and returns the user code. poll_device_code_oauth posts the device
 * code to the token URL, and on success writes the token into the token file that stored() reads
 * back. The timeout, lock wait and endpoints all live in endpoints_, which each test may change
 * before calling.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "providers/device_code_signin.h"
#include "providers/signin_error.h"
#include "providers/support/lock_holder.h"
#include "providers/support/signin_fixture.h"
#include "support/endless_answer.h"
#include "support/held_port.h"

namespace veltrin {
namespace {

using namespace std::chrono_literals;
using testing::http_answer;
using testing::RawHttpServer;
using testing::request_body;

// The client ID the form bodies must carry when no environment variable overrides it.
constexpr const char* kGithubClientId = "Iv1.b507a08c87ecfe98";

// Answers every request with the current `answer`.
class DeviceEndpoint {
  public:
    // The reply is copied under the lock before writing, so answer() may change it while a request
    // is being served. server_ is declared last, so it is destroyed first and stops before the
    // mutex and reply it uses.
    DeviceEndpoint()
        : server_([this](RawHttpServer&, int fd, const std::string&) {
              std::string copy;
              {
                  std::lock_guard lock(mutex_);
                  copy = answer_;
              }
              RawHttpServer::write_all(fd, copy);
          }) {}
    void answer(const std::string& status, const std::string& body,
                const std::string& type = "application/json") {
        std::lock_guard lock(mutex_);
        answer_ = http_answer(status, type, body);
    }
    RawHttpServer& server() { return server_; }

  private:
    std::mutex mutex_;
    std::string answer_;
    RawHttpServer server_;
};

class DeviceCodeTest : public testing::SigninTest {
  protected:
    // The second URL is the token endpoint and the third the device code endpoint.
    DeviceCodeTest() {
        endpoints_.providers["github-copilot"] =
            ProviderEndpoints{std::nullopt, endpoint_.server().url("/login/oauth/access_token"),
                              endpoint_.server().url("/login/device/code")};
    }
    std::string start_error(std::string_view provider = "github-copilot") {
        try {
            start_device_code_oauth(provider, endpoints_);
        } catch (const SigninError& e) {
            return e.what();
        }
        return "started";
    }
    // The fixed device code "dev-code" must appear in the poll's form body.
    DeviceCodePollResult poll(std::string_view provider = "github-copilot") {
        return poll_device_code_oauth(provider, "dev-code", config_path(), endpoints_);
    }
    std::string poll_error(std::string_view provider = "github-copilot") {
        try {
            poll(provider);
        } catch (const SigninError& e) {
            return e.what();
        }
        return "polled";
    }

    DeviceEndpoint endpoint_;
};

TEST_F(DeviceCodeTest, StartSendsTheFormAndReadsTheCode) {
    endpoint_.answer("200 OK", R"({"device_code":"dc","user_code":"AB-12","verification_uri":)"
                               R"("https://github.example/device","expires_in":900})");
    // The padded mixed-case id is accepted. The JSON carries the user code, the address, the
    // device code and the interval, which falls back to 5; expires_in is not passed on.
    const DeviceCodeStartResult result = start_device_code_oauth(" GitHub-Copilot ", endpoints_);
    EXPECT_EQ(result.to_json().dump(),
              R"({"user_code":"AB-12","verification_uri":"https://github.example/device",)"
              R"("device_code":"dc","interval":5})");
    const std::string request = endpoint_.server().requests().at(0);
    EXPECT_TRUE(request.starts_with("POST /login/device/code HTTP/1.1\r\n")) << request;
    EXPECT_NE(request.find("\r\nAccept: application/json\r\n"), std::string::npos) << request;
    EXPECT_NE(request.find("\r\nContent-Type: application/x-www-form-urlencoded\r\n"),
              std::string::npos);
    // The form is URL-encoded, so ':' in the scope is sent as %3A.
    EXPECT_EQ(request_body(request),
              "client_id=" + std::string(kGithubClientId) + "&scope=read%3Auser");
}

// Only 0 or a missing member becomes 5; any other value, even 2, is kept as sent.
TEST_F(DeviceCodeTest, IntervalZeroOrMissingMeansFive) {
    const std::pair<const char*, uint64_t> cases[] = {
        {"", 5}, {R"(,"interval":0)", 5}, {R"(,"interval":7)", 7}, {R"(,"interval":2)", 2}};
    for (const auto& [member, interval] : cases) {
        endpoint_.answer("200 OK", std::string(R"({"device_code":"d","user_code":"u",)") +
                                       R"("verification_uri":"v")" + member + "}");
        EXPECT_EQ(start_device_code_oauth("github-copilot", endpoints_).interval, interval)
            << member;
    }
}

TEST_F(DeviceCodeTest, StartFailures) {
    // The 400 body is still parsed as a start reply. Column 31 is its closing brace, where
    // device_code is found missing.
    endpoint_.answer("400 Bad Request", R"({"error":"unauthorized_client"})");
    EXPECT_EQ(start_error(),
              "Invalid device code response: missing field `device_code` at line 1 column 31");
    endpoint_.answer("200 OK", R"({"device_code":"d","user_code":"u","verification_url":"v"})");
    EXPECT_EQ(start_error(),
              "Invalid device code response: missing field `verification_uri` at line 1 column "
              "58");
    endpoint_.answer("200 OK", R"({"device_code":"d","user_code":"u","verification_uri":"v",)"
                               R"("interval":null})");
    // A null interval is a type error, not a missing member, so it does not fall back to 5.
    EXPECT_EQ(start_error(),
              "Invalid device code response: invalid type: null, expected u64 at line 1 column "
              "73");
    EXPECT_EQ(start_error("nope"), "Unsupported provider");
    EXPECT_EQ(start_error("  "), "Unsupported provider");
    EXPECT_EQ(start_error("openai"), "OpenAI does not support device code sign-in");
    // A variable holding only spaces is not passed over for the built-in ID; it ends in the
    // no-client-ID error.
    home_.env().set("GITHUB_COPILOT_OAUTH_CLIENT_ID", " ");
    EXPECT_EQ(start_error(), "No OAuth client ID configured for GitHub Copilot");
}

TEST_F(DeviceCodeTest, UnreachableOrStalledServicesFailWithTheirOwnTexts) {
    const testing::RefusingPort closed;
    // Start and poll failures carry different prefixes.
    endpoints_.providers["github-copilot"] =
        ProviderEndpoints{std::nullopt, closed.url("/token"), closed.url("/code")};
    EXPECT_TRUE(start_error().starts_with("Failed to start device code flow: ")) << start_error();
    EXPECT_TRUE(poll_error().starts_with("Poll request failed: ")) << poll_error();

    // The server accepts requests but never answers, so each call ends only through the 400 ms
    // request timeout, well under 10 s in total.
    RawHttpServer stalled(
        [](RawHttpServer& self, int, const std::string&) { self.wait_for_release(); });
    endpoints_.providers["github-copilot"] =
        ProviderEndpoints{std::nullopt, stalled.url("/token"), stalled.url("/code")};
    endpoints_.request_timeout = 400ms;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(start_error().starts_with("Failed to start device code flow: "));
    EXPECT_TRUE(poll_error().starts_with("Poll request failed: "));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    stalled.release();
}

TEST_F(DeviceCodeTest, PollAnswersPendingErrorOrSuccessByTheReply) {
    struct Case {
        std::string status;
        std::string body;
        std::string answer;  // status and message
    };
    // Pending is chosen only for the exact lower-case codes, whatever the HTTP status. Any other
    // code is an error whose message is error_description, or else the code. An empty access_token
    // counts as none. Texts longer than 2048 bytes are cut and marked " [cut]"; 3 << 20 is 3 MiB,
    // under the 4 MiB reply limit.
    const Case cases[] = {
        {"400 Bad Request", R"({"error":"authorization_pending"})",
         "pending Waiting for authorization..."},
        {"200 OK", R"({"error":"slow_down","interval":10})",
         "pending Waiting for authorization..."},
        {"200 OK", R"({"error":"Authorization_Pending"})", "error Authorization_Pending"},
        {"200 OK", R"({"error":"expired_token","error_description":"The code expired."})",
         "error The code expired."},
        {"200 OK", "{}", "error "},
        {"200 OK", R"({"access_token":"","error":""})", "error "},
        // The server's words reach the page cut like any quoted reply body.
        {"200 OK", R"({"error":"denied","error_description":")" + std::string(3 << 20, 'd') + "\"}",
         "error " + std::string(2048, 'd') + " [cut]"},
        {"200 OK", R"({"error":")" + std::string(3 << 20, 'e') + "\"}",
         "error " + std::string(2048, 'e') + " [cut]"},
    };
    for (const auto& c : cases) {
        endpoint_.answer(c.status, c.body);
        const DeviceCodePollResult result = poll();
        EXPECT_EQ(result.status + " " + result.message, c.answer) << c.body;
        // The token is never passed back in the JSON, even on success.
        EXPECT_EQ(result.to_json()["access_token"], nullptr);
    }
    // No pending or failed poll creates the token file.
    EXPECT_FALSE(std::filesystem::exists(token_path()));

    const std::string request = endpoint_.server().requests().at(0);
    EXPECT_TRUE(request.starts_with("POST /login/oauth/access_token HTTP/1.1\r\n"));
    EXPECT_NE(request.find("\r\nAccept: application/json\r\n"), std::string::npos);
    EXPECT_EQ(request_body(request),
              "client_id=" + std::string(kGithubClientId) +
                  "&device_code=dev-code&grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3A"
                  "device_code");
}

TEST_F(DeviceCodeTest, ASuccessfulPollStoresTheTokenAndKeepsOtherEntries) {
    // On success, the github-copilot entry is replaced whole, so account_id is gone, while the
    // openai entry keeps its fields.
    home_.write(".veltrin/oauth_tokens.json",
                R"({"openai": {"access_token": "o", "refresh_token": "r", "expires_at": 5},
                    "github-copilot": {"access_token": "old", "account_id": "a"}})");
    endpoint_.answer("200 OK", R"({"access_token":"gho_x","token_type":"bearer",)"
                               R"("scope":"read:user","error":"ignored"})");
    const DeviceCodePollResult result = poll(" GitHub-Copilot ");
    EXPECT_EQ(result.to_json().dump(),
              R"({"status":"success","access_token":null,"message":"Signed in successfully."})");
    const TokenEntries tokens = stored();
    ASSERT_EQ(tokens.size(), 2u);
    LauncherOAuthTokenEntry expected;
    expected.access_token = "gho_x";
    // The space-separated scope string is stored as a list, here of one scope.
    expected.scopes = std::vector<std::string>{"read:user"};
    EXPECT_EQ(tokens.at("github-copilot"), expected);
    EXPECT_EQ(tokens.at("openai").refresh_token, "r");
    EXPECT_EQ(tokens.at("openai").expires_at, 5);
}

TEST_F(DeviceCodeTest, PollFailures) {
    endpoint_.answer("200 OK", "<html>busy</html>", "text/html");
    EXPECT_EQ(poll_error(), "Invalid poll response: expected value at line 1 column 1");
    // Column 20 is the last letter of null, where a string was expected.
    endpoint_.answer("200 OK", R"({"access_token":null})");
    EXPECT_EQ(poll_error(),
              "Invalid poll response: invalid type: null, expected a string at line 1 column 20");

    EXPECT_EQ(poll_error("nope"), "Unsupported provider");
    // Without a token URL the poll fails before any request is sent.
    endpoints_.providers["github-copilot"].token_url.reset();
    EXPECT_EQ(poll_error(), "No token URL for device code flow for GitHub Copilot");
    // An empty variable gives a different text from the one start uses for the same case.
    home_.env().set("GITHUB_COPILOT_OAUTH_CLIENT_ID", "");
    EXPECT_EQ(poll_error(), "No OAuth client ID for GitHub Copilot");

    // A token that cannot be stored is no success: the file from another machine stays.
    home_.env().unset("GITHUB_COPILOT_OAUTH_CLIENT_ID");
    endpoints_.providers["github-copilot"].token_url = endpoint_.server().url("/token");
    // The file's bytes must stay unchanged after the failed store.
    const auto file = home_.write(".veltrin/oauth_tokens.json", "AAAAAAAAAAAAAAAAAAAAAAAAAAAA");
    endpoint_.answer("200 OK", R"({"access_token":"gho_x"})");
    const std::string repeat =
        "The sign-in worked but its token could not be stored, so the sign-in must be repeated: ";
    EXPECT_EQ(poll_error(), repeat + "No encryption key available");
    EXPECT_EQ(testing::read_text(file), "AAAAAAAAAAAAAAAAAAAAAAAAAAAA");

    // Another program holds the token file's lock past the wait.
    std::filesystem::remove(file);
    // The lock file sits beside the token file, with a leading dot and a ".lock" suffix.
    const auto lock_file = token_path().parent_path() / ".oauth_tokens.json.lock";
    endpoints_.token_lock_wait = 200ms;
    // The holder keeps the lock for its lifetime, so the poll gives up after 200 ms and names the
    // path and the wait. The token file is never created.
    const testing::LockHolder holder(lock_file);
    EXPECT_EQ(poll_error(), repeat + "Another program holds the lock file " + lock_file.string() +
                                " (waited 200 ms).");
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(DeviceCodeTest, EndlessRepliesFailAtTheBodyLimit) {
    // Both calls hit the same endless body and stop at the 4 MiB limit.
    RawHttpServer endless(testing::endless_answer(
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n{\"device_code\":\"d\""));
    endpoints_.providers["github-copilot"] =
        ProviderEndpoints{std::nullopt, endless.url("/token"), endless.url("/device")};
    EXPECT_EQ(start_error(), "Invalid device code response: the reply is larger than 4 MiB");
    EXPECT_EQ(poll_error(), "Invalid poll response: the reply is larger than 4 MiB");
}

TEST_F(DeviceCodeTest, TrailersWithoutEndFailAtTheHeaderLimit) {
    RawHttpServer endless(testing::endless_trailers(
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n",
        R"({"access_token":"gho_x","device_code":"d","user_code":"u",)"
        R"("verification_uri":"https://example.test"})"));
    endpoints_.providers["github-copilot"] =
        ProviderEndpoints{std::nullopt, endless.url("/token"), endless.url("/device")};
    // A short bound: a client that reads the trailers on fails at it rather than hangs.
    endpoints_.request_timeout = 2s;
    const std::string past = "the reply's headers are larger than 256 KiB";
    EXPECT_EQ(start_error(), "Invalid device code response: " + past);
    EXPECT_EQ(poll_error(), "Invalid poll response: " + past);
    // A poll that fails at the header bound stores nothing.
    EXPECT_FALSE(std::filesystem::exists(token_path()));
}

// A poll needs only a token URL; the openai entry has no device code URL.
TEST_F(DeviceCodeTest, APollNeedsNoDeviceCodeEndpoint) {
    endpoints_.providers["openai"] =
        ProviderEndpoints{std::nullopt, endpoint_.server().url("/openai/token"), std::nullopt};
    endpoint_.answer("200 OK", R"({"error":"authorization_pending"})");
    EXPECT_EQ(poll("openai").status, "pending");
    EXPECT_TRUE(endpoint_.server().requests().at(0).starts_with("POST /openai/token "));
}

}  // namespace
}  // namespace veltrin
