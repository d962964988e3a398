/*
 * Makes a uniquely named folder with mkdtemp and notes whether HOME was set at all; write adds
 * files, subfolders included, inside that folder.
 */
#pragma once
// A temporary folder set as HOME for one test; the old HOME comes back afterwards.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace veltrin {

class TempHome {
public:
    TempHome() {
        std::string pattern = (std::filesystem::temp_directory_path() / "veltrin-home-XXXXXX").string();
        path_ = mkdtemp(pattern.data());
        // With HOME unset, old_ stays empty, and the destructor then unsets HOME instead of
        // setting it to an empty value.
        if (const char* old = std::getenv("HOME")) old_ = old;
        setenv("HOME", path_.c_str(), 1);
    }
    ~TempHome() {
        if (old_) {
            setenv("HOME", old_->c_str(), 1);
        } else {
            unsetenv("HOME");
        }
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const std::filesystem::path& path() const { return path_; }

    void write(const std::filesystem::path& relative, const std::string& text) const {
        const auto file = path_ / relative;
        // Parents are made first so a path such as .veltrin/config.toml works in the fresh folder;
        // trunc replaces any earlier content.
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    }

private:
    std::filesystem::path path_;
    std::optional<std::string> old_;
};

}  // namespace veltrin
