/*
 * Writes a freshly granted token to the token file beside the configuration, turning storage
 * failures into the sign-in's own error type.
 */
#include "providers/granted_token.h"

#include "providers/signin_error.h"
#include "providers/token_storage.h"

namespace veltrin {

void store_granted_token(const std::string& provider_id, const LauncherOAuthTokenEntry& entry,
                         const std::filesystem::path& config_path,
                         const SigninEndpoints& endpoints) {
    // The storage is opened on each call, with the machine-identifier file and the lock wait taken
    // from the endpoints.
    const LauncherOAuthStorage storage(oauth_storage_path(config_path), endpoints.machine_id_file,
                                       endpoints.token_lock_wait);
    try {
        storage.set_token(provider_id, entry);
    } catch (const TokenStorageError& e) {
        throw SigninError(std::string("The sign-in worked but its token could not be stored, so "
                                      "the sign-in must be repeated: ") +
                          e.what());
    }
}

}  // namespace veltrin
