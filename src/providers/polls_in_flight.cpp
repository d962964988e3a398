#include "providers/polls_in_flight.h"

namespace veltrin {

std::optional<DeviceCodePollResult> PollsInFlight::run_alone(
    const Flow& flow, const std::function<DeviceCodePollResult()>& poll) {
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
