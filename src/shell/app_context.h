#pragma once
// The fixed description of the launcher that the web-view host needs before it can run anything:
// identity, the one window, the page's content security policy, icons, the injected host script,
// the permission set and the page's asset table. Everything is settled at build time.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/asset_table.h"
#include "shell/permissions.h"

namespace veltrin {

struct SemanticVersion {
    uint64_t major = 0;
    uint64_t minor = 0;
    uint64_t patch = 0;
    std::string pre_release;
    std::string build;
};

// Semantic Versioning 2.0.0; none for any other text.
std::optional<SemanticVersion> parse_semantic_version(std::string_view text);

struct PackageInfo {
    std::string name;
    SemanticVersion version;
    std::string description;
    std::string package_name;
};

// Sizes in logical pixels. Settings not listed keep the host's defaults.
struct WindowSettings {
    std::string label;
    std::string page;  // a path inside the asset table
    std::string title;
    int width = 0;
    int height = 0;
    int min_width = 0;
    int min_height = 0;
    bool centred = false;
    bool decorated = true;
    bool resizable = true;
    bool visible = true;
    bool focused = true;
};

// Raw pixels, 4 bytes a pixel in the order red, green, blue, alpha, not premultiplied.
struct RgbaImage {
    int width = 0;
    int height = 0;
    std::span<const unsigned char> rgba;
};

struct AppContext {
    std::string product_name;
    std::string version;
    std::string
        identifier;  // not handed to the toolkit: it would make the launcher single-instance
    PackageInfo package;
    std::vector<WindowSettings> windows;
    std::string content_security_policy;
    std::vector<std::string> icons;
    RgbaImage default_window_icon;
    std::string host_script;
    PermissionSet permissions;
    AssetTable assets;
};

inline constexpr std::string_view kProductName = "Veltrin Launcher";
inline constexpr std::string_view kLauncherVersion = "0.1.0-rc15";
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self' http://localhost:*; script-src 'self' 'unsafe-inline'; "
    "style-src 'self' 'unsafe-inline'; img-src 'self' data:";

// Builds the context around the asset table; the default window icon is the one decoded at build
// time. Throws when the built-in version text is not a semantic version.
AppContext create_app_context(AssetTable assets);

}  // namespace veltrin
