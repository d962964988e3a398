#include "voice/voice_commands.h"

#include "host/command_table.h"
#include "voice/voice_status.h"

namespace veltrin {

void register_voice_commands(CommandTable& table) {
    register_voice_commands(table, VoiceInstallSettings{VoiceLocations::built_in()});
}

void register_voice_commands(CommandTable& table, VoiceInstallSettings settings) {
    table.add_sync("check_voice_status",
                   [](CommandContext&) -> ordered_json { return check_voice_status().to_json(); });
    table.add_async(
        "install_voice",
        [settings](CommandContext& call) -> ordered_json {
            const auto request = call.record<VoiceInstallPayload>("payload");
            Application& app = call.app();
            const VoiceProgressSink progress = [&app](const VoiceProgress& step) {
                try {
                    app.emit(kVoiceProgressEvent, step.to_json());
                } catch (const std::exception&) {
                    // A progress event that cannot be sent never stops an installation.
                }
            };
            // A failed step throws VoiceError, a CommandError whose text the page shows as it is.
            return install_voice(request, settings, progress).to_json();
        },
        AsyncWait::long_wait);  // downloads take minutes
}

}  // namespace veltrin
