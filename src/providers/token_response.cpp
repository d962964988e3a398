/*
 * Reads the token endpoint's JSON answer and looks for an account id in the claims of the JWTs it
 * carries, trying the ID token before the access token. Claim parsing never throws: any fault
 * gives no value. expiry_time turns a lifetime into an absolute time without signed overflow.
 */
#include "providers/token_response.h"

#include <limits>

#include "common/json_record.h"
#include "providers/base64.h"
#include "providers/nullable_field.h"

namespace veltrin {

namespace {

// The namespaced authentication claim: the OpenAI API host with the path /auth. The walk uses
// this one key for every provider.
constexpr const char* kAuthClaim = "https://api.openai.com/auth";

// A value that is not an object, a missing key or a non-string value all give none, so callers can
// chain lookups without checking types first.
std::optional<std::string> string_member(const ordered_json& object, const char* key) {
    if (!object.is_object())
        return std::nullopt;
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string())
        return std::nullopt;
    return found->get<std::string>();
}

}  // namespace

LauncherTokenResponse LauncherTokenResponse::from_json(const json::Value& value) {
    LauncherTokenResponse response;
    json::read_record(value, "LauncherTokenResponse",
                      {
                          json::required("access_token", response.access_token),
                          json::optional("refresh_token", response.refresh_token),
                          nullable_field("expires_in", response.expires_in),
                          nullable_field("id_token", response.id_token),
                      });
    return response;
}

std::optional<ordered_json> parse_jwt_claims(std::string_view token) {
    const size_t first = token.find('.');
    if (first == std::string_view::npos)
        return std::nullopt;
    // Only the second dot-separated segment is decoded: for "h.p.s" that is "p", and a token with
    // a single dot takes everything after it.
    std::string_view segment = token.substr(first + 1);
    segment = segment.substr(0, segment.find('.'));
    try {
        return json::parse(base64url_decode(segment)).to_nlohmann();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<std::string> account_id_from_claims(const ordered_json& claims) {
    if (!claims.is_object())
        return std::nullopt;
    // A string in the top-level field wins; a non-string there falls through to the nested claim.
    if (auto id = string_member(claims, "chatgpt_account_id"))
        return id;
    if (const auto auth = claims.find(kAuthClaim); auth != claims.end()) {
        if (auto id = string_member(*auth, "chatgpt_account_id"))
            return id;
    }
    if (const auto organizations = claims.find("organizations");
        organizations != claims.end() && organizations->is_array() && !organizations->empty())
        return string_member(organizations->front(), "id");
    return std::nullopt;
}

std::optional<std::string> extract_account_id(const std::optional<std::string>& id_token,
                                              const std::optional<std::string>& access_token) {
    if (id_token) {
        if (const auto claims = parse_jwt_claims(*id_token)) {
            // Claims that parse but name no account fall back to the access token, whose answer is
            // then final, none included.
            if (auto id = account_id_from_claims(*claims))
                return id;
        }
    }
    if (access_token) {
        if (const auto claims = parse_jwt_claims(*access_token))
            return account_id_from_claims(*claims);
    }
    return std::nullopt;
}

int64_t expiry_time(int64_t now, int64_t expires_in) {
    int64_t sum = 0;
    // The builtin returns true on overflow; the wrapped sum it stores in that case is ignored.
    if (!__builtin_add_overflow(now, expires_in, &sum))
        return sum;
    // Overflow can only go toward the sign of expires_in, so a positive lifetime clamps to the
    // maximum: now = max - 10 and expires_in = 20 gives max.
    return expires_in > 0 ? std::numeric_limits<int64_t>::max()
                          : std::numeric_limits<int64_t>::min();
}

}  // namespace veltrin
