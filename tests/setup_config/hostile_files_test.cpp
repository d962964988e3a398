// What another program can leave at the configuration file's path: text nested deeply enough to
// overflow the parser's stack, a FIFO whose open would block, a link to an endless device, a file
// far larger than any configuration. Each is answered at once, as an unparsable or an unreadable
// file, and nothing outside the configuration folder is touched.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "setup_config/support/writer_fixture.h"
#include "support/temp_home.h"

namespace veltrin {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string repeat(std::string_view piece, size_t count) {
    std::string text;
    text.reserve(piece.size() * count);
    for (size_t i = 0; i < count; ++i)
        text += piece;
    return text;
}

std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// Every regular file under `folder` with its bytes.
std::map<std::string, std::string> contents_of(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file())
            files[entry.path().string()] = read_file(entry.path());
    }
    return files;
}

class HostileConfigFile : public test_support::WriterTest {
  protected:
    fs::path outside() const { return home_.path() / "elsewhere"; }
};

TEST_F(HostileConfigFile, IsAnsweredAtOnceAsUnparsableOrUnreadable) {
    enum class Verdict { unparsable, unreadable };
    struct Case {
        const char* label;
        std::function<void(const fs::path& config, const fs::path& outside)> plant;
        Verdict verdict;
    };
    constexpr size_t kDeep = 31000;
    const Case cases[] = {
        {"table header nested 31,000 levels",
         [](const fs::path& config, const fs::path&) {
             write_file(config, "[" + repeat("a.", kDeep) + "a]\n");
         },
         Verdict::unparsable},
        {"dotted key nested 31,000 levels",
         [](const fs::path& config, const fs::path&) {
             write_file(config, "a" + repeat(".a", kDeep) + " = 1\n");
         },
         Verdict::unparsable},
        {"arrays and inline tables nested deeply",
         [](const fs::path& config, const fs::path&) {
             write_file(config,
                        "x = " + repeat("[{a = ", kDeep / 2) + "1" + repeat("}]", kDeep / 2));
         },
         Verdict::unparsable},
        {"FIFO",
         [](const fs::path& config, const fs::path&) {
             ASSERT_EQ(::mkfifo(config.c_str(), 0600), 0);
         },
         Verdict::unreadable},
        {"link to /dev/zero",
         [](const fs::path& config, const fs::path&) { fs::create_symlink("/dev/zero", config); },
         Verdict::unreadable},
        {"link to an oversized file outside the folder",
         [](const fs::path& config, const fs::path& outside) {
             std::string big = "[server]\nport = 8765\n" + repeat("# padding\n", 600'000);
             write_file(outside / "big.toml", big);
             fs::create_symlink(outside / "big.toml", config);
         },
         Verdict::unreadable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(config_path().parent_path());
        fs::remove_all(outside());
        fs::create_directories(config_path().parent_path());
        fs::create_directories(outside());
        c.plant(config_path(), outside());
        const auto folder_before = names_in(config_path().parent_path());
        const auto outside_before = contents_of(outside());

        auto started = Clock::now();
        const SetupState state = compute_setup_state(state_);
        EXPECT_LT(Clock::now() - started, std::chrono::seconds(1));
        EXPECT_TRUE(state.needs_setup);
        EXPECT_TRUE(state.has_config);
        EXPECT_EQ(state.provider_type, "openrouter");

        started = Clock::now();
        const std::string answer = save_error(payload());
        // Refused, the save writes nothing, so nothing it does may take long. A save that goes on
        // keeps the old text aside and writes the new file, syncing both, which takes as long as
        // the disk's other writers make it: no figure of the launcher's.
        if (c.verdict == Verdict::unreadable) {
            EXPECT_LT(Clock::now() - started, std::chrono::seconds(1));
        }
        EXPECT_EQ(contents_of(outside()), outside_before);
        if (c.verdict == Verdict::unreadable) {
            EXPECT_TRUE(answer.starts_with("Failed to save config: ")) << answer;
            // Left as it was: no copy aside, nothing written through a link.
            EXPECT_EQ(names_in(config_path().parent_path()), folder_before);
            EXPECT_FALSE(fs::is_regular_file(fs::symlink_status(config_path())));
        } else {
            EXPECT_EQ(answer, "saved");
            EXPECT_TRUE(compute_setup_state(state_).has_config);
            int copies = 0;
            for (const std::string& name : names_in(config_path().parent_path()))
                copies += name.starts_with("config.toml.bak-") ? 1 : 0;
            EXPECT_EQ(copies, 1) << "the unparsable text is kept aside";
        }
    }
}

}  // namespace
}  // namespace veltrin
