#pragma once
// The one browser request that ends a browser sign-in: accepted on the loopback listener, read
// once, checked against the attempt's state and answered with a small page.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/loopback_listener.h"

namespace veltrin {

// The most the listener reads of the browser's request, in one read.
inline constexpr size_t kCallbackReadBytes = 8192;

// The request target of the first line of a request ("GET /x?y HTTP/1.1" gives "/x?y"), or
// none when there is no such line.
std::optional<std::string> callback_request_target(std::string_view request);

// Takes the listener and closes it, and the connection, before returning. Waits at most `wait`
// for a connection and its request together, answers the browser where the outcome has a page, and
// returns the authorization code. A raised `stop` ends the wait as its time-out does. Throws
// SigninError with the page's error text.
std::string wait_for_oauth_callback(LoopbackListener listener, std::string_view expected_state,
                                    std::chrono::milliseconds wait,
                                    const WakeSignal* stop = nullptr);

}  // namespace veltrin
