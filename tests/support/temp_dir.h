#pragma once
// The one temporary-folder helper of the tests.

#include <filesystem>
#include <string>

namespace veltrin::test_support {

// A fresh folder under the system's temporary folder, removed with everything in it afterwards.
// `name` may hold characters that are special in regular expressions, to show that paths are
// escaped where they must be.
class TempDir {
  public:
    explicit TempDir(const std::string& name = "veltrin-test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

}  // namespace veltrin::test_support
