/*
 * ScopedEnv saves each variable's prior value before changing it and restores all of them on
 * destruction. TempHome uses one to point HOME at a fresh temporary folder and unset
 * XDG_CONFIG_HOME.
 */
#include "support/scoped_env.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace veltrin::test_support {

ScopedEnv::~ScopedEnv() {
    // Restoring runs in reverse, so a name changed twice ends at its first saved value. With A
    // unset, then set to 1 and then to 2, A is reset to "1" and then unset.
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
    // A null getenv is saved as nullopt, so the destructor unsets the variable instead of setting
    // it empty.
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

// folder_ is built before path_ copies its path. env_ is destroyed before folder_, so HOME is put
// back before the folder is removed.
TempHome::TempHome() : folder_("veltrin-home"), path_(folder_.path()) {
    env_.set("HOME", path_.string());
    env_.unset("XDG_CONFIG_HOME");
}

std::filesystem::path TempHome::write(const std::filesystem::path& relative,
                                      const std::string& text) const {
    const std::filesystem::path file = path_ / relative;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
    // Checked after the write, so a failure to open or to write both throw.
    if (!out)
        throw std::runtime_error("cannot write " + file.string());
    return file;
}

}  // namespace veltrin::test_support
