/*
 * Keeps a mutex-guarded set of flows whose poll is running. run_alone claims the flow before
 * polling and gives nothing if the flow is already claimed. A guard's destructor releases the flow
 * when poll returns or throws, so a failed poll never blocks the next one.
 */
#include "providers/polls_in_flight.h"

#include "providers/provider_type.h"

namespace veltrin {

std::optional<DeviceCodePollResult> PollsInFlight::run_alone(
    std::string_view provider_type, std::string_view device_code,
    const std::function<DeviceCodePollResult()>& poll) {
    const Flow flow{normalize_provider_type(provider_type), std::string(device_code)};
    {
        const std::lock_guard lock(mutex_);
        if (!running_.insert(flow).second)
            return std::nullopt;
    }
    struct Done {
        PollsInFlight& polls;
        const Flow& flow;
        ~Done() {
            const std::lock_guard lock(polls.mutex_);
            polls.running_.erase(flow);
        }
    } done{*this, flow};
    return poll();
}

}  // namespace veltrin
