// The sign-in callback's request on arbitrary bytes, read as the listener reads it: the request
// target of the first line, the URL it makes, the query's pairs and the page that echoes an error
// text. A URL that parses serializes to text that parses to the same URL, and the page never
// carries the echoed text unescaped.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/percent_encoding.h"
#include "common/text.h"
#include "providers/callback_page.h"
#include "providers/oauth_callback.h"
#include "providers/url.h"

namespace {

void check_page(std::string_view message) {
    const std::string escaped = veltrin::html_escape(message);
    if (escaped.find_first_of("<>\"'") != std::string::npos)
        std::abort();
    const std::string response =
        veltrin::oauth_response("400 Bad Request", "Authorization failed", message);
    const size_t body = response.find("\r\n\r\n");
    if (body == std::string::npos || response.find(escaped, body) == std::string::npos)
        std::abort();
    const std::string length = "Content-Length: " + std::to_string(response.size() - body - 4);
    if (response.find(length) == std::string::npos)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The listener reads at most this much in its one read.
    if (size > veltrin::kCallbackReadBytes)
        return 0;
    const std::string_view request(reinterpret_cast<const char*>(data), size);
    const auto target = veltrin::callback_request_target(request);
    if (!target)
        return 0;
    if (target->empty() || !veltrin::is_valid_utf8(*target) ||
        target->find_first_of(" \t\r\n") != std::string::npos)
        std::abort();

    veltrin::Url url;
    try {
        url = veltrin::parse_url("http://127.0.0.1" + *target);
    } catch (const veltrin::UrlError&) {
        return 0;
    }
    const std::string text = url.serialize();
    const veltrin::Url again = veltrin::parse_url(text);
    if (again.serialize() != text || again.query != url.query || again.path != url.path)
        std::abort();

    const veltrin::FormPairs pairs = url.query_pairs();
    for (const auto& [name, value] : pairs) {
        if (!veltrin::is_valid_utf8(name) || !veltrin::is_valid_utf8(value))
            std::abort();
        if (name == "error" || name == "error_description")
            check_page(value);
    }
    // What the form serializer writes reads back as the same pairs.
    if (veltrin::form_urldecode(veltrin::form_urlencode(pairs)) != pairs)
        std::abort();
    return 0;
}
