#include "platform/tray_icon_folder.h"

#include <fcntl.h>
#include <glib.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>

#include <spdlog/spdlog.h>

#include "common/folder_listing.h"
#include "common/os_error.h"
#include "common/temp_file_sweep.h"
#include "common/text.h"
#include "common/unique_fd.h"
#include "platform/process_table.h"

namespace veltrin {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPrefix = "veltrin-tray-";
// Names read from one listing, whatever else the folder holds.
constexpr size_t kMaxListedNames = 100000;
// A folder holds the icon file; a few more files of the same kind still count as ours.
constexpr size_t kMaxIconFiles = 4;

// The folders this process made and has not removed. Never destroyed: a lost display ends the
// process from any thread, without static destructors, and still needs the list.
struct OwnFolders {
    std::mutex mutex;
    std::vector<std::string> folders;
    bool removed_for_good = false;
    std::atomic<bool> said_fallback = false;
};

OwnFolders& own_folders() {
    static auto* const instance = std::make_unique<OwnFolders>().release();
    return *instance;
}

std::optional<uint64_t> parse_number(std::string_view text) {
    uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// The mkdtemp template of this process's folder. A start time that cannot be read is written as
// 0, which a sweep takes to mean "alive while the pid is".
std::string folder_template() {
    const auto own = read_live_process_stat(::getpid());
    return std::string(kPrefix) + std::to_string(::getpid()) + "-" +
           std::to_string(own ? own->start_time : 0) + "-XXXXXX";
}

// The new folder's path, or the error number of mkdtemp.
std::pair<std::string, int> make_folder_in(const fs::path& base, const std::string& name) {
    std::string pattern = (base / name).string();
    if (::mkdtemp(pattern.data()) == nullptr)
        return {std::string(), errno};
    return {pattern, 0};
}

void say_fallback_once(OwnFolders& own, const std::string& folder, const std::string& why) {
    if (own.said_fallback.exchange(true))
        return;
    spdlog::info("The tray icon goes to {} in the temporary folder: {}", lossy_utf8(folder),
                 lossy_utf8(why));
}

struct MadeFolder {
    std::string folder;  // empty when it could not be made or filled
    std::string error;
};

// Makes a folder in `base` and fills it; one that cannot be filled (a full disk takes the icon
// file, not the folder) is removed with whatever the fill left in it.
MadeFolder make_and_fill(OwnFolders& own, const fs::path& base, const std::string& name,
                         const std::function<void(const std::string& folder)>& fill) {
    const auto [folder, error] = make_folder_in(base, name);
    if (folder.empty())
        return {std::string(), os_error_text(error)};
    own.folders.push_back(folder);
    try {
        fill(folder);
    } catch (const std::exception& failure) {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
        own.folders.pop_back();
        return {std::string(), failure.what()};
    }
    return {folder, std::string()};
}

// Whether the process that made a folder may still use it. A look that failed counts as yes.
bool maker_may_run(const TrayIconFolderMaker& maker) {
    if (maker.start_time == 0)
        return ::kill(maker.pid, 0) == 0 || errno == EPERM;
    return process_runs(maker.pid, maker.start_time).value_or(true);
}

bool old_enough(const struct stat& folder) {
    const auto age = std::chrono::seconds(std::time(nullptr) - folder.st_mtim.tv_sec);
    return age >= kOlderTrayIconFolderAge;
}

// The icon files in the open folder, or none when it holds anything else (a folder, a link,
// another kind of file, more files than a launcher writes): then it is not only ours.
std::optional<std::vector<std::string>> icon_files_in(int folder_fd) {
    const UniqueDir listing = open_listing_at(folder_fd);
    if (!listing)
        return std::nullopt;
    std::vector<std::string> files;
    while (const dirent* entry = ::readdir(listing.get())) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        struct stat info {};
        if (files.size() == kMaxIconFiles || !name.ends_with(".png") ||
            ::fstatat(folder_fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(info.st_mode))
            return std::nullopt;
        files.emplace_back(name);
    }
    return files;
}

// Removes the folder `name` of `base_fd` when it is an abandoned tray icon folder of this user.
bool remove_if_abandoned(int base_fd, const std::string& name, const TrayIconFolderName& parsed,
                         std::string_view launcher_name, std::optional<bool>& launcher_runs) {
    // Opened without following a link: a link named like a folder of ours is not one.
    const UniqueFd folder(
        ::openat(base_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (!folder || ::fstat(folder.get(), &info) != 0 || !S_ISDIR(info.st_mode) ||
        info.st_uid != ::geteuid())
        return false;
    if (parsed.maker) {
        if (maker_may_run(*parsed.maker))
            return false;
    } else {
        if (!old_enough(info))
            return false;
        // Looked up once for the whole sweep, and only when a folder of the older kind needs it.
        if (!launcher_runs)
            launcher_runs = another_process_named(launcher_name).value_or(true);
        if (*launcher_runs)
            return false;
    }
    const auto files = icon_files_in(folder.get());
    if (!files)
        return false;
    for (const std::string& file : *files)
        ::unlinkat(folder.get(), file.c_str(), 0);
    // The name must still be the folder that was looked at.
    struct stat now {};
    if (::fstatat(base_fd, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
        now.st_dev != info.st_dev || now.st_ino != info.st_ino)
        return false;
    return ::unlinkat(base_fd, name.c_str(), AT_REMOVEDIR) == 0;
}

// The places a folder is made in, in order; the runtime folder first when it is named.
std::vector<fs::path> folder_bases() {
    std::vector<fs::path> bases;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        runtime != nullptr && *runtime != '\0')
        bases.emplace_back(runtime);
    bases.emplace_back(g_get_tmp_dir());
    return bases;
}

}  // namespace

std::optional<TrayIconFolderName> parse_tray_icon_folder_name(std::string_view name) {
    if (!name.starts_with(kPrefix))
        return std::nullopt;
    const std::string_view rest = name.substr(kPrefix.size());
    if (is_random_part(rest))
        return TrayIconFolderName{std::nullopt};
    // "<pid>-<start time>-XXXXXX"
    const size_t first = rest.find('-');
    const size_t second = first == std::string_view::npos ? first : rest.find('-', first + 1);
    if (second == std::string_view::npos || !is_random_part(rest.substr(second + 1)))
        return std::nullopt;
    const auto pid = parse_number(rest.substr(0, first));
    const auto start_time = parse_number(rest.substr(first + 1, second - first - 1));
    if (!pid || !start_time || *pid == 0 || *pid > static_cast<uint64_t>(INT32_MAX))
        return std::nullopt;
    return TrayIconFolderName{TrayIconFolderMaker{static_cast<pid_t>(*pid), *start_time}};
}

std::string make_tray_icon_folder(const std::function<void(const std::string& folder)>& fill) {
    OwnFolders& own = own_folders();
    // Held while the folder is filled too, so that removing the folders for good finds it whole.
    std::lock_guard guard(own.mutex);
    if (own.removed_for_good)
        throw std::runtime_error("the tray icon's folder is not made while the launcher ends");
    const std::string name = folder_template();
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string why_not_runtime = "XDG_RUNTIME_DIR is not set";
    if (runtime != nullptr && *runtime != '\0') {
        const MadeFolder made = make_and_fill(own, runtime, name, fill);
        if (!made.folder.empty())
            return made.folder;
        why_not_runtime =
            "the runtime folder " + std::string(runtime) + " cannot hold it: " + made.error;
    }
    const fs::path temporary = g_get_tmp_dir();
    const MadeFolder made = make_and_fill(own, temporary, name, fill);
    if (made.folder.empty())
        throw TrayIconUnwritable("no folder can hold the tray icon: " + why_not_runtime +
                                 "; the temporary folder " + temporary.string() +
                                 " cannot hold it: " + made.error);
    say_fallback_once(own, made.folder, why_not_runtime);
    return made.folder;
}

void remove_tray_icon_folders_for_good() {
    OwnFolders& own = own_folders();
    std::lock_guard guard(own.mutex);
    own.removed_for_good = true;
    for (const std::string& folder : own.folders) {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
    own.folders.clear();
}

size_t remove_stale_tray_icon_folders_in(const fs::path& base, std::string_view launcher_name) {
    // Where the process table cannot be read (no /proc), every maker would look gone.
    if (!read_live_process_stat(::getpid()))
        return 0;
    const UniqueFd base_fd(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!base_fd)
        return 0;
    std::vector<std::pair<std::string, TrayIconFolderName>> candidates;
    {
        const UniqueDir listing = open_listing_at(base_fd.get());
        if (!listing)
            return 0;
        size_t listed = 0;
        while (candidates.size() < kMaxLookedAtTrayIconFolders && listed++ < kMaxListedNames) {
            const dirent* entry = ::readdir(listing.get());
            if (entry == nullptr)
                break;
            if (auto parsed = parse_tray_icon_folder_name(entry->d_name))
                candidates.emplace_back(entry->d_name, *parsed);
        }
    }
    std::optional<bool> launcher_runs;
    size_t removed = 0;
    for (const auto& [name, parsed] : candidates) {
        if (remove_if_abandoned(base_fd.get(), name, parsed, launcher_name, launcher_runs))
            ++removed;
    }
    return removed;
}

void remove_stale_tray_icon_folders() {
    const auto launcher_name = read_process_name(::getpid());
    if (!launcher_name)
        return;
    size_t removed = 0;
    for (const fs::path& base : folder_bases())
        removed += remove_stale_tray_icon_folders_in(base, *launcher_name);
    if (removed > 0)
        spdlog::info("Removed {} tray icon folder{} that launchers no longer running left behind",
                     removed, removed == 1 ? "" : "s");
}

}  // namespace veltrin
