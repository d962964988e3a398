// Stopping the agent core reaps it without holding the process slot's lock, so a monitor tick (or
// anything else that wants the slot) is not held up while the stop waits for the core to end.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "core_control/process_control.h"
#include "core_control/support/fixtures.h"
#include "platform/child_process.h"
#include "support/recording_application.h"

namespace veltrin {
namespace {

using namespace std::chrono_literals;

TEST(ProcessSlotLock, IsFreeWhileAStopWaitsForTheCore) {
    testing::TempDir dir;
    testing::RecordingApplication app(dir.path() / "veltrin", dir.path() / "config.toml");
    // A core that slips out of its own process group, so the stop's kill misses it and the stop
    // waits until it ends by itself two seconds later.
    SpawnRequest request{"perl",
                         {"-e",
                          "setpgrp(0, getpgrp(getppid())) or die; print qq(moved\\n); "
                          "close STDOUT; sleep 2"},
                         true};
    request.output = ChildStream::pipe;
    request.own_process_group = true;
    std::shared_ptr<ChildProcess> core = ChildProcess::spawn(request);
    {
        const UniqueFd output = core->take_output();
        char buffer[16] = {};
        ASSERT_GT(::read(output.get(), buffer, sizeof buffer), 0) << "the stand-in did not start";
    }
    app.state().veltrin_process.set(core);
    app.state().veltrin_pid.set(static_cast<uint32_t>(core->pid()));
    app.state().veltrin_running.set(true);

    auto stop = std::async(std::launch::async, [&] { stop_veltrin(app); });
    std::this_thread::sleep_for(300ms);
    ASSERT_EQ(stop.wait_for(0ms), std::future_status::timeout) << "the stop did not wait";
    auto look = std::async(std::launch::async, [&] {
        return app.state().veltrin_process.with(
            [](const std::shared_ptr<ChildProcess>& slot) { return slot == nullptr; });
    });
    ASSERT_EQ(look.wait_for(500ms), std::future_status::ready)
        << "the process slot stayed locked while the stop waited";
    EXPECT_TRUE(look.get());
    stop.get();
    EXPECT_TRUE(core->try_wait().has_value());
    EXPECT_FALSE(app.state().veltrin_running.get());
}

}  // namespace
}  // namespace veltrin
