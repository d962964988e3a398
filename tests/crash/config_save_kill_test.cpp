// Kills veltrin-invoke at random moments while it runs one configuration save after another, and
// checks after each kill that ~/.veltrin/config.toml is a whole file from the last save that
// finished or from the one that was under way, never half of either.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <toml++/toml.h>

#include "common/json_format.h"
#include "crash/support/killed_writer.h"
#include "support/programs.h"
#include "support/temp_dir.h"
#include "support/temp_home.h"

namespace veltrin {
namespace {

namespace fs = std::filesystem;

constexpr int kRounds = 100;
// Far more saves than fit in one round: the writer is always killed, never runs out.
constexpr int kSavesPerScript = 400;
// The kill moments spread over this many times what a writer's first save takes (its slowest).
constexpr int kSavesPerWindow = 3;

std::string api_key(unsigned long n) {
    return "sk-crash-" + std::to_string(n);
}

std::string save_line(const fs::path& workspace, unsigned long n) {
    const ordered_json payload = {{"provider_type", "openrouter"},
                                  {"model", ""},
                                  {"auth_mode", "api_key"},
                                  {"api_key", api_key(n)},
                                  {"workspace_path", workspace.string()},
                                  {"password_enabled", false},
                                  {"password", ""},
                                  {"stt_mode", "browser"},
                                  {"stt_whisper_model", ""},
                                  {"tts_mode", "browser"},
                                  {"tts_piper_language", ""},
                                  {"tts_piper_voice", ""},
                                  {"discord_enabled", false},
                                  {"discord_token", ""},
                                  {"discord_allowed_users", ""}};
    return "save_setup_config " + dump(ordered_json{{"payload", payload}}) + "\n";
}

// Which save wrote the file; fails the test when the file is not a whole saved configuration.
std::optional<unsigned long> saved_number(const fs::path& config, const fs::path& workspace) {
    if (!fs::exists(config))
        return std::nullopt;
    const std::string text = testing::read_text(config);
    toml::table root;
    try {
        root = toml::parse(text);
    } catch (const toml::parse_error& e) {
        ADD_FAILURE() << "torn configuration (" << e.description() << "):\n" << text;
        return std::nullopt;
    }
    const toml::array* providers = root["providers"].as_array();
    const std::optional<std::string> key =
        providers != nullptr && providers->size() == 1
            ? root["providers"][0]["api_key"].value<std::string>()
            : std::nullopt;
    const bool whole = text.ends_with("\n") && root["default_provider"] == "openrouter" &&
                       root["agent"]["workspace"] == workspace.string() &&
                       root["server"]["port"].is_integer() && root["voice"].is_table() && key &&
                       key->starts_with("sk-crash-");
    if (!whole) {
        ADD_FAILURE() << "incomplete configuration:\n" << text;
        return std::nullopt;
    }
    return std::stoul(key->substr(std::string("sk-crash-").size()));
}

// veltrin-invoke running saves number `first` onwards in `home`. Its first line is answered at
// once and says it is up.
SpawnRequest saves(const fs::path& home, const fs::path& workspace, const fs::path& script,
                   unsigned long first) {
    {
        std::ofstream out(script, std::ios::trunc);
        out << "get_setup_state {}\n";
        for (int i = 0; i < kSavesPerScript; ++i)
            out << save_line(workspace, first + i);
    }
    SpawnRequest request;
    request.program = VELTRIN_INVOKE_PATH;
    request.arguments = {"--script", script.string()};
    // Its log lines (one start-up report per round) would only bury the test's own output.
    request.error = ChildStream::discard;
    // No desktop session: nothing the saves do may wait for one.
    request.extra_environment = {
        {"HOME", home.string()},
        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (home / "no-bus").string()}};
    return request;
}

TEST(CrashSafety, EveryKilledConfigurationSaveLeavesTheOldOrTheNewFile) {
    TempHome home;
    testing::KillSchedule schedule;
    SCOPED_TRACE(schedule.describe());
    const fs::path config = home.path() / ".veltrin" / "config.toml";
    const fs::path workspace = home.path() / "workspace";
    const fs::path script = home.path() / "saves";

    // Timed in a home of its own (the writer's HOME only: this process keeps the rounds' one), so
    // that the rounds start from an empty one.
    const test_support::TempDir timing_home;
    const std::chrono::microseconds per_save = testing::time_per_write(
        saves(timing_home.path(), workspace, timing_home.path() / "saves", 1), "ok ", 9);
    ASSERT_GT(per_save.count(), 0) << "the saves do not run";
    const std::chrono::microseconds window = per_save * kSavesPerWindow;

    std::optional<unsigned long> before;  // what the file held when the round started
    unsigned long next = 1;
    int kills_inside_a_write = 0;
    int kills_after_a_replacement = 0;  // the file already held the write under way
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const testing::KilledWriter run = testing::run_and_kill(
            saves(home.path(), workspace, script, next), schedule.next(window));
        ASSERT_TRUE(run.killed) << "the writer ended before the kill";

        unsigned long finished = 0;
        for (const std::string& line : run.lines) {
            ASSERT_FALSE(line.starts_with("err ")) << "a save failed after a kill: " << line;
            finished += line.starts_with("ok ") ? 1 : 0;
        }
        // The save under way when the kill came, and the last one that finished.
        const unsigned long under_way = next + finished;
        const std::optional<unsigned long> last_finished =
            finished > 0 ? std::optional(under_way - 1) : before;

        const std::optional<unsigned long> now = saved_number(config, workspace);
        if (::testing::Test::HasFailure())
            return;
        EXPECT_TRUE(now == last_finished || now == under_way)
            << "the file holds save " << (now ? std::to_string(*now) : "none") << ", expected "
            << (last_finished ? std::to_string(*last_finished) : "none") << " or " << under_way;

        // A kill inside a write leaves its temporary file; the next write clears it away.
        const size_t strays =
            testing::count_entries_starting_with(config.parent_path(), ".config.toml.tmp-");
        EXPECT_LE(strays, 1u) << "temporary files pile up";
        kills_inside_a_write += strays > 0 ? 1 : 0;
        kills_after_a_replacement += now != last_finished ? 1 : 0;
        before = now;
        next = under_way + 1;
    }
    // The kills did land inside writes, not only between them.
    EXPECT_GT(kills_inside_a_write, 0);
    std::printf(
        "configuration saves: %d kills over %lld us each, %d inside a file write, %d after the "
        "save under way had replaced the file, %lu saves begun\n",
        kRounds, static_cast<long long>(window.count()), kills_inside_a_write,
        kills_after_a_replacement, next - 1);
}

}  // namespace
}  // namespace veltrin
