#pragma once
// URLs as the URL Standard parses and serializes them: absolute URLs only, since the launcher
// never resolves one against another.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/percent_encoding.h"
#include "providers/url_error.h"

namespace veltrin {

struct Url {
    std::string scheme;
    std::string username;
    std::string password;
    std::optional<std::string> host;  // serialized form
    std::optional<uint16_t> port;     // none for the scheme's default port
    bool has_opaque_path = false;
    std::string opaque_path;        // with has_opaque_path, e.g. "x@y" of "mailto:x@y"
    std::vector<std::string> path;  // otherwise the segments
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    std::string serialize() const;
    // The query's pairs as application/x-www-form-urlencoded text; none without a query.
    FormPairs query_pairs() const;
    // Appends form-encoded pairs behind any query the URL has.
    void append_query_pairs(const FormPairs& pairs);
};

// Parses absolute URL text. Throws UrlError with the reason it is not a URL.
Url parse_url(std::string_view input);

}  // namespace veltrin
