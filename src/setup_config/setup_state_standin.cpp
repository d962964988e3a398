// Temporary verdict so the agent core control can be built and tested on its own: setup counts as
// needed while the configuration file is missing or names no [agent] workspace. It is replaced by
// the configuration subsystem's real verdict.

#include <toml++/toml.h>

#include "common/text.h"
#include "core_control/app_state.h"
#include "core_control/path_parts.h"
#include "setup_config/setup_state.h"

namespace veltrin {

bool setup_needed(const std::filesystem::path& config_path) {
    if (!path_exists(config_path))
        return true;
    try {
        const toml::table config = toml::parse_file(config_path.string());
        const auto workspace = config["agent"]["workspace"].value<std::string>();
        return !workspace || is_blank(*workspace);
    } catch (const std::exception&) {
        return true;
    }
}

SetupState compute_setup_state(const AppState& state) {
    SetupState verdict;
    verdict.needs_setup = setup_needed(state.config_path);
    verdict.has_config = path_exists(state.config_path);
    verdict.config_path = path_to_text(state.config_path);
    verdict.veltrin_found = path_exists(state.veltrin_path);
    return verdict;
}

}  // namespace veltrin
