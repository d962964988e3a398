/*
 * Recognises and removes temporary files left behind by interrupted replacements.
 * temp_file_template makes the name a writer uses, and parse_temp_file_name takes such a name
 * apart into its writer pid, if there is one. is_stray_temp_entry judges a single entry by that
 * pid and by its change time. remove_stray_temp_files_of walks the folder and applies both checks
 * to each entry.
 */
#include "common/temp_file_sweep.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <ctime>
#include <memory>

#include "common/folder_listing.h"

namespace veltrin {

namespace {

constexpr std::string_view kMarker = ".tmp-";

bool process_running(pid_t pid) {
    // EPERM: it exists, under another user.
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

bool is_stale(const struct stat& info) {
    // A change time in the future gives a negative age, so such a file never counts as stale.
    const auto age = std::chrono::seconds(std::time(nullptr) - info.st_mtim.tv_sec);
    return age >= kStaleTempFileAge;
}

}  // namespace

bool is_random_part(std::string_view text) {
    constexpr size_t kRandomPart = 6;
    if (text.size() != kRandomPart)
        return false;
    for (char c : text) {
        const bool alphanumeric =
            (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!alphanumeric)
            return false;
    }
    return true;
}

std::string temp_file_template(const std::filesystem::path& target) {
    // Example: for "notes.txt" in process 1234 this gives ".notes.txt.tmp-1234-XXXXXX".
    return "." + target.filename().string() + std::string(kMarker) + std::to_string(::getpid()) +
           "-XXXXXX";
}

std::optional<TempFileName> parse_temp_file_name(std::string_view name,
                                                 std::string_view target_name) {
    // The name must be built from the whole target name: ".notes.txt.tmp-1-abcdef" is not a
    // temporary file of "txt", and a target name holding ".tmp-" itself stays unambiguous.
    if (target_name.empty() || !name.starts_with('.') || !name.substr(1).starts_with(target_name) ||
        !name.substr(1 + target_name.size()).starts_with(kMarker))
        return std::nullopt;
    const std::string_view tail = name.substr(1 + target_name.size() + kMarker.size());
    // A tail that is just six letters or digits is a name with no pid.
    if (is_random_part(tail))
        return TempFileName{std::nullopt};
    const size_t dash = tail.find('-');
    // Example: the tail "1234-abcdef" splits at its first dash into pid 1234 and the random part
    // "abcdef".
    if (dash == std::string_view::npos || dash == 0 || !is_random_part(tail.substr(dash + 1)))
        return std::nullopt;
    const std::string_view digits = tail.substr(0, dash);
    pid_t pid = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
    // A sign, trailing characters or pid 0 are all refused.
    if (error != std::errc() || end != digits.data() + digits.size() || pid <= 0)
        return std::nullopt;
    return TempFileName{pid};
}

std::optional<TempFileName> parse_temp_file_name(std::string_view name) {
    // Neither the pid nor the random part can hold the marker, so the last one is it.
    const size_t marker = name.rfind(kMarker);
    // A marker before position 2 leaves no room for a target name of at least one character after
    // the leading dot.
    if (marker == std::string_view::npos || marker < 2)
        return std::nullopt;
    return parse_temp_file_name(name, name.substr(1, marker - 1));
}

bool is_stray_temp_entry(const TempFileName& temp, const struct stat& info) {
    const bool writer_gone =
        temp.writer && *temp.writer != ::getpid() && !process_running(*temp.writer);
    return writer_gone || is_stale(info);
}

void remove_stray_temp_files_of(const std::filesystem::path& target) {
    const std::string target_name = target.filename().string();
    std::filesystem::path folder = target.parent_path();
    if (folder.empty())
        folder = ".";
    const UniqueDir dir(::opendir(folder.c_str()));
    if (!dir)
        return;
    const int dir_fd = ::dirfd(dir.get());
    while (const dirent* entry = ::readdir(dir.get())) {
        const auto temp = parse_temp_file_name(entry->d_name, target_name);
        if (!temp)
            continue;
        struct stat info {};
        // AT_SYMLINK_NOFOLLOW makes a symbolic link report itself as a link, so links and other
        // non-regular entries are skipped.
        if (::fstatat(dir_fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(info.st_mode))
            continue;
        if (is_stray_temp_entry(*temp, info))
            ::unlinkat(dir_fd, entry->d_name, 0);
    }
}

}  // namespace veltrin
