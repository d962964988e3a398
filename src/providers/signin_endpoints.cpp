/*
 * Builds the sign-in endpoint table from the built-in provider presets and answers lookups by
 * provider id, with empty endpoints for an id that is not in the table.
 */
#include "providers/signin_endpoints.h"

#include "setup_config/provider_presets.h"

namespace veltrin {

ProviderEndpoints SigninEndpoints::of(std::string_view provider_id) const {
    const auto found = providers.find(provider_id);
    return found == providers.end() ? ProviderEndpoints{} : found->second;
}

SigninEndpoints builtin_signin_endpoints() {
    SigninEndpoints endpoints;
    for (const ProviderPreset& preset : provider_presets()) {
        // A preset with none of the three URLs gets no entry, so of() returns all three empty for
        // it.
        if (preset.oauth_authorization_url || preset.oauth_token_url ||
            preset.oauth_device_code_url) {
            endpoints.providers[preset.id] =
                ProviderEndpoints{preset.oauth_authorization_url, preset.oauth_token_url,
                                  preset.oauth_device_code_url};
        }
    }
    return endpoints;
}

}  // namespace veltrin
