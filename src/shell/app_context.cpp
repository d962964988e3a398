#include "shell/app_context.h"

#include <algorithm>
#include <charconv>
#include <stdexcept>

#include "shell/embedded_assets.h"
#include "shell/host_script.h"

namespace veltrin {

namespace {

bool is_identifier_char(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// Rejects empty text and leading zeros such as "01". from_chars must use up the whole text and fit
// in uint64_t, so "1a" and values too large for it are refused.
std::optional<uint64_t> numeric(std::string_view text) {
    if (text.empty() || (text.size() > 1 && text[0] == '0'))
        return std::nullopt;
    uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// Dot-separated identifiers; in a pre-release, numeric ones have no leading zero.
bool valid_identifiers(std::string_view text, bool pre_release) {
    if (text.empty())
        return false;
    size_t start = 0;
    while (true) {
        const size_t dot = std::min(text.find('.', start), text.size());
        const std::string_view part = text.substr(start, dot - start);
        if (part.empty())
            return false;
        bool all_digits = true;
        for (char c : part) {
            if (!is_identifier_char(c))
                return false;
            all_digits = all_digits && c >= '0' && c <= '9';
        }
        // For example pre-release "rc.01" is refused, while build metadata "001" is allowed.
        if (pre_release && all_digits && part.size() > 1 && part[0] == '0')
            return false;
        if (dot == text.size())
            return true;
        start = dot + 1;
    }
}

}  // namespace

std::optional<SemanticVersion> parse_semantic_version(std::string_view text) {
    SemanticVersion version;
    // Build metadata is cut off at the first '+' before any hyphen is looked for, so hyphens
    // inside it do not count. For example "0.1.0-rc15" leaves the core "0.1.0" with pre-release
    // "rc15".
    const size_t plus = text.find('+');
    if (plus != std::string_view::npos) {
        version.build = std::string(text.substr(plus + 1));
        if (!valid_identifiers(version.build, false))
            return std::nullopt;
        text = text.substr(0, plus);
    }
    const size_t dash = text.find('-');
    if (dash != std::string_view::npos) {
        version.pre_release = std::string(text.substr(dash + 1));
        if (!valid_identifiers(version.pre_release, true))
            return std::nullopt;
        text = text.substr(0, dash);
    }
    uint64_t* parts[] = {&version.major, &version.minor, &version.patch};
    for (size_t i = 0; i < 3; ++i) {
        const size_t dot = i < 2 ? text.find('.') : text.size();
        if (dot == std::string_view::npos)
            return std::nullopt;
        const auto value = numeric(text.substr(0, dot));
        if (!value)
            return std::nullopt;
        *parts[i] = *value;
        // After patch, dot equals the size, and min keeps substr's start in range.
        text = text.substr(std::min(dot + 1, text.size()));
    }
    return version;
}

AppContext create_app_context(AssetTable assets) {
    const auto version = parse_semantic_version(kLauncherVersion);
    if (!version) {
        throw std::runtime_error("the launcher version " + std::string(kLauncherVersion) +
                                 " is not a semantic version");
    }
    AppContext context;
    context.product_name = std::string(kProductName);
    context.version = std::string(kLauncherVersion);
    context.identifier = "com.veltrin.launcher";
    context.package = PackageInfo{context.product_name, *version,
                                  "Veltrin modern launcher with system tray and window management",
                                  "veltrin-launcher"};
    WindowSettings main;
    main.label = "main";
    main.page = "index.html";
    main.title = context.product_name;
    main.width = 700;
    main.height = 620;
    main.min_width = 620;
    main.min_height = 500;
    main.centred = true;
    main.decorated = false;
    context.windows.push_back(std::move(main));
    context.content_security_policy = std::string(kContentSecurityPolicy);
    context.icons = {"icons/thinking-indicator.png", "icons/thinking-indicator.ico"};
    // The icon is square, kDefaultIconSize on each side.
    context.default_window_icon =
        RgbaImage{kDefaultIconSize, kDefaultIconSize, embedded_default_icon()};
    context.host_script = std::string(host_script());
    context.permissions = launcher_permission_set();
    context.assets = std::move(assets);
    return context;
}

}  // namespace veltrin
