#pragma once
// At most one poll of a device-code flow waits for the token endpoint at a time. A poll asked
// for while an earlier one of the same flow still waits sends nothing: the flow is still waiting
// for authorization, as far as anyone can know until that earlier poll is answered. A slow
// endpoint then holds one request and one thread per flow, however often it is polled.

#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "providers/signin_payloads.h"

namespace veltrin {

class PollsInFlight {
  public:
    // A flow as the page names it: its provider and its device code.
    using Flow = std::pair<std::string, std::string>;

    // Runs `poll` and gives its answer (or lets its exception through); nothing, without
    // running it, while another poll of `flow` runs.
    std::optional<DeviceCodePollResult> run_alone(
        const Flow& flow, const std::function<DeviceCodePollResult()>& poll);

  private:
    std::mutex mutex_;
    std::set<Flow> running_;
};

}  // namespace veltrin
