/*
 * Tests reading a token endpoint's JSON answer into LauncherTokenResponse, taking the claims
 * segment out of compact tokens, choosing an account id from ID-token and access-token claims, and
 * adding a lifetime to a time with saturation. Tokens are built from a fixed header, base64url
 * claims and a fixed signature, so each case varies only the claims.
 */
#include <gtest/gtest.h>

#include <limits>

#include "common/json_record.h"
#include "providers/base64.h"
#include "providers/token_response.h"

namespace veltrin {
namespace {

LauncherTokenResponse read(const std::string& text) {
    return json::read_text<LauncherTokenResponse>(text);
}

// Returns the parser's message, or a sentinel text when reading succeeds, so success and failure
// compare as plain strings.
std::string read_error(const std::string& text) {
    try {
        read(text);
    } catch (const json::Error& e) {
        return e.what();
    }
    return "read without complaint";
}

// A compact token whose claims segment is `claims` encoded as given.
std::string token(const std::string& claims) {
    // Only the middle segment matters to the functions tested here.
    return base64url_encode(R"({"alg":"none"})") + "." + base64url_encode(claims) + ".sig";
}

TEST(TokenResponse, ReadsTheFourMembersAndIgnoresOthers) {
    const auto full = read(R"({"access_token":"at","token_type":"Bearer","refresh_token":"rt",
        "expires_in":3600,"id_token":"it","scope":"a b"})");
    EXPECT_EQ(full.access_token, "at");
    EXPECT_EQ(full.refresh_token, "rt");
    EXPECT_EQ(full.expires_in, 3600);
    EXPECT_EQ(full.id_token, "it");

    // Null optionals read as empty, and a missing refresh_token reads as an empty string rather
    // than an error.
    const auto bare = read(R"({"access_token":"","expires_in":null,"id_token":null})");
    EXPECT_EQ(bare.access_token, "");
    EXPECT_EQ(bare.refresh_token, "");
    EXPECT_FALSE(bare.expires_in);
    EXPECT_FALSE(bare.id_token);
}

TEST(TokenResponse, RefusesAnswersOfTheWrongShape) {
    const std::pair<const char*, const char*> cases[] = {
        {R"({"refresh_token":"r"})", "missing field `access_token` at line 1 column 21"},
        {R"({"access_token":"a","refresh_token":null})",
         "invalid type: null, expected a string at line 1 column 40"},
        {R"({"access_token":"a","expires_in":1.5})",
         "invalid type: floating point `1.5`, expected i64 at line 1 column 36"},
        {R"({"access_token":"a","access_token":"b"})",
         "duplicate field `access_token` at line 1 column 34"},
        {R"(["a"])",
         "invalid type: sequence, expected struct LauncherTokenResponse at line 1 "
         "column 5"},
    };
    // Each message ends with the line and column where reading stopped.
    for (const auto& [text, error] : cases)
        EXPECT_EQ(read_error(text), error) << text;
    // An integral float such as 3600.0, exponent notation, and text after the object are all
    // refused, though the exact wording is left open.
    EXPECT_NE(read_error(R"({"access_token":"a","expires_in":3600.0})"), "read without complaint");
    EXPECT_NE(read_error(R"({"access_token":"a","expires_in":36e2})"), "read without complaint");
    EXPECT_NE(read_error(R"({"access_token":"a"} x)"), "read without complaint");
}

TEST(AccountClaims, ClaimsSegmentOfTwoOrThreeSegmentTokens) {
    EXPECT_EQ(parse_jwt_claims(token(R"({"a":1})")), ordered_json::parse(R"({"a":1})"));
    // A token of two segments still yields its claims, and the claims may be any JSON value, not
    // only an object.
    EXPECT_EQ(parse_jwt_claims("h." + base64url_encode(R"([1])")), ordered_json::parse("[1]"));
    const char* faulty[] = {"no-dots", "h.eyJhIjoxfQ==.s", "h.e*J.s", "h.bm90IGpzb24.s",
                            "h.eyJhIjoxfR.s"};
    // Malformed segments give no claims rather than throwing.
    for (const char* text : faulty)
        EXPECT_FALSE(parse_jwt_claims(text)) << text;
}

// Each case lists the ID-token claims, the access-token claims and the expected account. A value
// that is not a string, or a claims document that is not an object, moves the search on. An empty
// string still counts as a string and wins. Only the first organization is looked at: in the
// fourth case, org-2 is not taken.
TEST(AccountClaims, WalkTakesTheFirstRuleThatYieldsAString) {
    struct Case {
        const char* id_claims;  // nullptr: no ID token
        const char* access_claims;
        std::optional<std::string> account;
    };
    const Case cases[] = {
        {R"({"chatgpt_account_id":"top"})", R"({"chatgpt_account_id":"other"})", "top"},
        {R"({"chatgpt_account_id":5,"https://api.openai.com/auth":{"chatgpt_account_id":"ns"}})",
         "{}", "ns"},
        {R"({"x":1})", R"({"organizations":[{"id":"org-1"},{"id":"org-2"}]})", "org-1"},
        {nullptr, R"({"organizations":[{"name":"no id"},{"id":"org-2"}]})", std::nullopt},
        {R"({"organizations":[]})", R"({})", std::nullopt},
        {R"({"chatgpt_account_id":""})", R"({"chatgpt_account_id":"x"})", ""},
        {R"([{"chatgpt_account_id":"in array"}])", R"({"chatgpt_account_id":"acc"})", "acc"},
        {R"({"chatgpt_account_id":null,"organizations":{"id":"x"}})", "7", std::nullopt},
    };
    for (const auto& c : cases) {
        const std::optional<std::string> id_token =
            c.id_claims ? std::optional(token(c.id_claims)) : std::nullopt;
        EXPECT_EQ(extract_account_id(id_token, token(c.access_claims)), c.account)
            << (c.id_claims ? c.id_claims : "-") << " / " << c.access_claims;
    }
}

TEST(AccountClaims, AFilledIdTokenSegmentFallsBackToTheAccessToken) {
    // Standard base64 with = padding makes the ID token's segment unreadable; the assertion
    // confirms that padding is there, so the access token supplies the id.
    const std::string filled = "h." + base64_encode(R"({"chatgpt_account_id":"ids"})") + ".s";
    ASSERT_NE(filled.find('='), std::string::npos);
    EXPECT_EQ(extract_account_id(filled, token(R"({"chatgpt_account_id":"acc"})")), "acc");
    // With neither token present there is no account.
    EXPECT_FALSE(extract_account_id(std::nullopt, std::nullopt));
}

// Sums past either end of int64 clamp to that end instead of wrapping. A negative lifetime moves
// the time back: 1,700,000,000 − 100 gives 1,699,999,900.
TEST(TokenExpiry, AddsAndSaturatesAtTheEndsOfTheRange) {
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    EXPECT_EQ(expiry_time(1'700'000'000, 3600), 1'700'003'600);
    EXPECT_EQ(expiry_time(1'700'000'000, kMax), kMax);
    EXPECT_EQ(expiry_time(-5, kMin), kMin);
    EXPECT_EQ(expiry_time(1'700'000'000, -100), 1'699'999'900);
}

}  // namespace
}  // namespace veltrin
