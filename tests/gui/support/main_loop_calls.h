#pragma once
// Blocking calls whose answer needs this process's own main loop, such as a D-Bus call to the
// tray menu of a launcher that runs in the test process: the call runs on a thread of its own
// while the main loop keeps turning.

#include <chrono>
#include <future>
#include <utility>

#include "gui/support/launcher_session.h"

namespace veltrin::testing {

template <typename Work>
auto while_the_main_loop_runs(Work work) {
    auto result = std::async(std::launch::async, std::move(work));
    // Each call has a time-out of its own, so the answer always comes.
    LauncherSession::wait_until(
        [&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
        std::chrono::minutes(1));
    return result.get();
}

}  // namespace veltrin::testing
