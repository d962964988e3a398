/*
 * Receives the browser's return to the loopback listener. It accepts one connection, reads its
 * request once, takes the target from the request line, and checks the query for an error, the
 * expected state and the code. The browser gets a page for a provider error, a wrong state or
 * success, while the caller gets the code or a SigninError. A single deadline covers both the
 * accept and the read, and a raised stop signal ends either one early as a time-out.
 */
#include "providers/oauth_callback.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <optional>

#include "common/os_error.h"
#include "common/text.h"
#include "providers/callback_page.h"
#include "providers/signin_error.h"
#include "providers/url.h"

namespace veltrin {

namespace {

// The words of a line, split at runs of Unicode white space.
std::vector<std::string> split_words(std::string_view line) {
    std::vector<std::string> words;
    std::string word;
    // Decodes one code point at a time but appends the original bytes, so ill-formed bytes count
    // as U+FFFD only for the white-space test. For example, "GET /a HTTP/1.1" gives three words.
    const auto* s = reinterpret_cast<const uint8_t*>(line.data());
    const auto length = static_cast<int32_t>(line.size());
    int32_t i = 0;
    while (i < length) {
        const int32_t start = i;
        UChar32 c = 0;
        U8_NEXT_OR_FFFD(s, i, length, c);
        if (u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) {
            if (!word.empty())
                words.push_back(std::move(word));
            word.clear();
        } else {
            word.append(line.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
        }
    }
    if (!word.empty())
        words.push_back(std::move(word));
    return words;
}

// The value of the first pair with exactly this key.
std::optional<std::string> first_value(const FormPairs& pairs, std::string_view key) {
    // With a repeated key the first pair wins, so state=a&state=b gives "a".
    for (const auto& [name, value] : pairs) {
        if (name == key)
            return value;
    }
    return std::nullopt;
}

// Writes the page; the browser may be gone already, which changes nothing for the sign-in.
void answer(LoopbackConnection& connection, std::string_view status, std::string_view title,
            std::string_view message) {
    // Write errors are swallowed, so the caller's own result, the code or its SigninError, stays
    // the one reported.
    try {
        connection.write_all(oauth_response(status, title, message));
    } catch (const std::exception&) {
    }
}

constexpr const char* kTimedOut = "OAuth callback timed out";

std::string handle_request(LoopbackConnection& connection, std::string_view expected_state,
                           SteadyDeadline deadline, const WakeSignal* stop) {
    std::string request;
    try {
        // The request is read once, bounded by kCallbackReadBytes and by the deadline shared with
        // the accept.
        request = connection.read_once(kCallbackReadBytes, deadline, stop);
    } catch (const OsError& e) {
        // A raised stop means a newer claim took over, so the failure is reported as the same
        // time-out that the deadline gives.
        if (stop != nullptr && stop->raised())
            throw SigninError(kTimedOut);
        throw SigninError(e.what());
    }
    const std::optional<std::string> target = callback_request_target(request);
    if (!target)
        throw SigninError("Invalid OAuth callback request");
    Url url;
    try {
        // The target is only a path and query, so a fixed origin is put in front to make it
        // parseable; the host plays no part in the checks.
        url = parse_url("http://127.0.0.1" + *target);
    } catch (const UrlError& e) {
        throw SigninError(std::string("Invalid OAuth callback URL: ") + e.what());
    }
    const FormPairs pairs = url.query_pairs();
    if (const auto error = first_value(pairs, "error")) {
        // The provider's description is preferred. With only error=access_denied, the message is
        // "access_denied".
        const std::string message = first_value(pairs, "error_description").value_or(*error);
        answer(connection, "400 Bad Request", "Authorization failed", message);
        throw SigninError(message);
    }
    const auto state = first_value(pairs, "state");
    if (!state)
        throw SigninError("Missing OAuth state");
    // A state other than the one sent means the callback does not belong to this attempt, so no
    // code is taken from it.
    if (*state != expected_state) {
        answer(connection, "400 Bad Request", "Authorization failed", "Invalid OAuth state.");
        throw SigninError("Invalid OAuth state");
    }
    const auto code = first_value(pairs, "code");
    if (!code)
        throw SigninError("Missing authorization code");
    // The success page is written before the code is returned, because the caller closes the
    // connection right after.
    answer(connection, "200 OK", "Authorization successful",
           "You can close this window and return to Veltrin Launcher.");
    return *code;
}

}  // namespace

std::optional<std::string> callback_request_target(std::string_view request) {
    // Invalid UTF-8 is replaced first, so the words are valid text. Only the first line counts,
    // without its CR: "GET /auth/callback?code=x HTTP/1.1\r\nHost: ..." gives
    // "/auth/callback?code=x", and a line of one word gives none.
    const std::string text = lossy_utf8(request);
    std::string_view line = text;
    if (const size_t end = line.find('\n'); end != std::string_view::npos) {
        line = line.substr(0, end);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
    }
    const std::vector<std::string> words = split_words(line);
    if (words.size() < 2)
        return std::nullopt;
    return words[1];
}

std::string wait_for_oauth_callback(LoopbackListener listener, std::string_view expected_state,
                                    std::chrono::milliseconds wait, const WakeSignal* stop) {
    // A client that connects and stays silent gets only what is left of the same wait.
    const SteadyDeadline deadline = std::chrono::steady_clock::now() + wait;
    std::optional<LoopbackConnection> connection;
    try {
        // An empty result, whether from the deadline or from the stop signal, is reported below as
        // the time-out.
        connection = listener.accept_until(deadline, stop);
    } catch (const OsError& e) {
        throw SigninError(e.what());
    }
    // One connection decides the attempt: the port is given up at once.
    listener.close();
    if (!connection)
        throw SigninError(kTimedOut);
    // The connection is closed on success and on every failure alike before the code or the error
    // leaves.
    try {
        std::string code = handle_request(*connection, expected_state, deadline, stop);
        connection->close();
        return code;
    } catch (...) {
        connection->close();
        throw;
    }
}

}  // namespace veltrin
