/*
 * Tests the command table and the worker pool. sample_table registers synchronous and asynchronous
 * commands. call dispatches one command against a recording application and waits for the reply
 * callback through a promise. The cases pin the exact error texts for bad, missing and unknown
 * arguments and names. Other tests count threads by name under /proc/self/task. They check that a
 * pool starts no more threads than its cap and refuses tasks past its waiting room, and that async
 * commands past that room are refused at once.
 */
#include <gtest/gtest.h>

#include "support/recording_application.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "host/app_state.h"
#include "host/command_table.h"
#include "host/worker_pool.h"

namespace veltrin {
namespace {

using FakeApp = test_support::RecordingApplication;

json::Value args(const std::string& text) {
    return json::Value::from_nlohmann(nlohmann::json::parse(text));
}

CommandTable sample_table() {
    CommandTable table;
    table.add_sync("tail", [](CommandContext& call) {
        // A missing or null key takes the default, as the limit cases below show.
        const auto limit = call.optional_count("limit").value_or(250);
        const auto offset = call.optional_count("offsetFromEnd").value_or(0);
        return ordered_json{limit, offset};
    });
    table.add_sync("start", [](CommandContext& call) {
        return ordered_json(call.optional_text("profile").value_or("release"));
    });
    table.add_sync(
        "build", [](CommandContext& call) { return ordered_json(call.required_text("profile")); });
    table.add_async("slow", [](CommandContext& call) -> ordered_json {
        // The thrown CommandError's text becomes the reply's error unchanged, as the "refused x"
        // case shows.
        throw CommandError("refused " + call.required_text("profile"));
    });
    return table;
}

CommandReply call(const CommandTable& table, const std::string& name,
                  const std::string& arguments) {
    FakeApp app;
    std::promise<CommandReply> reply;
    auto future = reply.get_future();
    // The reply callback runs only when dispatch returns true. For an unknown name, the not-found
    // text is built here so the cases can check it like any other reply.
    const bool handled =
        table.dispatch(app, nullptr, name, args(arguments),
                       [&reply](CommandReply r) { reply.set_value(std::move(r)); });
    if (!handled)
        return CommandReply::failure(CommandTable::not_found_text(name));
    // Blocks until the callback fires, which for async commands may come from another thread.
    return future.get();
}

TEST(CommandTable, DecodesArgumentsWithExactTexts) {
    const CommandTable table = sample_table();
    const struct {
        std::string name, args;
        bool ok;
        std::string expected;
    } cases[] = {
        {"tail", "{}", true, "[250,0]"},
        {"tail", R"({"limit":null,"offsetFromEnd":5,"extra":true})", true, "[250,5]"},
        {"tail", R"({"limit":-1})", false,
         "invalid args `limit` for command `tail`: invalid value: integer `-1`, expected usize"},
        {"tail", R"({"limit":2.5})", false,
         "invalid args `limit` for command `tail`: invalid type: floating point `2.5`, expected "
         "usize"},
        {"start", R"({"profile":null})", true, "\"release\""},
        {"start", R"({"profile":7})", false,
         "invalid args `profile` for command `start`: invalid type: integer `7`, expected a "
         "string"},
        {"build", "{}", false,
         "invalid args `profile` for command `build`: command build missing required key profile"},
        {"build", R"({"profile":"debug"})", true, "\"debug\""},
        {"slow", R"({"profile":"x"})", false, "refused x"},
        {"slow", "{}", false,
         "invalid args `profile` for command `slow`: command slow missing required key profile"},
        {"Tail", "{}", false, "Command Tail not found"},
        {"tails", "{}", false, "Command tails not found"},
    };
    // Successful values are compared as dumped JSON text and failures by their error string; names
    // match exactly and case-sensitively.
    for (const auto& c : cases) {
        const CommandReply reply = call(table, c.name, c.args);
        EXPECT_EQ(reply.ok, c.ok) << c.name << " " << c.args;
        EXPECT_EQ(reply.ok ? dump(reply.value) : reply.error, c.expected)
            << c.name << " " << c.args;
    }
}

TEST(CommandTable, UnknownNameLeavesTheReplyUntouched) {
    FakeApp app;
    bool replied = false;
    EXPECT_FALSE(sample_table().dispatch(app, nullptr, "nope", args("{}"),
                                         [&](CommandReply) { replied = true; }));
    EXPECT_FALSE(replied);
}

// The threads of this process that carry `name`.
size_t threads_named(const std::string& name) {
    size_t count = 0;
    // Each entry of /proc/self/task is one thread, and its comm file holds the thread's name,
    // which the kernel truncates to 15 bytes.
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string line;
        if (std::getline(comm, line) && line == name)
            ++count;
    }
    return count;
}

TEST(WorkerPool, CapsItsThreadsAndItsWaitingTasks) {
    // Never destroyed, like the process's pools: its detached threads wait on it for ever.
    WorkerPool& pool = *std::make_unique<WorkerPool>("test-capped", 2, 3).release();
    // Pools of earlier runs of this test in the same process (--gtest_repeat) keep their threads.
    const size_t earlier = threads_named("test-capped");
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> ran{0};
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(pool.submit([released, &ran] {
            released.wait();
            ++ran;
        }));
    }
    // Refused because both threads are held and all three waiting places are taken.
    EXPECT_FALSE(pool.submit([&ran] { ++ran; }));
    // The threads name themselves once they run.
    for (int i = 0; i < 500 && threads_named("test-capped") < earlier + 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(threads_named("test-capped"), earlier + 2);
    release.set_value();
    for (int i = 0; i < 500 && ran < 5; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(ran, 5);
    // Room again once the tasks ran.
    std::promise<void> again;
    EXPECT_TRUE(pool.submit([&again] { again.set_value(); }));
    EXPECT_EQ(again.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

TEST(CommandTable, AsyncCallsRunOnBoundedThreadsAndPastTheRoomAreRefused) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    CommandTable table;
    table.add_async("hold", [released](CommandContext&) -> ordered_json {
        released.wait();
        return true;
    });
    table.add_async("quick", [](CommandContext&) -> ordered_json { return 1; });
    FakeApp app;
    std::vector<std::future<CommandReply>> replies;
    // Enough hold calls to fill every shared thread and waiting place with five to spare, so some
    // of them must be refused.
    const size_t calls = WorkerPool::kSharedThreads + WorkerPool::kSharedWaiting + 5;
    for (size_t i = 0; i < calls; ++i) {
        auto reply = std::make_shared<std::promise<CommandReply>>();
        replies.push_back(reply->get_future());
        table.dispatch(app, nullptr, "hold", args("{}"),
                       [reply](CommandReply r) { reply->set_value(std::move(r)); });
    }
    // Checked while the accepted hold tasks are blocked: the shared pool stays within its thread
    // cap.
    EXPECT_LE(threads_named("veltrin-pool"), WorkerPool::kSharedThreads);
    // A call past the room is answered at once, not once a thread is free again.
    auto quick = std::make_shared<std::promise<CommandReply>>();
    auto quick_reply = quick->get_future();
    table.dispatch(app, nullptr, "quick", args("{}"),
                   [quick](CommandReply r) { quick->set_value(std::move(r)); });
    const bool answered =
        quick_reply.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    // Releasing before the assertion lets the held tasks finish even when the assertion fails and
    // returns early.
    release.set_value();
    ASSERT_TRUE(answered) << "the call past the room got no answer while the pool was full";
    const CommandReply refused = quick_reply.get();
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.error, "Command quick failed: too many commands are already waiting");
    size_t busy = 0;
    for (auto& reply : replies) {
        ASSERT_EQ(reply.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        // Counts the hold calls that were refused for lack of room.
        busy += reply.get().ok ? 0 : 1;
    }
    // Threads still ending earlier tasks make the exact split a matter of timing; the bound is not.
    EXPECT_LE(calls - busy, WorkerPool::kSharedThreads + WorkerPool::kSharedWaiting);
    // However the timing falls, at least as many calls as there are waiting places were accepted.
    EXPECT_GE(calls - busy, WorkerPool::kSharedWaiting);
    // Once the pool drains, the same command succeeds, so the refusal was only about room.
    EXPECT_TRUE(call(table, "quick", "{}").ok);
}

}  // namespace
}  // namespace veltrin
