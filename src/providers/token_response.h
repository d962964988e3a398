#pragma once
// The token endpoint's answer to a code exchange, and the provider account named in the claims
// of the tokens it carries.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/json_format.h"
#include "common/json_value.h"

namespace veltrin {

struct LauncherTokenResponse {
    std::string access_token;
    std::string refresh_token;  // empty when absent
    std::optional<int64_t> expires_in;
    std::optional<std::string> id_token;

    static LauncherTokenResponse from_json(const json::Value& value);
};

// The claims segment of a compact JSON Web Token as a JSON value; none for any fault.
std::optional<ordered_json> parse_jwt_claims(std::string_view token);

// The account id from the claims: top-level `chatgpt_account_id`, else that member of the
// namespaced authentication claim, else the `id` of the first `organizations` element.
std::optional<std::string> account_id_from_claims(const ordered_json& claims);

// From the ID token's claims when they name an account, else from the access token's.
std::optional<std::string> extract_account_id(const std::optional<std::string>& id_token,
                                              const std::optional<std::string>& access_token);

// now + expires_in, held at the ends of the 64-bit range instead of overflowing.
int64_t expiry_time(int64_t now, int64_t expires_in);

}  // namespace veltrin
