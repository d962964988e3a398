#pragma once
// What one install put into the voice folder where nothing stood before, so that a failed
// install takes exactly that back: the space comes back, a retry starts clean, and nothing that
// was there before the install goes (a file it replaced keeps the new copy: the old one is gone
// already, and the name was taken before).

#include <filesystem>
#include <utility>
#include <vector>

namespace veltrin {

class NewEntries {
  public:
    // Whether nothing at all stands at `path` (a dangling link is something).
    static bool is_free(const std::filesystem::path& path);

    // A file or link made at a free path.
    void add_file(std::filesystem::path path);
    // A folder made at a free path.
    void add_folder(std::filesystem::path path);

    // Removes them, the newest first, so a folder's contents go before it. A folder that holds
    // anything else stays.
    void remove_all() noexcept;

  private:
    // In the order they were made; true for a folder.
    std::vector<std::pair<std::filesystem::path, bool>> entries_;
};

}  // namespace veltrin
