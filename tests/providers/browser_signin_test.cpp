/*
 * Tests start_setup_oauth end to end against a local raw HTTP server that stands in for the token
 * endpoint. The SigninTest fixture supplies home_, programs_ and endpoints_, plus the callback the
 * fake browser sends. Each test points the openai preset at its server with use_token_endpoint,
 * queues a callback target with browser_sends, then calls sign_in, or sign_in_error, which turns a
 * thrown SigninError into its message. The checks cover the authorisation address, the token
 * request bytes, the stored entry and the page the browser is shown. They also check that every
 * failure frees the callback port and that failed exchanges leave no token file.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <future>
#include <thread>

#include "common/os_error.h"
#include "platform/http_client.h"
#include "platform/loopback_listener.h"
#include "providers/base64.h"
#include "providers/browser_signin.h"
#include "providers/callback_page.h"
#include "providers/pkce.h"
#include "providers/signin_error.h"
#include "providers/support/signin_fixture.h"
#include "providers/url.h"
#include "support/endless_answer.h"
#include "support/held_port.h"

namespace veltrin {
namespace {

using namespace std::chrono_literals;
using testing::http_answer;
using testing::RawHttpServer;
using testing::request_body;

// The client id the openai preset sends by default; both the authorisation address and the token
// request body are compared against it.
constexpr const char* kOpenAiClientId = "app_EMoamEEZ73f0CkXaXp7hrann";

// Shapes an id token like a JWT: base64url header and claims joined by dots, with a placeholder
// signature, so the tests can plant claims such as the account id.
std::string jwt(const std::string& claims) {
    return base64url_encode(R"({"alg":"none"})") + "." + base64url_encode(claims) + ".sig";
}

// The exact response the callback listener must send after a successful sign-in; tests compare the
// browser page against it byte for byte.
const std::string kSuccessPage =
    oauth_response("200 OK", "Authorization successful",
                   "You can close this window and return to Veltrin Launcher.");

// A token endpoint that gives every request the same answer.
RawHttpServer token_endpoint(std::string answer) {
    // The handler ignores the request text and writes the same bytes on every connection.
    return RawHttpServer([answer](RawHttpServer&, int fd, const std::string&) {
        RawHttpServer::write_all(fd, answer);
    });
}

class BrowserSigninTest : public testing::SigninTest {
  protected:
    // Points the openai preset's endpoints at a made-up authorisation page and `token_url`.
    void use_token_endpoint(const std::string& token_url) {
        // The authorisation URL already carries a query, so the tests can check that this pair
        // stays ahead of the pairs the sign-in adds.
        endpoints_.providers["openai"] = ProviderEndpoints{
            "https://auth.example.test/oauth/authorize?audience=x", token_url, std::nullopt};
    }
    SetupOAuthStartResult sign_in(std::string_view provider = "openai") {
        return start_setup_oauth(provider, config_path(), endpoints_, waits_);
    }
    // Returns the SigninError message, or "signed in" when nothing is thrown, so each outcome
    // compares as a plain string; other exception types propagate and fail the test.
    std::string sign_in_error(std::string_view provider = "openai") {
        try {
            sign_in(provider);
        } catch (const SigninError& e) {
            return e.what();
        }
        return "signed in";
    }
    // Adding a character to STATE makes the state invalid (see CallbackFailuresReachThePage), so
    // this target is the one that passes the state check and carries a code.
    std::string callback_target() const { return "/auth/callback?code=the-code&state=STATE"; }

    // Passed unchanged to every sign-in; the waits these tests tune live in endpoints_.
    BrowserSigninWaits waits_;
};

TEST_F(BrowserSigninTest, FullRoundTripStoresTheTokensAndAnswersTheAddressItOpened) {
    // The account id sits under a namespaced claim of the id token and must end up in the stored
    // entry's account_id.
    const std::string id_token =
        jwt(R"({"https://api.openai.com/auth":{"chatgpt_account_id":"acc-9"}})");
    RawHttpServer server = token_endpoint(http_answer(
        "200 OK", "application/json",
        R"({"access_token":"at-1","refresh_token":"rt-1","expires_in":3600,"token_type":"Bearer",)"
        R"("id_token":")" +
            id_token + R"("})"));
    use_token_endpoint(server.url("/oauth/token"));
    browser_sends(callback_target());

    // Two clock reads bracket the sign-in, so the stored expiry must fall between before + 3600
    // and after + 3600.
    const auto before = std::time(nullptr);
    // Spaces and capitals around the name still select openai, so the name is trimmed and matched
    // regardless of case.
    const SetupOAuthStartResult result = sign_in(" OpenAI ");
    const auto after = std::time(nullptr);

    // to_json keeps the order opened, auth_url, connected, and auth_url must equal the address the
    // fake opener received.
    EXPECT_EQ(result.to_json().dump(),
              R"({"opened":true,"auth_url":")" + opened_url() + R"(","connected":true})");
    EXPECT_EQ(browser_page(), kSuccessPage);

    // The authorisation address: the endpoint's own query first, then the pairs in order.
    const std::string port = std::to_string(endpoints_.callback_port);
    const Url url = parse_url(result.auth_url);
    const FormPairs pairs = url.query_pairs();
    // Eleven pairs: audience from the configured URL plus ten added ones; state and code_challenge
    // are random, so they are read back from positions 5 and 6.
    ASSERT_EQ(pairs.size(), 11u);
    const std::string state = pairs[5].second;
    const std::string challenge = pairs[6].second;
    const FormPairs expected = {
        {"audience", "x"},
        {"client_id", kOpenAiClientId},
        {"redirect_uri", "http://localhost:" + port + "/auth/callback"},
        {"response_type", "code"},
        {"scope", "openid profile email offline_access"},
        {"state", state},
        {"code_challenge", challenge},
        {"code_challenge_method", "S256"},
        {"id_token_add_organizations", "true"},
        {"codex_cli_simplified_flow", "true"},
        {"originator", "veltrin"},
    };
    EXPECT_EQ(pairs, expected);
    // Unpadded base64url of 16 bytes is 22 characters (128 bits / 6 rounds up to 22), and of 32
    // bytes is 43 (256 / 6 rounds up to 43).
    EXPECT_EQ(state.size(), 22u);
    EXPECT_EQ(challenge.size(), 43u);
    // The raw prefix pins the encoding itself, which the decoded pairs cannot show: ':' and '/'
    // become %3A and %2F, and spaces in the scope become '+'.
    EXPECT_TRUE(result.auth_url.starts_with(
        "https://auth.example.test/oauth/authorize?audience=x&client_id=" +
        std::string(kOpenAiClientId) + "&redirect_uri=http%3A%2F%2Flocalhost%3A" + port +
        "%2Fauth%2Fcallback&response_type=code&scope=openid+profile+email+offline_access&state="))
        << result.auth_url;

    // The token request: its own encoding, one header of its own, the verifier of the challenge.
    const auto requests = server.requests();
    // One sign-in sends exactly one request to the token endpoint.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(requests[0].starts_with("POST /oauth/token HTTP/1.1\r\n")) << requests[0];
    EXPECT_NE(requests[0].find("\r\nContent-Type: application/x-www-form-urlencoded\r\n"),
              std::string::npos);
    // The token request carries neither an Accept nor an Authorization header; the client id
    // travels in the form body instead.
    EXPECT_EQ(requests[0].find("Accept"), std::string::npos) << requests[0];
    EXPECT_EQ(requests[0].find("Authorization"), std::string::npos) << requests[0];
    const std::string body = request_body(requests[0]);
    const std::string prefix =
        "grant_type=authorization_code&client_id=" + std::string(kOpenAiClientId) +
        "&code=the-code&redirect_uri=" + "http%3A%2F%2Flocalhost%3A" + port +
        "%2Fauth%2Fcallback&code_verifier=";
    ASSERT_TRUE(body.starts_with(prefix)) << body;
    // Hashing the verifier sent in the body must reproduce the challenge from the authorisation
    // address, tying both halves of PKCE to one secret.
    EXPECT_EQ(pkce_challenge(body.substr(prefix.size())), challenge);

    const TokenEntries tokens = stored();
    ASSERT_EQ(tokens.size(), 1u);
    // The entry is keyed by the lowercase preset name, not by the spaced name passed in.
    const LauncherOAuthTokenEntry& entry = tokens.at("openai");
    EXPECT_EQ(entry.access_token, "at-1");
    EXPECT_EQ(entry.refresh_token, "rt-1");
    ASSERT_TRUE(entry.expires_at);
    EXPECT_GE(*entry.expires_at, before + 3600);
    EXPECT_LE(*entry.expires_at, after + 3600);
    // The token answer has no scope field, so these come from the requested scope string split on
    // spaces.
    EXPECT_EQ(entry.scopes,
              (std::vector<std::string>{"openid", "profile", "email", "offline_access"}));
    EXPECT_EQ(entry.account_id, "acc-9");
}

// A refresh token of only blanks and a null expires_in are both stored as absent, and the first
// round's listener must not stop the second from binding.
TEST_F(BrowserSigninTest, ASecondSignInRightAfterACompletedOneBindsAtOnce) {
    RawHttpServer server = token_endpoint(
        http_answer("200 OK", "application/json",
                    R"({"access_token":"at","refresh_token":"  ","expires_in":null})"));
    use_token_endpoint(server.url("/token"));
    for (int round = 0; round < 2; ++round) {
        browser_sends(callback_target());
        // Removing the page file left by the first round makes browser_page show only this round's
        // page.
        std::filesystem::remove(programs_.dir() / "page");
        EXPECT_NO_THROW(sign_in()) << round;
        EXPECT_EQ(browser_page(), kSuccessPage) << round;
    }
    const LauncherOAuthTokenEntry entry = stored().at("openai");
    EXPECT_FALSE(entry.refresh_token);
    EXPECT_FALSE(entry.expires_at);
    EXPECT_FALSE(entry.account_id);
}

TEST_F(BrowserSigninTest, ANewSignInEndsTheWaitOfALeftOneAndBindsAtOnce) {
    RawHttpServer server =
        token_endpoint(http_answer("200 OK", "application/json", R"({"access_token":"at-2"})"));
    use_token_endpoint(server.url("/token"));
    // The user leaves the browser: without the new sign-in, this one would wait a minute.
    endpoints_.callback_wait = 60s;
    programs_.add_recorder("xdg-open");
    // Runs a sign-in on its own thread that nobody will answer; once xdg-open has run, that
    // sign-in holds the callback port, which the failing bind confirms.
    auto left = std::async(std::launch::async, [this] { return sign_in_error(); });
    ASSERT_TRUE(programs_.wait_until_ran("xdg-open"));
    EXPECT_THROW(LoopbackListener::bind(endpoints_.callback_port), OsError);

    browser_sends(callback_target());
    // Done well inside the left one's minute: the new sign-in ended that wait rather than
    // outlasting it.
    auto newer = std::async(std::launch::async, [this] { return sign_in_error(); });
    ASSERT_EQ(newer.wait_for(20s), std::future_status::ready)
        << "the new sign-in waited for the left one to time out";
    EXPECT_EQ(newer.get(), "signed in");
    EXPECT_EQ(browser_page(), kSuccessPage);
    // The left sign-in ends with the timeout message rather than success, and only the newer one's
    // token is stored.
    ASSERT_EQ(left.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(left.get(), "OAuth callback timed out");
    EXPECT_EQ(stored().at("openai").access_token, "at-2");
    // Once both have finished, nothing holds the callback port.
    EXPECT_NO_THROW(LoopbackListener::bind(endpoints_.callback_port));
}

// Every check here fails before the listener binds or an opener runs, as the last two expectations
// confirm.
TEST_F(BrowserSigninTest, ChecksBeforeTheListenerAndTheBrowser) {
    use_token_endpoint("http://127.0.0.1:9/token");
    browser_sends(callback_target());
    EXPECT_EQ(sign_in_error("nope"), "Unsupported provider selected");
    EXPECT_EQ(sign_in_error(""), "Unsupported provider selected");
    EXPECT_EQ(sign_in_error("anthropic"), "Anthropic does not support sign-in");
    EXPECT_EQ(sign_in_error("GitHub-Copilot"),
              "GitHub Copilot sign-in flow is not supported in launcher");

    // A variable holding only blanks counts as no client id.
    home_.env().set("OPENAI_OAUTH_CLIENT_ID", "  ");
    EXPECT_EQ(sign_in_error(),
              "No OAuth client ID configured for OpenAI. Set the OPENAI_OAUTH_CLIENT_ID "
              "environment variable.");

    // With a client id present, empty endpoints expose the authorisation URL check, then the token
    // URL check, in that order.
    endpoints_.providers["openai"] = ProviderEndpoints{};
    home_.env().set("OPENAI_OAUTH_CLIENT_ID", " spaced ");
    EXPECT_EQ(sign_in_error(), "No OAuth authorization URL configured for OpenAI");
    endpoints_.providers["openai"].authorization_url = "https://auth.example.test/a";
    EXPECT_EQ(sign_in_error(), "No OAuth token URL configured for OpenAI");
    EXPECT_FALSE(programs_.ran("xdg-open"));
    EXPECT_FALSE(std::filesystem::exists(token_path()));
}

TEST_F(BrowserSigninTest, ClientIdFromTheVariableUnchangedElseTheOlderProviderTableTrimmed) {
    RawHttpServer server =
        token_endpoint(http_answer("200 OK", "application/json", R"({"access_token":"at"})"));
    use_token_endpoint(server.url("/token"));
    home_.env().set("OPENAI_OAUTH_CLIENT_ID", " spaced id ");
    browser_sends(callback_target());
    sign_in();
    // The variable's value is used exactly as given, its spaces encoded as '+'.
    EXPECT_NE(opened_url().find("client_id=+spaced+id+&"), std::string::npos) << opened_url();

    home_.env().set("OPENAI_OAUTH_CLIENT_ID", "");
    // An empty variable falls back to the config file, whose value is trimmed; the same id goes
    // into the token request body.
    home_.write(".veltrin/config.toml", "[provider]\noauth_client_id = \" legacy-id \"\n");
    sign_in();
    EXPECT_NE(opened_url().find("client_id=legacy-id&"), std::string::npos) << opened_url();
    EXPECT_NE(request_body(server.requests().back()).find("client_id=legacy-id&"),
              std::string::npos);
}

TEST_F(BrowserSigninTest, ListenerAndOpenerFailuresFreeThePort) {
    use_token_endpoint("http://127.0.0.1:9/token");
    const std::string port = std::to_string(endpoints_.callback_port);

    // The port is taken: the browser never opens.
    browser_sends(callback_target());
    {
        // Holding the port makes the bind fail with EADDRINUSE, and the message quotes the OS text
        // for that code.
        LoopbackListener holder = LoopbackListener::bind(endpoints_.callback_port);
        EXPECT_EQ(sign_in_error(),
                  "Failed to bind OAuth callback port " + port + ": " + OsError(EADDRINUSE).what());
    }
    EXPECT_FALSE(programs_.ran("xdg-open"));

    // A URL without a scheme fails to parse; the bind afterwards shows no listener was left
    // holding the port.
    endpoints_.providers["openai"].authorization_url = "auth.example.test/authorize";
    EXPECT_EQ(sign_in_error(), "Invalid OAuth URL for OpenAI: relative URL without a base");
    EXPECT_FALSE(programs_.ran("xdg-open"));
    EXPECT_NO_THROW(LoopbackListener::bind(endpoints_.callback_port));

    // No opener at all.
    endpoints_.providers["openai"].authorization_url = "https://auth.example.test/authorize";
    // Without xdg-open the fixture's PATH has no opener, so the error wraps open_url's message for
    // kde-open.
    std::filesystem::remove(programs_.dir() / "xdg-open");
    EXPECT_TRUE(sign_in_error().starts_with("Failed to open browser: Failed to start kde-open: "))
        << sign_in_error();
    EXPECT_NO_THROW(LoopbackListener::bind(endpoints_.callback_port));

    // An opener that reports failure.
    programs_.add("xdg-open", "exit 4");
    EXPECT_TRUE(sign_in_error().starts_with("Failed to open browser: xdg-open failed: "));
    EXPECT_NO_THROW(LoopbackListener::bind(endpoints_.callback_port));
    EXPECT_FALSE(std::filesystem::exists(token_path()));
}

TEST_F(BrowserSigninTest, CallbackFailuresReachThePage) {
    use_token_endpoint("http://127.0.0.1:9/token");
    const std::pair<std::string, std::string> cases[] = {
        {"/auth/callback?code=c&state=STATEx", "Invalid OAuth state"},
        {"/auth/callback?code=c", "Missing OAuth state"},
        {"/auth/callback?state=STATE", "Missing authorization code"},
        {"/auth/callback?error=access_denied&error_description=User+said+no&state=STATE",
         "User said no"},
    };
    // Each bad target ends the sign-in with its own message; when error is present, its
    // error_description becomes the message.
    for (const auto& [target, error] : cases) {
        browser_sends(target);
        EXPECT_EQ(sign_in_error(), error) << target;
    }
    EXPECT_FALSE(std::filesystem::exists(token_path()));
}

TEST_F(BrowserSigninTest, NoBrowserWithinTheWaitTimesOut) {
    use_token_endpoint("http://127.0.0.1:9/token");
    // The opener succeeds but no callback is queued, so the sign-in waits out the 300 ms
    // callback_wait, times out and frees the port.
    programs_.add("xdg-open", "exit 0");
    endpoints_.callback_wait = 300ms;
    EXPECT_EQ(sign_in_error(), "OAuth callback timed out");
    EXPECT_NO_THROW(LoopbackListener::bind(endpoints_.callback_port));
}

TEST_F(BrowserSigninTest, TokenExchangeFailuresStoreNothing) {
    struct Case {
        std::string answer;
        std::string error;
    };
    const Case cases[] = {
        {http_answer("400 Bad Request", "application/json", R"({"error":"invalid_grant"})"),
         R"(OAuth token exchange failed (400 Bad Request): {"error":"invalid_grant"})"},
        {http_answer("401 Unauthorized", "text/plain; charset=iso-8859-1", "caf\xE9"),
         "OAuth token exchange failed (401 Unauthorized): caf\xC3\xA9"},
        {http_answer("200 OK", "application/json", R"({"refresh_token":"r"})"),
         "Invalid OAuth token response: missing field `access_token` at line 1 column 21"},
        {http_answer("200 OK", "text/html", "<html></html>"),
         "Invalid OAuth token response: expected value at line 1 column 1"},
    };
    for (const auto& [answer, error] : cases) {
        RawHttpServer server = token_endpoint(answer);
        use_token_endpoint(server.url("/token"));
        browser_sends(callback_target());
        EXPECT_EQ(sign_in_error(), error);
    }
    EXPECT_FALSE(std::filesystem::exists(token_path()));

    // Nobody listens at the token endpoint.
    const testing::RefusingPort closed;
    use_token_endpoint(closed.url("/token"));
    browser_sends(callback_target());
    EXPECT_TRUE(sign_in_error().starts_with("OAuth token exchange failed: ")) << sign_in_error();
}

TEST_F(BrowserSigninTest, LongTokenRepliesAreBoundedAndQuotedShort) {
    const std::string json_head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n";
    const std::string error_head = "HTTP/1.1 400 Bad Request\r\n\r\n";
    const std::string long_error = std::string(10 * 1024, 'e');
    struct Case {
        RawHttpServer::Handler answer;
        std::string error;
    };
    // Endless bodies stop at 4 MiB whatever the status; a long but finite error body is quoted
    // only up to kQuotedBodyBytes, followed by " [cut]".
    const Case cases[] = {
        {testing::endless_answer(json_head + "{\"access_token\":\"a\""),
         "Invalid OAuth token response: the reply is larger than 4 MiB"},
        {testing::endless_answer(error_head),
         "OAuth token exchange failed (400 Bad Request): the reply is larger than 4 MiB"},
        {[&](RawHttpServer&, int fd, const std::string&) {
             RawHttpServer::write_all(fd, http_answer("400 Bad Request", "text/plain", long_error));
         },
         "OAuth token exchange failed (400 Bad Request): " + std::string(kQuotedBodyBytes, 'e') +
             " [cut]"},
    };
    for (const auto& [answer, error] : cases) {
        RawHttpServer server(answer);
        use_token_endpoint(server.url("/token"));
        browser_sends(callback_target());
        EXPECT_EQ(sign_in_error(), error);
    }
    EXPECT_FALSE(std::filesystem::exists(token_path()));
}

TEST_F(BrowserSigninTest, TokenRepliesWithTrailersWithoutEndFailAtTheHeaderLimit) {
    // The chunked body ends but the trailer lines never stop, so only the 256 KiB header limit
    // ends the read.
    RawHttpServer server(testing::endless_trailers(
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n",
        R"({"access_token":"a","refresh_token":"r","expires_in":3600})"));
    use_token_endpoint(server.url("/token"));
    // A short bound: a client that reads the trailers on fails at it rather than hangs.
    endpoints_.request_timeout = 2s;
    browser_sends(callback_target());
    EXPECT_EQ(sign_in_error(),
              "Invalid OAuth token response: the reply's headers are larger than 256 KiB");
    EXPECT_FALSE(std::filesystem::exists(token_path()));
}

TEST_F(BrowserSigninTest, AStalledTokenEndpointFailsAtTheRequestBound) {
    // The handler blocks until release(), so no reply ever comes and only request_timeout ends the
    // exchange.
    RawHttpServer server(
        [](RawHttpServer& self, int, const std::string&) { self.wait_for_release(); });
    use_token_endpoint(server.url("/token"));
    endpoints_.request_timeout = 500ms;
    browser_sends(callback_target());
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(sign_in_error().starts_with("OAuth token exchange failed: "));
    // Finishing well under 10 s shows the 500 ms bound ended the wait, not some longer default.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    // Releasing after the checks lets the blocked handler return before the server is destroyed.
    server.release();
    EXPECT_FALSE(std::filesystem::exists(token_path()));
}

TEST_F(BrowserSigninTest, AnUnloadableTokenFileFailsAfterTheBrowserShowedSuccess) {
    RawHttpServer server =
        token_endpoint(http_answer("200 OK", "application/json", R"({"access_token":"at"})"));
    use_token_endpoint(server.url("/token"));
    // The existing entry lacks access_token, so the file cannot be loaded and storing the new
    // token fails; the file must be left as it was.
    const auto file = home_.write(".veltrin/oauth_tokens.json", R"({"x": {}})");
    browser_sends(callback_target());
    EXPECT_EQ(sign_in_error(),
              "The sign-in worked but its token could not be stored, so the sign-in must be "
              "repeated: missing field `access_token` at line 1 column 8");
    // The success page was already sent before storing failed.
    EXPECT_EQ(browser_page(), kSuccessPage);
    EXPECT_EQ(testing::read_text(file), R"({"x": {}})");
}

}  // namespace
}  // namespace veltrin
