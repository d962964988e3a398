#pragma once
// Browser sign-in: the authorization code grant with PKCE, the browser coming back to a one-shot
// listener on 127.0.0.1, and the tokens kept in the token file.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "providers/callback_port_claim.h"
#include "providers/provider_catalog.h"
#include "providers/signin_endpoints.h"
#include "providers/signin_payloads.h"
#include "providers/token_response.h"
#include "setup_config/provider_presets.h"

namespace veltrin {

// The variable's value, else the preset's identifier, else the older `provider` table's in the
// configuration file (trimmed); the first that is not blank. None when all are blank.
std::optional<std::string> resolve_oauth_client_id(const ProviderPreset& preset,
                                                   std::string_view provider_id,
                                                   const std::filesystem::path& config_path);

// "http://localhost:<port>/auth/callback"
std::string oauth_redirect_uri(uint16_t port);

struct AuthorizationRequest {
    std::string client_id;
    std::string redirect_uri;
    std::string scope;
    std::string state;
    std::string challenge;
};

// The authorisation endpoint with the request's pairs appended to its query (three more for
// openai). Throws UrlError when the endpoint is not a URL.
std::string authorization_url(std::string_view endpoint, std::string_view provider_id,
                              const AuthorizationRequest& request);

// POSTs the code to the token endpoint and reads the answer. Throws SigninError.
LauncherTokenResponse exchange_setup_oauth_code(const std::string& token_url,
                                                const std::string& client_id,
                                                const std::string& code,
                                                const std::string& redirect_uri,
                                                const std::string& verifier,
                                                std::chrono::milliseconds timeout);

// The whole sign-in; answers only once the tokens are stored. A sign-in of the same `waits`
// that still waits for its browser ends with "OAuth callback timed out" and gives up the port to
// this one. Throws SigninError.
SetupOAuthStartResult start_setup_oauth(std::string_view provider_type,
                                        const std::filesystem::path& config_path,
                                        const SigninEndpoints& endpoints,
                                        BrowserSigninWaits& waits);

}  // namespace veltrin
