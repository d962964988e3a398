#pragma once
// The small page the browser shows when it comes back to the sign-in's callback listener.

#include <string>
#include <string_view>

namespace veltrin {

// "&", "<", ">", '"' and "'" as character references.
std::string html_escape(std::string_view text);

// The whole HTTP/1.1 response: status line, HTML type, length in bytes, "Connection: close",
// and the page with the title and message escaped.
std::string oauth_response(std::string_view status, std::string_view title,
                           std::string_view message);

}  // namespace veltrin
