/*
 * Tests AppState through its free functions. add_log appends to a list capped at kMaxLogEntries
 * (500) that drops the oldest entries and accepts concurrent appends. get_status renders the
 * running flag, pid and paths as JSON. The get_logs command, registered by
 * register_core_control_commands and called through CommandTable::dispatch, answers with a text
 * that is reused until the list changes and is held under kMaxLogListAnswerBytes.
 */
#include <gtest/gtest.h>

#include <thread>

#include "common/json_format.h"
#include "common/json_value.h"
#include "core_control/core_commands.h"
#include "core_control/support/fixtures.h"
#include "host/app_state.h"
#include "host/command_table.h"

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
    // The timestamp is eight characters with a colon at index 2.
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
    // Four threads of 100 appends make 400, under the cap, so a lower count would mean a lost
    // append.
    EXPECT_EQ(get_logs(state).size(), 400u);
}

TEST(AgentStatus, ReflectsTheStateWithNullPid) {
    AppState state("/opt/veltrin", "/home/u/.veltrin/config.toml");
    // An unset pid is written as null, not as zero.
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

namespace veltrin {
namespace {

CommandReply call_get_logs(const CommandTable& table, testing::RecordingApplication& app) {
    // Preset so that a callback that never runs leaves a failure, not an empty reply. dispatch
    // returns whether the name was found.
    CommandReply answer = CommandReply::failure("no reply");
    EXPECT_TRUE(table.dispatch(app, nullptr, "get_logs", json::Value(json::Object{}),
                               [&](CommandReply reply) { answer = std::move(reply); }));
    return answer;
}

std::string list_as_dump(const AppState& state) {
    // The expected text comes from each entry's own to_json and the same dump, so only the list's
    // content can differ.
    ordered_json list = ordered_json::array();
    for (const LogEntry& entry : get_logs(state))
        list.push_back(entry.to_json());
    return dump(list);
}

TEST(GetLogs, AnswersTheListAsDumpWritesItBuiltOncePerChange) {
    testing::RecordingApplication app("/core", "/config");
    CommandTable table;
    register_core_control_commands(table);
    EXPECT_EQ(call_get_logs(table, app).value_json(), "[]");

    // Quote, backslash, control and delete bytes, invalid UTF-8, an odd level and an empty message
    // must all come out exactly as dump writes them.
    add_log(app.state(), "info", "quote \" back \\ line\n tab\t ctrl \x01 del \x7f");
    add_log(app.state(), "warn",
            "caf\xC3\xA9 \xE2\x98\x83 \xF0\x9F\x98\x80 and bad \xFF\xC0 bytes");
    add_log(app.state(), "odd \xFE level", "");
    const CommandReply first = call_get_logs(table, app);
    ASSERT_TRUE(first.ok);
    EXPECT_EQ(first.value_json(), list_as_dump(app.state()));

    // Unchanged: the same text, not built again.
    const CommandReply again = call_get_logs(table, app);
    ASSERT_NE(first.value_text, nullptr);
    // Equal pointers show that the second reply shared the first reply's text rather than building
    // an equal copy.
    EXPECT_EQ(again.value_text.get(), first.value_text.get());

    for (int i = 0; i < 600; ++i)
        add_log(app.state(), "info", "line " + std::to_string(i));
    const CommandReply changed = call_get_logs(table, app);
    EXPECT_NE(changed.value_text.get(), first.value_text.get());
    EXPECT_EQ(changed.value_json(), list_as_dump(app.state()));
    // The new entries are short enough to fit, so the answer holds the full capped list.
    EXPECT_EQ(json::parse_arguments(changed.value_json()).array()->size(), kMaxLogEntries);
}

}  // namespace
}  // namespace veltrin

namespace veltrin {
namespace {

// The page polls get_logs every 2 seconds: of long entries the answer holds the newest that fit
// its bound, oldest first; the newest entry is answered even when it alone passes the bound.
TEST(GetLogs, AnswersTheNewestEntriesThatFitTheBound) {
    testing::RecordingApplication app("/core", "/config");
    CommandTable table;
    register_core_control_commands(table);
    // 500 entries of about 1 KiB each overrun the byte bound, so only the newest fit.
    for (int i = 0; i < 500; ++i)
        add_log(app.state(), "info", std::to_string(i) + " " + std::string(1000, 'x'));
    const std::string text = call_get_logs(table, app).value_json();
    EXPECT_LE(text.size(), kMaxLogListAnswerBytes);
    const ordered_json answer = ordered_json::parse(text);
    ASSERT_GE(answer.size(), 50u);
    ASSERT_LT(answer.size(), 500u);
    // One more would not have fitted.
    EXPECT_GT(text.size() + text.size() / answer.size(), kMaxLogListAnswerBytes);
    for (size_t i = 0; i < answer.size(); ++i) {
        const std::string message = answer[i]["message"];
        // With n entries answered, entry i carries the number 500 - n + i. For n = 60 the numbers
        // run from 440 to 499.
        EXPECT_TRUE(message.starts_with(std::to_string(500 - answer.size() + i) + " ")) << i;
    }

    // One entry as long as the bound passes it alone, yet it is still answered, as the only entry.
    add_log(app.state(), "warn", std::string(kMaxLogListAnswerBytes, 'y'));
    const ordered_json alone = ordered_json::parse(call_get_logs(table, app).value_json());
    ASSERT_EQ(alone.size(), 1u);
    EXPECT_EQ(alone[0]["level"], "warn");
}

}  // namespace
}  // namespace veltrin
