/*
 * Finds the user's home and documents folders. home_dir prefers HOME and falls back to the user
 * database. documents_dir needs a home, then reads the XDG user-dirs file line by line and undoes
 * shell backslash escapes in the quoted value.
 */
#include "common/user_dirs.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace veltrin {

std::optional<std::filesystem::path> home_dir() {
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        return std::filesystem::path(home);
    }
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf may answer -1 when the system sets no fixed bound, and a 16384-byte buffer is used
    // then.
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd entry{};
    passwd* result = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 &&
        result != nullptr && result->pw_dir != nullptr && *result->pw_dir != '\0') {
        return std::filesystem::path(result->pw_dir);
    }
    return std::nullopt;
}

namespace {

std::string_view trim_blanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// The file is written for a shell: a backslash escapes the next character.
std::string shell_unescape(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 1 < s.size()) {
            ++i;
        }
        out.push_back(s[i]);
    }
    return out;
}

}  // namespace

std::optional<std::filesystem::path> documents_dir() {
    const auto home = home_dir();
    if (!home) {
        return std::nullopt;
    }
    std::filesystem::path config_home = *home / ".config";
    // Only an absolute XDG_CONFIG_HOME is used; a relative or empty one keeps the default under
    // home.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') {
        config_home = xdg;
    }
    std::ifstream file(config_home / "user-dirs.dirs", std::ios::binary);
    if (!file) {
        return std::nullopt;
    }
    std::optional<std::filesystem::path> found;
    std::string line;
    // Every line is read, so the last usable XDG_DOCUMENTS_DIR line wins; a value without quotes
    // at both ends is skipped.
    while (std::getline(file, line)) {
        std::string_view view(line);
        const auto equals = view.find('=');
        if (equals == std::string_view::npos)
            continue;
        if (trim_blanks(view.substr(0, equals)) != "XDG_DOCUMENTS_DIR")
            continue;
        std::string_view value = trim_blanks(view.substr(equals + 1));
        if (value.size() < 2 || value.front() != '"' || value.back() != '"')
            continue;
        value = value.substr(1, value.size() - 2);
        // "$HOME/" alone is how the file says that the folder is disabled.
        if (value == "$HOME/")
            continue;
        // E.g. "$HOME/Docs" gives home/Docs; a value that is neither under $HOME/ nor absolute
        // leaves found as it was.
        if (value.starts_with("$HOME/")) {
            found = *home / shell_unescape(value.substr(6));
        } else if (value.starts_with("/")) {
            found = std::filesystem::path(shell_unescape(value));
        }
    }
    return found;
}

}  // namespace veltrin
