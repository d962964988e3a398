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
#include <string_view>
#include <utility>

#include "providers/signin_payloads.h"

namespace veltrin {

class PollsInFlight {
  public:
    // Runs `poll` and gives its answer (or lets its exception through); nothing, without
    // running it, while another poll of the same flow runs. A flow is a provider and a device
    // code; the provider is the one the poll itself asks, whatever blanks and case the page's
    // type has (" OpenAI " and "openai" are one flow).
    std::optional<DeviceCodePollResult> run_alone(
        std::string_view provider_type, std::string_view device_code,
        const std::function<DeviceCodePollResult()>& poll);

  private:
    using Flow = std::pair<std::string, std::string>;

    std::mutex mutex_;
    std::set<Flow> running_;
};

}  // namespace veltrin
