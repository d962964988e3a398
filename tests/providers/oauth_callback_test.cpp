/*
 * Tests wait_for_oauth_callback and LoopbackListener over real loopback sockets. A listener is
 * bound on a port the OS picks, moved into wait_for_oauth_callback on a second thread, and the
 * test thread plays the browser by sending a raw request and reading everything written back until
 * the connection closes. The callback tests compare the returned code or SigninError text with the
 * page the client received. The listener tests check the wait bound, that the port is free again
 * afterwards, that sockets are close-on-exec, and that a held port cannot be bound twice.
 */
#include <gtest/gtest.h>

#include <fcntl.h>

#include <chrono>
#include <filesystem>
#include <future>

#include "common/os_error.h"
#include "providers/callback_page.h"
#include "providers/oauth_callback.h"
#include "providers/signin_error.h"
#include "providers/support/loopback_client.h"

namespace veltrin {
namespace {

using namespace std::chrono_literals;

// The state every wait expects; cases append to it or put another state first to provoke a
// mismatch.
constexpr const char* kState = "expected-state_0123456";

struct Outcome {
    std::string code;   // the code, when the callback succeeded
    std::string error;  // the failure text otherwise
    std::string page;   // what the browser received
};

// Builds the exact bytes oauth_response would write, so pages compare byte for byte.
std::string page(const char* status, const char* title, const std::string& message) {
    return oauth_response(status, title, message);
}

// Runs the wait on a bound listener while a client sends `request` (none: the client only
// connects and closes at once).
Outcome callback_with(const std::string& request,
                      std::chrono::milliseconds wait = std::chrono::seconds(10)) {
    // Port 0 lets the OS choose; the port is read before the listener is moved away.
    LoopbackListener listener = LoopbackListener::bind(0);
    const uint16_t port = listener.port();
    // The lambda captures the listener by reference and moves it inside the thread; this stays
    // valid because get() is called before callback_with returns. SigninError is caught and turned
    // into a pair, so get() does not rethrow.
    auto waiting =
        std::async(std::launch::async, [&listener, wait]() -> std::pair<std::string, std::string> {
            try {
                return {wait_for_oauth_callback(std::move(listener), kState, wait), ""};
            } catch (const SigninError& e) {
                return {"", e.what()};
            }
        });
    Outcome outcome;
    // Blocks until the listener closes, so an empty page means it closed without any response.
    outcome.page = testing::send_and_read_all(port, request);
    // Joins the waiting thread and splits its pair into code and error.
    std::tie(outcome.code, outcome.error) = waiting.get();
    return outcome;
}

// Builds a minimal HTTP/1.1 GET; only the target varies between cases.
std::string get(const std::string& target) {
    return "GET " + target + " HTTP/1.1\r\nHost: localhost:1455\r\n\r\n";
}

const std::string kSuccessPage = page("200 OK", "Authorization successful",
                                      "You can close this window and return to Veltrin Launcher.");

TEST(OAuthCallback, TheRightStateAndACodeSucceedOnAnyPath) {
    // The path is ignored; "+" and percent escapes are decoded ("a+b%2Fc" becomes "a b/c"); with
    // repeated parameters the first code and first state win; bare LF line ends and a tab after
    // GET are accepted.
    const std::pair<std::string, std::string> cases[] = {
        {get("/auth/callback?code=c1&state=" + std::string(kState)), "c1"},
        {get("/?state=" + std::string(kState) + "&code=a+b%2Fc"), "a b/c"},
        {get("/x?code=first&state=" + std::string(kState) + "&code=second&state=other"), "first"},
        {"GET\t/cb?code=c&state=" + std::string(kState) + "\nHost: x\n\n", "c"},
    };
    for (const auto& [request, code] : cases) {
        const Outcome outcome = callback_with(request);
        EXPECT_EQ(outcome.code, code) << request;
        EXPECT_EQ(outcome.error, "") << request;
        EXPECT_EQ(outcome.page, kSuccessPage) << request;
    }
}

TEST(OAuthCallback, FailuresWithTheirTextsAndPages) {
    struct Case {
        std::string request;
        std::string error;
        std::string page;  // empty: closed without a response
    };
    const std::string state = kState;
    // A wrong state, even one that only comes first, gets a 400 page; a missing state or code
    // closes without a page; an error parameter is decoded and returned as the failure text even
    // with a wrong state, and an empty error still fails; malformed request lines and unparsable
    // URLs close silently.
    const Case cases[] = {
        {get("/cb?code=c&state=" + state + "x"), "Invalid OAuth state",
         page("400 Bad Request", "Authorization failed", "Invalid OAuth state.")},
        {get("/cb?state=other&state=" + state + "&code=c"), "Invalid OAuth state",
         page("400 Bad Request", "Authorization failed", "Invalid OAuth state.")},
        {get("/cb?code=c"), "Missing OAuth state", ""},
        {get("/cb?state=" + state), "Missing authorization code", ""},
        {get("/cb?error=access_denied&error_description=%3Cb%3ENo%3C%2Fb%3E&state=" + state),
         "<b>No</b>", page("400 Bad Request", "Authorization failed", "<b>No</b>")},
        {get("/cb?error=access_denied&state=wrong"), "access_denied",
         page("400 Bad Request", "Authorization failed", "access_denied")},
        {get("/cb?error=&code=c&state=" + state), "",
         page("400 Bad Request", "Authorization failed", "")},
        {"", "Invalid OAuth callback request", ""},
        {"GET\r\nHost: x\r\n\r\n", "Invalid OAuth callback request", ""},
        {"\r\nGET /cb?state=" + state + "&code=c HTTP/1.1\r\n", "Invalid OAuth callback request",
         ""},
        {get(":99999?state=" + state + "&code=c"),
         "Invalid OAuth callback URL: invalid port number", ""},
        {get("@[::1/?code=c"), "Invalid OAuth callback URL: invalid IPv6 address", ""},
    };
    for (const auto& c : cases) {
        const Outcome outcome = callback_with(c.request);
        EXPECT_EQ(outcome.code, "") << c.request;
        EXPECT_EQ(outcome.error, c.error) << c.request;
        EXPECT_EQ(outcome.page, c.page) << c.request;
    }
}

// No client connects within 200ms; afterwards connect must fail and bind must succeed, so the
// listener socket was closed.
TEST(OAuthCallback, NoConnectionWithinTheWaitTimesOutAndFreesThePort) {
    LoopbackListener listener = LoopbackListener::bind(0);
    const uint16_t port = listener.port();
    try {
        wait_for_oauth_callback(std::move(listener), kState, 200ms);
        ADD_FAILURE() << "no time-out";
    } catch (const SigninError& e) {
        EXPECT_STREQ(e.what(), "OAuth callback timed out");
    }
    EXPECT_THROW(testing::connect_loopback(port), std::runtime_error);
    EXPECT_NO_THROW(LoopbackListener::bind(port));
}

// A client that connects but sends nothing ends with the OS timeout text rather than the callback
// time-out; the elapsed bounds show the wait still stops near its 700ms limit.
TEST(OAuthCallback, ASilentClientHoldsThePortOnlyUntilTheBound) {
    LoopbackListener listener = LoopbackListener::bind(0);
    const uint16_t port = listener.port();
    const auto started = std::chrono::steady_clock::now();
    auto waiting = std::async(std::launch::async, [&listener] {
        try {
            wait_for_oauth_callback(std::move(listener), kState, 700ms);
        } catch (const SigninError& e) {
            return std::string(e.what());
        }
        return std::string("no failure");
    });
    // Held open so that read_until_closed later sees the listener close it without writing.
    UniqueFd silent = testing::connect_loopback(port);
    EXPECT_EQ(waiting.get(), OsError(ETIMEDOUT).what());
    const auto elapsed = std::chrono::steady_clock::now() - started;
    EXPECT_GE(elapsed, 650ms);
    EXPECT_LT(elapsed, 5s);
    // Closed without a page, and the port is free again.
    EXPECT_EQ(testing::read_until_closed(silent.get()), "");
    EXPECT_NO_THROW(LoopbackListener::bind(port));
}

TEST(LoopbackListener, ANewListenerBindsAtOnceAfterACompletedCallback) {
    LoopbackListener listener = LoopbackListener::bind(0);
    const uint16_t port = listener.port();
    auto waiting = std::async(std::launch::async, [&listener] {
        return wait_for_oauth_callback(std::move(listener), kState, 10s);
    });
    EXPECT_EQ(testing::send_and_read_all(port, get("/?code=c&state=" + std::string(kState))),
              kSuccessPage);
    EXPECT_EQ(waiting.get(), "c");
    // The listener closed the connection first, so the port sits in TIME_WAIT now.
    EXPECT_NO_THROW(LoopbackListener::bind(port));
}

// Every socket this process holds, and whether each is closed on exec.
std::vector<bool> socket_close_on_exec_flags() {
    // Lists every socket the process holds, not only the listener's, so the client socket must be
    // close-on-exec too.
    std::vector<bool> flags;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const auto target = std::filesystem::read_symlink(entry.path(), error);
        // Entries that vanish or cannot be read, and non-socket descriptors, are skipped.
        if (error || !target.string().starts_with("socket:"))
            continue;
        // Each entry's file name is the descriptor number.
        const int fd = std::stoi(entry.path().filename().string());
        flags.push_back((::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0);
    }
    return flags;
}

TEST(LoopbackListener, ListenerAndConnectionAreClosedOnExec) {
    LoopbackListener listener = LoopbackListener::bind(0);
    UniqueFd client = testing::connect_loopback(listener.port());
    auto connection = listener.accept_until(std::chrono::steady_clock::now() + 5s);
    ASSERT_TRUE(connection);
    const std::vector<bool> flags = socket_close_on_exec_flags();
    // At least the listener, the client and the accepted connection.
    EXPECT_GE(flags.size(), 3u);
    for (const bool close_on_exec : flags)
        EXPECT_TRUE(close_on_exec);
}

TEST(LoopbackListener, ASecondListenerOnAHeldPortIsRefused) {
    LoopbackListener first = LoopbackListener::bind(0);
    try {
        LoopbackListener::bind(first.port());
        ADD_FAILURE() << "bound twice";
    } catch (const OsError& e) {
        EXPECT_EQ(e.code(), EADDRINUSE);
        // The text is the strerror message followed by the errno value; 98 is EADDRINUSE on Linux.
        EXPECT_STREQ(e.what(), "Address already in use (os error 98)");
    }
}

}  // namespace
}  // namespace veltrin
