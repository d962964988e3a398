#include "providers/signin_commands.h"

#include <memory>

#include "core_control/paths.h"
#include "providers/browser_signin.h"
#include "providers/device_code_signin.h"
#include "providers/signin_error.h"
#include "shell/command_table.h"

namespace veltrin {

namespace {

// Runs a sign-in step; its SigninError is the command's rejection text.
template <typename Step>
CommandReply reply_of(Step&& step) {
    try {
        return CommandReply::success(step().to_json());
    } catch (const SigninError& e) {
        return CommandReply::failure(e.what());
    }
}

}  // namespace

void register_signin_commands(CommandTable& table) {
    register_signin_commands(table, builtin_signin_endpoints());
}

void register_signin_commands(CommandTable& table, SigninEndpoints endpoints) {
    const auto shared = std::make_shared<const SigninEndpoints>(std::move(endpoints));
    table.add_async("start_setup_oauth", [shared](CommandContext& call) {
        const auto payload = call.record<SetupOAuthStartPayload>("payload");
        return reply_of(
            [&] { return start_setup_oauth(payload.provider_type, get_config_path(), *shared); });
    });
    table.add_async("start_device_code_oauth", [shared](CommandContext& call) {
        const auto payload = call.record<DeviceCodeStartPayload>("payload");
        return reply_of([&] { return start_device_code_oauth(payload.provider_type, *shared); });
    });
    table.add_async("poll_device_code_oauth", [shared](CommandContext& call) {
        const auto payload = call.record<DeviceCodePollPayload>("payload");
        return reply_of([&] {
            return poll_device_code_oauth(payload.provider_type, payload.device_code,
                                          get_config_path(), *shared);
        });
    });
}

}  // namespace veltrin
