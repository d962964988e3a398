// Kills a writer at random moments while it stores one token entry after another, and checks
// after each kill that the encrypted token file reads back whole: the other provider's entry as
// it was, and the killed writer's entry from the last store that finished or the one under way.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "common/paths.h"
#include "crash/support/killed_writer.h"
#include "providers/token_storage.h"
#include "support/temp_dir.h"
#include "support/temp_home.h"

namespace veltrin {
namespace {

namespace fs = std::filesystem;

constexpr int kRounds = 100;
// The kill moments spread over this many times what a writer's first store takes (its slowest).
constexpr int kStoresPerWindow = 3;

// A second provider's entry that every store must carry along untouched; long enough that a
// write takes more than one system call's worth of time.
LauncherOAuthTokenEntry other_entry() {
    LauncherOAuthTokenEntry entry;
    entry.access_token = std::string(64 * 1024, 'a');
    entry.refresh_token = "other-refresh";
    entry.scopes = std::vector<std::string>{"read", "write"};
    entry.account_id = "other-account";
    return entry;
}

// The writer storing entries number `first` onwards in `home`.
SpawnRequest stores(const fs::path& home, unsigned long first) {
    SpawnRequest request;
    request.program = VELTRIN_CRASH_WRITER_PATH;
    request.arguments = {"tokens", std::to_string(first)};
    request.extra_environment = {{"HOME", home.string()}};
    return request;
}

TEST(CrashSafety, EveryKilledTokenStoreLeavesTheOldOrTheNewFile) {
    TempHome home;
    // The key comes from the host name, so the test process and the writer share it.
    home.env().set("HOSTNAME", "crash-test-host");
    testing::KillSchedule schedule;
    SCOPED_TRACE(schedule.describe());
    const fs::path token_file = oauth_storage_path(home.path() / ".veltrin" / "config.toml");
    const LauncherOAuthStorage storage(token_file, kMachineIdFile);
    ASSERT_TRUE(storage.has_key());
    storage.set_token("other", other_entry());

    // Timed in a home of its own (the writer's HOME only: this process keeps the rounds' one), so
    // that the rounds start from the one entry above.
    const test_support::TempDir timing_home;
    const std::chrono::microseconds per_store =
        testing::time_per_write(stores(timing_home.path(), 1), "done ", 1);
    ASSERT_GT(per_store.count(), 0) << "the stores do not run";
    const std::chrono::microseconds window = per_store * kStoresPerWindow;

    std::optional<unsigned long> before;
    unsigned long next = 1;
    int kills_inside_a_write = 0;
    int kills_after_a_replacement = 0;  // the file already held the write under way
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const testing::KilledWriter run =
            testing::run_and_kill(stores(home.path(), next), schedule.next(window));
        ASSERT_TRUE(run.killed) << "the writer ended before the kill";
        ASSERT_FALSE(testing::last_numbered(run.lines, "failed "))
            << "a store failed after a kill: " << run.lines.back();

        const std::optional<unsigned long> under_way = testing::last_numbered(run.lines, "begin ");
        const std::optional<unsigned long> done = testing::last_numbered(run.lines, "done ");
        const std::optional<unsigned long> last_finished = done ? done : before;

        TokenEntries entries;
        try {
            entries = storage.load();
        } catch (const TokenStorageError& e) {
            FAIL() << "the token file does not read back: " << e.what();
        }
        ASSERT_EQ(entries.count("other"), 1u);
        EXPECT_EQ(entries.at("other"), other_entry());
        std::optional<unsigned long> now;
        if (const auto it = entries.find("crash"); it != entries.end()) {
            const std::string& token = it->second.access_token;
            ASSERT_TRUE(token.starts_with("access-")) << token;
            now = std::stoul(token.substr(7));
            EXPECT_EQ(it->second.refresh_token, "refresh-" + std::to_string(*now));
            EXPECT_EQ(it->second.expires_at, static_cast<int64_t>(*now));
        }
        EXPECT_TRUE(now == last_finished || (under_way && now == under_way))
            << "the file holds store " << (now ? std::to_string(*now) : "none") << ", expected "
            << (last_finished ? std::to_string(*last_finished) : "none") << " or "
            << (under_way ? std::to_string(*under_way) : "none");

        const size_t strays = testing::count_entries_starting_with(token_file.parent_path(),
                                                                   ".oauth_tokens.json.tmp-");
        EXPECT_LE(strays, 1u) << "temporary files pile up";
        kills_inside_a_write += strays > 0 ? 1 : 0;
        kills_after_a_replacement += now != last_finished ? 1 : 0;
        before = now;
        next = (under_way ? *under_way : next) + 1;
    }
    EXPECT_GT(kills_inside_a_write, 0);
    std::printf(
        "token stores: %d kills over %lld us each, %d inside a file write, %d after the store "
        "under way had replaced the file, %lu stores begun\n",
        kRounds, static_cast<long long>(window.count()), kills_inside_a_write,
        kills_after_a_replacement, next - 1);
}

}  // namespace
}  // namespace veltrin
