/*
 * Runs the browser sign-in end to end. It checks the provider's preset, resolves a client
 * identifier, builds a PKCE authorization request, binds the callback port through a
 * CallbackPortClaim, opens the browser and waits for the one callback that carries the code. The
 * claim lives only until that wait ends. After that the code is exchanged at the token endpoint,
 * and the answer is turned into a token entry that store_granted_token keeps. Lower-level failures
 * (HTTP client, URL, socket, JSON) are turned into SigninError at the step where they occur, so
 * callers see one error type.
 */
#include "providers/browser_signin.h"

#include "providers/provider_catalog.h"

#include <chrono>
#include <cstdlib>

#include "common/http_status.h"
#include "common/json_record.h"
#include "common/os_error.h"
#include "common/percent_encoding.h"
#include "common/text.h"
#include "platform/http_client.h"
#include "platform/loopback_listener.h"
#include "platform/url_opener.h"
#include "providers/callback_port_claim.h"
#include "providers/granted_token.h"
#include "providers/oauth_callback.h"
#include "providers/pkce.h"
#include "providers/provider_type.h"
#include "providers/signin_error.h"
#include "providers/url.h"
#include "setup_config/existing_config.h"

namespace veltrin {

namespace {

// Used as the whole scope when the preset lists no scopes.
constexpr const char* kDefaultScope = "api.full-access";

// Puts the separator only between items, so {"a", "b"} with " " gives "a b" and an empty list
// gives an empty string.
std::string join(const std::vector<std::string>& items, std::string_view separator) {
    std::string out;
    for (const std::string& item : items) {
        if (!out.empty())
            out += separator;
        out += item;
    }
    return out;
}

// An unset variable and one whose bytes are not valid UTF-8 both count as absent, so the caller
// falls through to its next source.
std::optional<std::string> environment_text(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr)
        return std::nullopt;
    std::string text(value);
    if (!is_valid_utf8(text))
        return std::nullopt;
    return text;
}

// Wall-clock seconds since the Unix epoch: the stored expiry is an absolute time, unlike the
// steady-clock deadlines used for waiting.
int64_t unix_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Copies the server's answer into the stored form. A blank refresh token is left out rather than
// stored empty, the expiry is set only when the server sent expires_in (counted from now), and the
// scopes are the preset's, not any the server reports.
LauncherOAuthTokenEntry token_entry(const LauncherTokenResponse& response,
                                    const ProviderPreset& preset) {
    LauncherOAuthTokenEntry entry;
    entry.access_token = response.access_token;
    if (!is_blank(response.refresh_token))
        entry.refresh_token = response.refresh_token;
    if (response.expires_in)
        entry.expires_at = expiry_time(unix_now(), *response.expires_in);
    entry.scopes = preset.oauth_scopes;
    entry.account_id = extract_account_id(response.id_token, response.access_token);
    return entry;
}

}  // namespace

// Each source is tried in turn and the first non-blank one wins. The environment and preset values
// are returned as they are; only the configuration file's value is trimmed. A configuration file
// that does not load is skipped like an empty one.
std::optional<std::string> resolve_oauth_client_id(const ProviderPreset& preset,
                                                   std::string_view provider_id,
                                                   const std::filesystem::path& config_path) {
    if (auto value = environment_text(oauth_client_id_variable(provider_id));
        value && !is_blank(*value))
        return value;
    if (preset.oauth_client_id && !is_blank(*preset.oauth_client_id))
        return preset.oauth_client_id;
    if (const auto config = load_existing_config(config_path)) {
        std::string legacy = trim(config->provider.oauth_client_id);
        if (!legacy.empty())
            return legacy;
    }
    return std::nullopt;
}

std::string oauth_redirect_uri(uint16_t port) {
    return "http://localhost:" + std::to_string(port) + "/auth/callback";
}

// The pairs are appended in this order. response_type is always "code" and the challenge method
// always S256. Only one provider id gets the three extra pairs.
std::string authorization_url(std::string_view endpoint, std::string_view provider_id,
                              const AuthorizationRequest& request) {
    Url url = parse_url(endpoint);
    FormPairs pairs = {
        {"client_id", request.client_id},  {"redirect_uri", request.redirect_uri},
        {"response_type", "code"},         {"scope", request.scope},
        {"state", request.state},          {"code_challenge", request.challenge},
        {"code_challenge_method", "S256"},
    };
    if (provider_id == "openai") {
        pairs.emplace_back("id_token_add_organizations", "true");
        pairs.emplace_back("codex_cli_simplified_flow", "true");
        pairs.emplace_back("originator", "veltrin");
    }
    url.append_query_pairs(pairs);
    return url.serialize();
}

LauncherTokenResponse exchange_setup_oauth_code(const std::string& token_url,
                                                const std::string& client_id,
                                                const std::string& code,
                                                const std::string& redirect_uri,
                                                const std::string& verifier,
                                                std::chrono::milliseconds timeout) {
    // The verifier goes with the code so that the server can check it against the challenge sent
    // in the authorization URL.
    const std::string body = unreserved_form_body({
        {"grant_type", "authorization_code"},
        {"client_id", client_id},
        {"code", code},
        {"redirect_uri", redirect_uri},
        {"code_verifier", verifier},
    });
    HttpResponse response;
    try {
        HttpClientOptions options;
        options.timeout = timeout;
        HttpClient client(options);
        // Failures before any answer come either as an exception from the client or as a response
        // that was not answered. Both become SigninError with the same prefix.
        response =
            client.fetch(HttpRequest::post(token_url, body, "application/x-www-form-urlencoded"));
    } catch (const HttpClientError& e) {
        throw SigninError(std::string("OAuth token exchange failed: ") + e.what());
    }
    if (!response.answered())
        throw SigninError("OAuth token exchange failed: " + response.error);
    const HttpResponseHead& head = *response.head;
    if (!head.success()) {
        // The server's own words, but only a short start of them: the text reaches the page.
        std::string text;
        // Only a complete body is quoted. A body that was too large contributes the client's error
        // text instead, and any other outcome leaves the message with just the status.
        if (response.outcome == HttpOutcome::complete)
            text = response.quoted_body_text();
        else if (response.outcome == HttpOutcome::too_large)
            text = response.error;
        throw SigninError("OAuth token exchange failed (" + http_status_text(head.status) +
                          "): " + text);
    }
    // A success status with a cut-off or failed body cannot be decoded, so it is reported as an
    // invalid response rather than parsed.
    if (response.outcome != HttpOutcome::complete)
        throw SigninError("Invalid OAuth token response: " + response.error);
    try {
        // A json::Error from decoding, such as a missing field, becomes SigninError so callers see
        // a single error type.
        return json::read_text<LauncherTokenResponse>(response.body);
    } catch (const json::Error& e) {
        throw SigninError(std::string("Invalid OAuth token response: ") + e.what());
    }
}

SetupOAuthStartResult start_setup_oauth(std::string_view provider_type,
                                        const std::filesystem::path& config_path,
                                        const SigninEndpoints& endpoints,
                                        BrowserSigninWaits& waits) {
    // These checks run before anything is bound or opened. An unknown provider, a preset without a
    // sign-in flow, a flow other than pkce, a missing client identifier and a missing endpoint
    // each end the sign-in here.
    const std::string provider_id = normalize_provider_type(provider_type);
    const std::optional<ProviderPreset> preset = provider_preset(provider_id);
    if (!preset)
        throw SigninError("Unsupported provider selected");
    if (!preset->oauth_flow_type)
        throw SigninError(preset->name + " does not support sign-in");
    if (*preset->oauth_flow_type != "pkce")
        throw SigninError(preset->name + " sign-in flow is not supported in launcher");
    const std::optional<std::string> client_id =
        resolve_oauth_client_id(*preset, provider_id, config_path);
    if (!client_id) {
        throw SigninError("No OAuth client ID configured for " + preset->name + ". Set the " +
                          oauth_client_id_variable(provider_id) + " environment variable.");
    }
    const ProviderEndpoints urls = endpoints.of(provider_id);
    if (!urls.authorization_url)
        throw SigninError("No OAuth authorization URL configured for " + preset->name);
    if (!urls.token_url)
        throw SigninError("No OAuth token URL configured for " + preset->name);

    AuthorizationRequest request;
    request.client_id = *client_id;
    request.redirect_uri = oauth_redirect_uri(endpoints.callback_port);
    // Several preset scopes are joined with spaces; for example {"read", "write"} becomes "read
    // write".
    request.scope = preset->oauth_scopes.empty() ? kDefaultScope : join(preset->oauth_scopes, " ");
    // Each attempt gets a fresh state and verifier. The state is compared with the callback's, and
    // the verifier travels only in the exchange, never in the browser URL.
    request.state = oauth_state();
    const std::string verifier = generate_pkce_verifier();
    request.challenge = pkce_challenge(verifier);

    std::string auth_url;
    std::string code;
    {
        // Held from the bind to the end of the wait only: a newer sign-in may have the port
        // while this one exchanges its code.
        std::optional<CallbackPortClaim> claim;
        try {
            // Binding first ends the wait of any earlier claim on the same waits. A port held by
            // another program still fails here as OsError.
            claim.emplace(waits, endpoints.callback_port);
        } catch (const OsError& e) {
            throw SigninError("Failed to bind OAuth callback port " +
                              std::to_string(endpoints.callback_port) + ": " + e.what());
        }
        try {
            // The URL is built and opened only after the bind, so the browser is never sent to a
            // redirect address that nothing listens on.
            auth_url = authorization_url(*urls.authorization_url, provider_id, request);
        } catch (const UrlError& e) {
            throw SigninError("Invalid OAuth URL for " + preset->name + ": " + e.what());
        }
        if (const OpenResult opened = open_url(auth_url); !opened.ok)
            throw SigninError("Failed to open browser: " + opened.error);

        // The listener moves into the wait, which closes it after the first connection. The stop
        // signal lets a newer claim end this wait early, and this sign-in then ends as a time-out.
        code = wait_for_oauth_callback(claim->take_listener(), request.state,
                                       endpoints.callback_wait, &claim->stop());
    }
    // By now the claim is gone, so a newer sign-in may bind the port while this one still
    // exchanges its code.
    const LauncherTokenResponse response =
        exchange_setup_oauth_code(*urls.token_url, *client_id, code, request.redirect_uri, verifier,
                                  endpoints.request_timeout);
    // token_entry runs only now, so the expiry is counted from the moment the token answer was
    // read.
    store_granted_token(provider_id, token_entry(response, *preset), config_path, endpoints);
    return SetupOAuthStartResult{true, auth_url, true};
}

}  // namespace veltrin
