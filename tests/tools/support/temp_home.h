#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace veltrin::tools_test {

// A fresh folder set as HOME for the life of the object; the previous HOME comes back after.
class TempHome {
  public:
    TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;
    ~TempHome();

    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
    std::optional<std::string> previous_home_;
};

void write_file(const std::filesystem::path& path, const std::string& content,
                std::filesystem::perms mode = std::filesystem::perms(0644));
std::string read_file(const std::filesystem::path& path);

}  // namespace veltrin::tools_test
