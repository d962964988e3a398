/*
 * Test helpers that change process state and undo it on destruction. ScopedEnv records each
 * variable's prior value before setting or unsetting it. TempHome makes a private temporary
 * directory, points HOME at it through its own ScopedEnv and clears XDG_CONFIG_HOME, so
 * configuration lookups land inside it.
 */
#include "setup_config/support/scoped_env.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace veltrin::testing {

ScopedEnv::~ScopedEnv() {
    // Restoring in reverse means a variable changed twice ends with the value recorded first,
    // which is the one it had before any change.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
        if (it->second) {
            ::setenv(it->first.c_str(), it->second->c_str(), 1);
        } else {
            ::unsetenv(it->first.c_str());
        }
    }
}

void ScopedEnv::remember(const std::string& name) {
    const char* old = std::getenv(name.c_str());
    // A null from getenv is kept as nullopt, so the destructor unsets the variable rather than
    // setting it to an empty string.
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
}

void ScopedEnv::set(const std::string& name, const std::string& value) {
    remember(name);
    ::setenv(name.c_str(), value.c_str(), 1);
}

void ScopedEnv::unset(const std::string& name) {
    remember(name);
    ::unsetenv(name.c_str());
}

TempHome::TempHome() {
    std::string pattern = (std::filesystem::temp_directory_path() / "veltrin-home-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
    env_.set("HOME", path_.string());
    env_.unset("XDG_CONFIG_HOME");
}

TempHome::~TempHome() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path TempHome::write(const std::filesystem::path& relative,
                                      const std::string& text) const {
    const std::filesystem::path file = path_ / relative;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out)
        throw std::runtime_error("cannot write " + file.string());
    return file;
}

}  // namespace veltrin::testing
