#include "providers/token_storage.h"

#include <sys/stat.h>

#include <cerrno>
#include <mutex>
#include <system_error>

#include "common/atomic_file.h"
#include "common/json_value.h"
#include "common/os_error.h"
#include "common/read_file.h"
#include "common/text.h"

namespace veltrin {

namespace {

// Tokens are a few kilobytes; anything much larger is not a token file.
constexpr uint64_t kTokenFileMaxBytes = 1024 * 1024;

// Sign-ins and polls finish on worker threads at any moment; each store reads, changes and
// rewrites the whole file, so two at once would lose one entry.
std::mutex& token_file_mutex() {
    static std::mutex mutex;
    return mutex;
}

bool starts_with_brace(std::string_view text) {
    // Leading Unicode white space is skipped; trimming both ends shows the first character.
    const std::string trimmed = trim(text);
    return !trimmed.empty() && trimmed.front() == '{';
}

// The token file's bytes. A file that is not regular or is over the cap gets a sentence that
// names it; the system's description covers the rest.
std::string read_token_file(const std::filesystem::path& path) {
    try {
        return read_whole_file(path, kTokenFileMaxBytes);
    } catch (const OsError& e) {
        if (e.code() == EINVAL)
            throw TokenStorageError("Not a regular file: " + path_to_text(path));
        if (e.code() == EFBIG)
            throw TokenStorageError("File is larger than " + std::to_string(kTokenFileMaxBytes) +
                                    " bytes: " + path_to_text(path));
        throw TokenStorageError(e.what());
    }
}

}  // namespace

TokenEntries decode_token_file(std::string_view text, const std::optional<TokenKey>& key) {
    if (!is_valid_utf8(text))
        throw TokenStorageError("The token file is not valid UTF-8");
    try {
        if (starts_with_brace(text))
            return parse_token_document(text);
        return parse_token_document(decrypt_token_document(text, key));
    } catch (const std::runtime_error& e) {
        // The cipher's or the JSON reader's description.
        throw TokenStorageError(e.what());
    }
}

LauncherOAuthStorage::LauncherOAuthStorage(std::filesystem::path storage_path,
                                           const std::filesystem::path& machine_id_file)
    : storage_path_(std::move(storage_path)), encryption_key_(derive_key(machine_id_file)) {}

TokenEntries LauncherOAuthStorage::load() const {
    struct stat info {};
    if (::stat(storage_path_.c_str(), &info) != 0)
        return {};
    return decode_token_file(read_token_file(storage_path_), encryption_key_);
}

void LauncherOAuthStorage::save(const TokenEntries& entries) const {
    const std::filesystem::path folder = storage_path_.parent_path();
    if (!folder.empty()) {
        std::error_code error;
        std::filesystem::create_directories(folder, error);
        if (error)
            throw TokenStorageError(os_error_text(error.value()));
    }
    const std::string plain = print_token_document(entries);
    try {
        const std::string content =
            encryption_key_ ? encrypt_token_document(plain, encryption_key_) : plain;
        write_file_atomically(storage_path_, content, 0600);
    } catch (const std::runtime_error& e) {
        // The cipher's or the system's description.
        throw TokenStorageError(e.what());
    }
}

void LauncherOAuthStorage::set_token(const std::string& provider_id,
                                     const LauncherOAuthTokenEntry& entry) const {
    std::lock_guard guard(token_file_mutex());
    TokenEntries entries = load();
    entries.insert_or_assign(provider_id, entry);
    save(entries);
}

}  // namespace veltrin
