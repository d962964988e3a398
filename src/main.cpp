// The launcher's entry point: the start-up sequence, in its fixed order.

#include <unistd.h>

#include <cstdio>
#include <memory>

#include "common/logging.h"
#include "common/paths.h"
#include "common/text.h"
#include "core_control/pending_update.h"
#include "core_control/veltrin_location.h"
#include "host/app_state.h"
#include "platform/http_client.h"
#include "shell/embedded_assets.h"
#include "shell/startup.h"

int main() {
    using namespace veltrin;
    // libcurl's process-wide set-up is not thread-safe: it runs before any thread exists.
    if (!http_global_init()) {
        std::fprintf(stderr, "Unable to initialise the HTTP client\n");
        _exit(101);
    }
    if (!logging::install()) {
        std::fprintf(stderr, "Unable to install global subscriber\n");
        _exit(101);
    }
    // Logging comes first so that a hand-over's diagnostics are kept; a hand-over ends the
    // process inside this call.
    apply_pending_update_if_any();
    const std::filesystem::path veltrin_path = get_veltrin_path();
    const std::filesystem::path config_path = get_config_path();
    spdlog::info("Veltrin Launcher starting");
    spdlog::info("Veltrin path: {}", path_to_text(veltrin_path));
    spdlog::info("Config path: {}", path_to_text(config_path));

    auto state = std::make_unique<AppState>(veltrin_path, config_path);
    ApplicationParts parts = launcher_application_parts(std::move(state));
    AppContext context = create_app_context_on_startup_thread(embedded_asset_table());
    run_desktop_application(std::move(parts), std::move(context));
}
