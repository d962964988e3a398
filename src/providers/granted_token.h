#pragma once
// Keeping a token the provider has granted: the last step of both sign-ins.

#include <filesystem>
#include <string>

#include "providers/signin_endpoints.h"
#include "providers/token_entry.h"

namespace veltrin {

// Stores `entry` for the provider in the token file beside `config_path`. The provider has
// already granted the token, and it is held nowhere else: a failure throws SigninError saying
// that the sign-in must be repeated, followed by the storage's own reason.
void store_granted_token(const std::string& provider_id, const LauncherOAuthTokenEntry& entry,
                         const std::filesystem::path& config_path,
                         const SigninEndpoints& endpoints);

}  // namespace veltrin
