#include "providers/token_storage.h"

#include <sys/stat.h>

#include <cerrno>
#include <mutex>

#include "common/atomic_file.h"
#include "common/file_lock.h"
#include "common/file_system.h"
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

// The system's words alone ("Permission denied (os error 13)") leave the user to guess which file.
TokenStorageError write_error(const std::filesystem::path& path, const std::string& reason) {
    return TokenStorageError("Could not write the token file " + path_to_text(path) + ": " +
                             reason);
}

void create_token_folder(const std::filesystem::path& path) {
    const std::filesystem::path folder = path.parent_path();
    if (folder.empty())
        return;
    const int error = create_folder_with_parents(folder);
    // A file standing where the folder goes reads as a path that is not a folder.
    if (error != 0)
        throw write_error(path, os_error_text(error == EEXIST ? ENOTDIR : error));
}

// The lock lies beside the file that is replaced: the target of a linked token file, so that
// every path to one file takes one lock. The lock's own text names the lock file.
FileLock lock_token_file(const std::filesystem::path& path, std::chrono::milliseconds wait) {
    try {
        return FileLock(lock_file_for(resolve_links(path)), wait);
    } catch (const OsError& e) {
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
                                           const std::filesystem::path& machine_id_file,
                                           std::chrono::milliseconds lock_wait)
    : storage_path_(std::move(storage_path)),
      encryption_key_(derive_key(machine_id_file)),
      lock_wait_(lock_wait) {}

TokenEntries LauncherOAuthStorage::load() const {
    struct stat info {};
    if (::stat(storage_path_.c_str(), &info) != 0)
        return {};
    return decode_token_file(read_token_file(storage_path_), encryption_key_);
}

void LauncherOAuthStorage::save(const TokenEntries& entries) const {
    create_token_folder(storage_path_);
    const std::string plain = print_token_document(entries);
    std::string content;
    try {
        content = encryption_key_ ? encrypt_token_document(plain, encryption_key_) : plain;
    } catch (const std::runtime_error& e) {
        throw TokenStorageError(e.what());
    }
    // What is written must read back: load refuses a file past the same bound.
    if (content.size() > kTokenFileMaxBytes)
        throw TokenStorageError("The token file would be larger than " +
                                std::to_string(kTokenFileMaxBytes) +
                                " bytes, so the token was not stored");
    try {
        write_file_atomically(storage_path_, content, 0600);
    } catch (const OsError& e) {
        // A linked token file is written where the link leads, which is where it failed.
        throw write_error(resolve_links(storage_path_), e.what());
    }
}

void LauncherOAuthStorage::set_token(const std::string& provider_id,
                                     const LauncherOAuthTokenEntry& entry) const {
    // The mutex orders this process's workers; the lock file orders them against other
    // launchers, tools and the agent core changing the same file.
    std::lock_guard guard(token_file_mutex());
    create_token_folder(storage_path_);
    const FileLock lock = lock_token_file(storage_path_, lock_wait_);
    TokenEntries entries = load();
    entries.insert_or_assign(provider_id, entry);
    save(entries);
}

}  // namespace veltrin
