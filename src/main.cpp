// The launcher's entry point.

#include <unistd.h>

#include <cstdio>

#include "common/logging.h"
#include "common/text.h"
#include "core_control/app_state.h"
#include "core_control/paths.h"
#include "core_control/pending_update.h"

int main() {
    if (!veltrin::logging::install()) {
        std::fprintf(stderr, "Unable to install global subscriber\n");
        _exit(101);
    }
    veltrin::apply_pending_update_if_any();
    const auto exe = veltrin::current_exe_path();
    const std::filesystem::path veltrin_path = exe ? exe->parent_path() / "veltrin" : "veltrin";
    const std::filesystem::path config_path = veltrin::get_config_path();
    spdlog::info("Veltrin Launcher starting");
    spdlog::info("Veltrin path: {}", veltrin::path_to_text(veltrin_path));
    spdlog::info("Config path: {}", veltrin::path_to_text(config_path));
    veltrin::AppState state(veltrin_path, config_path);
    veltrin::logging::flush();
    _exit(0);
}
