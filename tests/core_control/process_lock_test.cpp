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
#include "support/tracer.h"

namespace veltrin {
namespace {

using namespace std::chrono_literals;

TEST(ProcessSlotLock, IsFreeWhileAStopWaitsForTheCore) {
    testing::TempDir dir;
    testing::RecordingApplication app(dir.path() / "veltrin", dir.path() / "config.toml");
    SpawnRequest request{"/bin/sleep", {"600"}};
    request.own_process_group = true;
    request.end_with_launcher = true;
    std::shared_ptr<ChildProcess> core = ChildProcess::spawn(request);
    // A tracer holds the killed core's end back, so the stop waits for it until the tracer goes.
    testing::Tracer tracer(core->pid());
    ASSERT_TRUE(tracer.attached());
    app.state().veltrin_process.set(core);
    app.state().veltrin_pid.set(static_cast<uint32_t>(core->pid()));
    app.state().veltrin_running.set(true);

    auto stop = std::async(std::launch::async, [&] { stop_veltrin(app); });
    // The stop takes the core out of its slot and then waits; a look at the slot meanwhile must
    // not wait with it.
    bool taken = false;
    const auto deadline = std::chrono::steady_clock::now() + 4s;
    while (!taken && std::chrono::steady_clock::now() < deadline) {
        auto look = std::async(std::launch::async, [&] {
            return app.state().veltrin_process.with(
                [](const std::shared_ptr<ChildProcess>& slot) { return slot == nullptr; });
        });
        ASSERT_EQ(look.wait_for(500ms), std::future_status::ready)
            << "the process slot stayed locked while the stop waited";
        taken = look.get();
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(taken) << "the stop never took the core out of its slot";
    EXPECT_EQ(stop.wait_for(0ms), std::future_status::timeout) << "the stop did not wait";
    tracer.let_go();
    stop.get();
    EXPECT_TRUE(core->try_wait().has_value());
    EXPECT_FALSE(app.state().veltrin_running.get());
}

}  // namespace
}  // namespace veltrin
