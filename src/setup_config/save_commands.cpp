#include "setup_config/save_commands.h"

#include <filesystem>
#include <system_error>

#include "common/text.h"
#include "platform/folder_picker.h"
#include "setup_config/config_writer.h"
#include "setup_config/setup_state.h"
#include "shell/command_table.h"

namespace veltrin {

namespace {

CommandReply save_setup_config(CommandContext& call) {
    SetupConfigPayload payload = call.record<SetupConfigPayload>("payload");
    try {
        const ordered_json setup =
            save_setup_config_file(call.state(), std::move(payload)).to_json();
        call.app().emit("setup-state-changed", setup);
        return CommandReply::success(setup);
    } catch (const SetupSaveError& e) {
        return CommandReply::failure(e.what());
    }
}

// Where the picker opens: the saved workspace when something is there, else the default one.
std::filesystem::path picker_start_folder(const AppState& state) {
    const std::filesystem::path saved = compute_setup_state(state).workspace_path;
    std::error_code error;
    if (std::filesystem::exists(saved, error))
        return saved;
    return default_workspace_path();
}

CommandReply browse_workspace_folder(CommandContext& call) {
    const auto chosen = pick_folder(picker_start_folder(call.state()));
    if (!chosen)
        return CommandReply::success(nullptr);
    return CommandReply::success(json_text(path_to_text(*chosen)));
}

}  // namespace

void register_setup_save_commands(CommandTable& table) {
    table.add_sync("save_setup_config", save_setup_config);
    table.add_sync("browse_workspace_folder", browse_workspace_folder);
}

}  // namespace veltrin
