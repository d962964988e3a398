#pragma once
// Test helpers: environment variables and a temporary HOME that are put back afterwards.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace veltrin::test_support {

// Sets or unsets variables for one test and restores their earlier values on destruction.
class ScopedEnv {
  public:
    ScopedEnv() = default;
    // One variable set for the life of the object.
    ScopedEnv(const std::string& name, const std::string& value) { set(name, value); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    ~ScopedEnv();

    void set(const std::string& name, const std::string& value);
    void unset(const std::string& name);

  private:
    void remember(const std::string& name);
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A fresh folder used as HOME, with no user-dirs settings and XDG_CONFIG_HOME unset; removed
// with everything in it at the end.
class TempHome {
  public:
    TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const std::filesystem::path& path() const { return path_; }
    ScopedEnv& env() { return env_; }

    // Writes `text` to a file below HOME, creating its folders.
    std::filesystem::path write(const std::filesystem::path& relative,
                                const std::string& text) const;

  private:
    TempDir folder_;
    std::filesystem::path path_;
    ScopedEnv env_;
};

}  // namespace veltrin::test_support
