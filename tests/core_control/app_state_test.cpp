#include <gtest/gtest.h>

#include <thread>

#include "host/app_state.h"

namespace veltrin {
namespace {

TEST(LogList, KeepsTheNewest500InAppendOrder) {
    AppState state("/opt/veltrin", "/home/u/.veltrin/config.toml");
    EXPECT_TRUE(get_logs(state).empty());
    for (int i = 1; i <= 600; ++i)
        add_log(state, i % 2 ? "info" : "custom", "line " + std::to_string(i));
    const auto logs = get_logs(state);
    ASSERT_EQ(logs.size(), 500u);
    EXPECT_EQ(logs.front().message, "line 101");
    EXPECT_EQ(logs.back().message, "line 600");
    EXPECT_EQ(logs.back().level, "custom");  // any level text is stored as given
    EXPECT_EQ(logs.front().timestamp.size(), 8u);
    EXPECT_EQ(logs.front().timestamp[2], ':');
}

TEST(LogList, ConcurrentAppendsLoseNothing) {
    AppState state("/v", "/c");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&state] {
            for (int i = 0; i < 100; ++i)
                add_log(state, "info", "x");
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(get_logs(state).size(), 400u);
}

TEST(AgentStatus, ReflectsTheStateWithNullPid) {
    AppState state("/opt/veltrin", "/home/u/.veltrin/config.toml");
    EXPECT_EQ(
        dump(get_status(state).to_json()),
        R"({"running":false,"pid":null,"veltrin_path":"/opt/veltrin","config_path":"/home/u/.veltrin/config.toml"})");
    state.veltrin_running.set(true);
    state.veltrin_pid.set(4242u);
    EXPECT_EQ(
        dump(get_status(state).to_json()),
        R"({"running":true,"pid":4242,"veltrin_path":"/opt/veltrin","config_path":"/home/u/.veltrin/config.toml"})");
}

}  // namespace
}  // namespace veltrin
