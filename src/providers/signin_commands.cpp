#include "providers/signin_commands.h"

#include <memory>
#include <optional>

#include "common/paths.h"
#include "host/command_table.h"
#include "providers/browser_signin.h"
#include "providers/device_code_signin.h"
#include "providers/polls_in_flight.h"

namespace veltrin {

void register_signin_commands(CommandTable& table) {
    register_signin_commands(table, builtin_signin_endpoints());
}

void register_signin_commands(CommandTable& table, SigninEndpoints endpoints) {
    const auto shared = std::make_shared<const SigninEndpoints>(std::move(endpoints));
    // A SigninError is a CommandError: its text is the command's rejection as it stands.
    // The browser sign-ins of this table: a new one ends the wait of one the user left. A sign-in
    // waits up to 300 seconds for the browser: it must not hold a thread the short commands need.
    const auto waits = std::make_shared<BrowserSigninWaits>();
    table.add_async(
        "start_setup_oauth",
        [shared, waits](CommandContext& call) -> ordered_json {
            const auto payload = call.record<SetupOAuthStartPayload>("payload");
            return start_setup_oauth(payload.provider_type, get_config_path(), *shared, *waits)
                .to_json();
        },
        AsyncWait::long_wait);
    // The device-code steps wait up to the request time-out for the sign-in server, so they too
    // wait apart from the connection checks and model listings.
    table.add_async(
        "start_device_code_oauth",
        [shared](CommandContext& call) -> ordered_json {
            const auto payload = call.record<DeviceCodeStartPayload>("payload");
            return start_device_code_oauth(payload.provider_type, *shared).to_json();
        },
        AsyncWait::long_wait);
    const auto polls = std::make_shared<PollsInFlight>();
    table.add_async(
        "poll_device_code_oauth",
        [shared, polls](CommandContext& call) -> ordered_json {
            const auto payload = call.record<DeviceCodePollPayload>("payload");
            const std::optional<DeviceCodePollResult> answer =
                polls->run_alone(payload.provider_type, payload.device_code, [&] {
                    return poll_device_code_oauth(payload.provider_type, payload.device_code,
                                                  get_config_path(), *shared);
                });
            return answer ? answer->to_json() : device_code_pending().to_json();
        },
        AsyncWait::long_wait);
}

}  // namespace veltrin
