// veltrin-token-writer: stores token entries through the launcher's own token store, so that a
// test can run several at once against one token file, as several launchers or tools would.
//
//   veltrin-token-writer PREFIX COUNT
//       stores the entry "access-N" for the provider "PREFIX-N", N = 1 .. COUNT, one store at a
//       time, in the token file beside ~/.veltrin/config.toml
//
// Exits 0 when every store succeeded; otherwise prints the failure to standard error, exit 1.
// A test tool; not installed.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/paths.h"
#include "providers/token_storage.h"

int main(int argc, char** argv) {
    char* end = nullptr;
    const unsigned long count = argc == 3 ? std::strtoul(argv[2], &end, 10) : 0;
    if (argc != 3 || end == argv[2] || *end != '\0') {
        std::fprintf(stderr, "usage: veltrin-token-writer PREFIX COUNT\n");
        return 2;
    }
    const std::string prefix = argv[1];
    // A new storage object per store, as each sign-in makes its own.
    for (unsigned long n = 1; n <= count; ++n) {
        const veltrin::LauncherOAuthStorage storage(
            veltrin::oauth_storage_path(veltrin::get_config_path()), veltrin::kMachineIdFile);
        veltrin::LauncherOAuthTokenEntry entry;
        entry.access_token = "access-" + std::to_string(n);
        try {
            storage.set_token(prefix + "-" + std::to_string(n), entry);
        } catch (const veltrin::TokenStorageError& e) {
            std::fprintf(stderr, "store %lu failed: %s\n", n, e.what());
            return 1;
        }
    }
    return 0;
}
