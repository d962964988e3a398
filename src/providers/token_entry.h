#pragma once
// One provider's tokens as the token file holds them, shared with the agent core.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/json_format.h"
#include "common/json_value.h"

namespace veltrin {

struct LauncherOAuthTokenEntry {
    std::string access_token;
    std::optional<std::string> refresh_token;
    std::optional<int64_t> expires_at;  // Unix seconds
    std::optional<std::vector<std::string>> scopes;
    std::optional<std::string> account_id;

    // `access_token` is required; the other fields may be missing or null; unknown keys are
    // dropped.
    static LauncherOAuthTokenEntry from_json(const json::Value& value);
    // All five keys in this order, null for a field without a value.
    ordered_json to_json() const;

    bool operator==(const LauncherOAuthTokenEntry&) const = default;
};

// Provider id to entry.
using TokenEntries = std::map<std::string, LauncherOAuthTokenEntry>;

// The plain document: a JSON object of entries, two blanks of indent, no final line break.
std::string print_token_document(const TokenEntries& entries);
// Reads the plain document. Throws json::Error with the reader's description and position.
TokenEntries parse_token_document(std::string_view text);

}  // namespace veltrin
