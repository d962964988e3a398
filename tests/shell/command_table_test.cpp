#include <gtest/gtest.h>

#include "support/recording_application.h"

#include <future>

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
        throw CommandError("refused " + call.required_text("profile"));
    });
    return table;
}

CommandReply call(const CommandTable& table, const std::string& name,
                  const std::string& arguments) {
    FakeApp app;
    std::promise<CommandReply> reply;
    auto future = reply.get_future();
    const bool handled =
        table.dispatch(app, nullptr, name, args(arguments),
                       [&reply](CommandReply r) { reply.set_value(std::move(r)); });
    if (!handled)
        return CommandReply::failure(CommandTable::not_found_text(name));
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

TEST(WorkerPool, BlockedTasksNeverStarveLaterOnes) {
    // Twenty tasks that wait for a task submitted after them: a fixed-size pool would deadlock.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::vector<std::future<void>> waiting;
    for (int i = 0; i < 20; ++i) {
        auto done = std::make_shared<std::promise<void>>();
        waiting.push_back(done->get_future());
        WorkerPool::shared().submit([released, done] {
            released.wait();
            done->set_value();
        });
    }
    WorkerPool::shared().submit([&release] { release.set_value(); });
    for (auto& f : waiting)
        EXPECT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

}  // namespace
}  // namespace veltrin
