#pragma once
// The token file beside the agent core's configuration: one entry per signed-in provider,
// encrypted under the machine's key when it has an identity, plain JSON otherwise.

#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/paths.h"
#include "providers/token_cipher.h"
#include "providers/token_entry.h"
#include "providers/token_file_defaults.h"

namespace veltrin {

// A failure to read or write the token file, worded for the page.
class TokenStorageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The entries of the token file's content: plain JSON when it starts with "{", else the
// encrypted form under `key`. Throws TokenStorageError with the cipher's or the reader's text.
TokenEntries decode_token_file(std::string_view text, const std::optional<TokenKey>& key);

class LauncherOAuthStorage {
  public:
    // Derives the key at once from HOSTNAME or `machine_id_file`.
    LauncherOAuthStorage(std::filesystem::path storage_path,
                         const std::filesystem::path& machine_id_file,
                         std::chrono::milliseconds lock_wait = kTokenLockWait);

    // Puts the entry in place of any earlier one of that provider and keeps the others. Stores
    // run one at a time, in this process and across processes (an advisory flock on the lock
    // file ".oauth_tokens.json.lock" beside the file, waited for at most `lock_wait`), and the
    // file is replaced whole or not at all. Throws TokenStorageError, whose text names the lock
    // file when the lock is what failed and the token file when writing it failed; after a
    // failure the file is as it was.
    void set_token(const std::string& provider_id, const LauncherOAuthTokenEntry& entry) const;

    // No file is no entries.
    TokenEntries load() const;
    // Refuses, writing nothing, content that load would refuse for its size.
    void save(const TokenEntries& entries) const;

    const std::filesystem::path& storage_path() const { return storage_path_; }
    bool has_key() const { return encryption_key_.has_value(); }

  private:
    std::filesystem::path storage_path_;
    std::optional<TokenKey> encryption_key_;
    std::chrono::milliseconds lock_wait_;
};

}  // namespace veltrin
