#pragma once
// The web view's own URI scheme: every request is answered from memory by a handler, never from
// the file system or the network.

#include <webkit2/webkit2.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace veltrin {

struct SchemeResponse {
    std::string mime_type;
    std::string bytes;
    std::vector<std::pair<std::string, std::string>> headers;
};

// Called on the main thread with the request's decoded path; none answers "not found".
using SchemeHandler = std::function<std::optional<SchemeResponse>(std::string_view path)>;

// Registers `scheme` on the context as a secure, CORS-enabled scheme served by `handler`.
void register_app_scheme(WebKitWebContext* context, const std::string& scheme,
                         SchemeHandler handler);

}  // namespace veltrin
