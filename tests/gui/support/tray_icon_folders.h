#pragma once
// Looks at the places where a launcher makes its tray icon's private folder.

#include <filesystem>
#include <string>

namespace veltrin::testing {

// Whether `folder` holds a tray icon folder ("veltrin-tray-..."). Other programs of the session
// may keep folders of their own beside it (dconf, at-spi).
inline bool holds_tray_icon_folder(const std::filesystem::path& folder) {
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().filename().string().starts_with("veltrin-tray-"))
            return true;
    }
    return false;
}

}  // namespace veltrin::testing
