/*
 * Implements both halves of the device-code sign-in from the provider's preset and endpoints. The
 * start asks for a device code and a user code. Each poll asks the token endpoint once and stores
 * a token when one comes back. Both requests send a form through post_for_json, which turns any
 * send, read or JSON failure into SigninError with a prefix the caller chooses. Unlike the browser
 * sign-in, the client identifier comes only from the preset.
 */
#include "providers/device_code_signin.h"

#include <optional>

#include "common/json_record.h"
#include "common/percent_encoding.h"
#include "common/text.h"
#include "platform/http_client.h"
#include "providers/granted_token.h"
#include "providers/provider_type.h"
#include "providers/signin_error.h"
#include "setup_config/provider_presets.h"

namespace veltrin {

namespace {

// The device-code endpoint's reply. Its three codes are required, and a missing interval reads as
// 0.
struct DeviceCodeResponse {
    std::string device_code;
    std::string user_code;
    std::string verification_uri;
    uint64_t interval = 0;

    static DeviceCodeResponse from_json(const json::Value& value) {
        DeviceCodeResponse response;
        json::read_record(value, "DeviceCodeResponse",
                          {
                              json::required("device_code", response.device_code),
                              json::required("user_code", response.user_code),
                              json::required("verification_uri", response.verification_uri),
                              json::optional("interval", response.interval),
                          });
        return response;
    }
};

// Every field is optional, because a poll answers either with an access token or with an error
// code and an optional description.
struct PollResponse {
    std::string access_token;
    std::string error;
    std::string error_description;

    static PollResponse from_json(const json::Value& value) {
        PollResponse response;
        json::read_record(value, "PollResponse",
                          {
                              json::optional("access_token", response.access_token),
                              json::optional("error", response.error),
                              json::optional("error_description", response.error_description),
                          });
        return response;
    }
};

// Seconds between polls when the server sends no interval or sends 0.
constexpr uint64_t kDefaultInterval = 5;

// Scopes are separated by single spaces. A preset without scopes sends an empty scope value.
std::string join_scopes(const std::vector<std::string>& scopes) {
    std::string out;
    for (const std::string& scope : scopes) {
        if (!out.empty())
            out.push_back(' ');
        out += scope;
    }
    return out;
}

// POSTs the form and reads the JSON answer whatever its status. A failure before an answer
// takes `send_failure` as prefix, a body that cannot be read or decoded `read_failure`.
template <typename Reply>
Reply post_for_json(const std::string& url, const FormPairs& fields,
                    std::chrono::milliseconds timeout, const std::string& send_failure,
                    const std::string& read_failure) {
    HttpResponse response;
    try {
        HttpClientOptions options;
        options.timeout = timeout;
        HttpClient client(options);
        response =
            client.fetch(HttpRequest::post_form(url, fields).header("Accept", "application/json"));
    } catch (const HttpClientError& e) {
        throw SigninError(send_failure + e.what());
    }
    if (!response.answered())
        throw SigninError(send_failure + response.error);
    // Only the outcome is checked, not the status: the token endpoint answers unfinished polls
    // with an error status and a JSON body whose error field must still be read.
    if (response.outcome != HttpOutcome::complete)
        throw SigninError(read_failure + response.error);
    try {
        return json::read_text<Reply>(response.body);
    } catch (const json::Error& e) {
        throw SigninError(read_failure + e.what());
    }
}

}  // namespace

DeviceCodePollResult device_code_pending() {
    return DeviceCodePollResult{"pending", "Waiting for authorization..."};
}

DeviceCodeStartResult start_device_code_oauth(std::string_view provider_type,
                                              const SigninEndpoints& endpoints) {
    const std::string provider_id = normalize_provider_type(provider_type);
    const std::optional<ProviderPreset> preset = provider_preset(provider_id);
    if (!preset)
        throw SigninError("Unsupported provider");
    const ProviderEndpoints urls = endpoints.of(provider_id);
    if (!urls.device_code_url)
        throw SigninError(preset->name + " does not support device code sign-in");
    // Checked after the endpoint, so a provider without device-code support reports that rather
    // than a missing client identifier.
    if (!preset->oauth_client_id || is_blank(*preset->oauth_client_id))
        throw SigninError("No OAuth client ID configured for " + preset->name);
    const auto reply = post_for_json<DeviceCodeResponse>(
        *urls.device_code_url,
        {{"client_id", *preset->oauth_client_id}, {"scope", join_scopes(preset->oauth_scopes)}},
        endpoints.request_timeout,
        "Failed to start device code flow: ", "Invalid device code response: ");
    // An interval of 0, whether sent or missing, becomes 5, so the start result then asks for a
    // poll every 5 seconds.
    return DeviceCodeStartResult{reply.user_code, reply.verification_uri, reply.device_code,
                                 reply.interval == 0 ? kDefaultInterval : reply.interval};
}

DeviceCodePollResult poll_device_code_oauth(std::string_view provider_type,
                                            std::string_view device_code,
                                            const std::filesystem::path& config_path,
                                            const SigninEndpoints& endpoints) {
    // Every poll repeats the preset and endpoint checks, since each poll is a separate call that
    // may name any provider.
    const std::string provider_id = normalize_provider_type(provider_type);
    const std::optional<ProviderPreset> preset = provider_preset(provider_id);
    if (!preset)
        throw SigninError("Unsupported provider");
    if (!preset->oauth_client_id || is_blank(*preset->oauth_client_id))
        throw SigninError("No OAuth client ID for " + preset->name);
    const ProviderEndpoints urls = endpoints.of(provider_id);
    if (!urls.token_url)
        throw SigninError("No token URL for device code flow for " + preset->name);
    const auto reply = post_for_json<PollResponse>(
        *urls.token_url,
        {{"client_id", *preset->oauth_client_id},
         {"device_code", std::string(device_code)},
         {"grant_type", "urn:ietf:params:oauth:grant-type:device_code"}},
        endpoints.request_timeout, "Poll request failed: ", "Invalid poll response: ");

    // The stored entry holds only the token and the preset's scopes, because nothing else is read
    // from this reply.
    if (!reply.access_token.empty()) {
        LauncherOAuthTokenEntry entry;
        entry.access_token = reply.access_token;
        entry.scopes = preset->oauth_scopes;
        store_granted_token(provider_id, entry, config_path, endpoints);
        return DeviceCodePollResult{"success", "Signed in successfully."};
    }
    // Both codes mean the user has not finished yet, so both give the same pending answer and the
    // page keeps polling.
    if (reply.error == "authorization_pending" || reply.error == "slow_down")
        return device_code_pending();
    // The server's words reach the page, but only as much of them as any quoted reply body.
    return DeviceCodePollResult{
        "error",
        cut_for_quoting(reply.error_description.empty() ? reply.error : reply.error_description)};
}

}  // namespace veltrin
