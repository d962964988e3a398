#include "setup_config/setup_commands.h"

#include <filesystem>
#include <system_error>

#include "common/text.h"
#include "host/command_table.h"
#include "platform/folder_picker.h"
#include "setup_config/config_writer.h"
#include "setup_config/setup_state.h"

namespace veltrin {

namespace {

ordered_json save_setup_config(CommandContext& call) {
    SetupConfigPayload payload = call.record<SetupConfigPayload>("payload");
    const ordered_json setup = save_setup_config_file(call.state(), std::move(payload)).to_json();
    call.app().emit("setup-state-changed", setup);
    return setup;
}

// Where the picker opens: the saved workspace when something is there, else the default one.
std::filesystem::path picker_start_folder(const AppState& state) {
    const std::filesystem::path saved = compute_setup_state(state).workspace_path;
    std::error_code error;
    if (std::filesystem::exists(saved, error))
        return saved;
    return default_workspace_path();
}

ordered_json browse_workspace_folder(CommandContext& call) {
    const auto chosen = pick_folder(picker_start_folder(call.state()));
    if (!chosen)
        return nullptr;
    return json_text(path_to_text(*chosen));
}

}  // namespace

void register_setup_commands(CommandTable& table) {
    table.add_sync("get_setup_state", [](CommandContext& call) {
        return compute_setup_state(call.state()).to_json();
    });
    table.add_sync("save_setup_config", save_setup_config);
    table.add_sync("browse_workspace_folder", browse_workspace_folder);
}

}  // namespace veltrin
