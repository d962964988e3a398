#include "voice/voice_commands.h"

#include "shell/command_table.h"
#include "voice/voice_error.h"
#include "voice/voice_install.h"
#include "voice/voice_status.h"

namespace veltrin {

void register_voice_commands(CommandTable& table) {
    table.add_sync("check_voice_status", [](CommandContext&) {
        return CommandReply::success(check_voice_status().to_json());
    });
    table.add_async("install_voice", [](CommandContext& call) {
        const auto request = call.record<VoiceInstallPayload>("payload");
        Application& app = call.app();
        const VoiceProgressSink progress = [&app](const VoiceProgress& step) {
            try {
                app.emit(kVoiceProgressEvent, step.to_json());
            } catch (const std::exception&) {
                // A progress event that cannot be sent never stops an installation.
            }
        };
        try {
            const VoiceInstallSettings settings{VoiceLocations::built_in()};
            return CommandReply::success(install_voice(request, settings, progress).to_json());
        } catch (const VoiceError& e) {
            return CommandReply::failure(e.what());
        }
    });
}

}  // namespace veltrin
