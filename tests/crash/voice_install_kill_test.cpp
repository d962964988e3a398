// Kills a writer at random moments while it installs speech models, voices and the speech program
// one after another from a loopback server, and checks after each kill that every file in the
// voice folder is whole (a download cut short never appears under its name), and that the voice
// status command reports nothing installed that a killed download would have left half done.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "crash/support/killed_writer.h"
#include "crash/support/paced_file_server.h"
#include "support/programs.h"
#include "support/temp_dir.h"
#include "support/temp_home.h"
#include "voice/support/voice_fixture.h"
#include "voice/voice_status.h"

namespace veltrin {
namespace {

namespace fs = std::filesystem;
using testing::PacedFileServer;
using testing::TreeEntry;

constexpr int kRounds = 100;
// The kill moments spread over this many installs' worth of time.
constexpr int kInstallsPerWindow = 3;
// Every so many rounds the status comes from the command itself as well (it is the same reading
// of the folder; running it each time would double the test's time).
constexpr int kRoundsPerStatusCommand = 10;

// The speech program's release as two versions that differ in every file, so that a file can be
// told to be wholly the one or the other.
std::vector<TreeEntry> release_tree(char version) {
    std::vector<TreeEntry> tree = testing::release_like_tree();
    for (TreeEntry& entry : tree) {
        if (!entry.link_target.empty())
            continue;
        const std::string unit = std::string(1, version) + " " + entry.path + "\n";
        entry.content.clear();
        while (entry.content.size() < 64 * 1024)
            entry.content += unit;
    }
    return tree;
}

struct Release {
    std::string archive;
    std::string digest;
    // Voice folder path to what the install puts there: file contents, or link targets.
    std::map<std::string, std::string> files;
    std::map<std::string, std::string> links;
};

Release make_release(char version) {
    const std::vector<TreeEntry> tree = release_tree(version);
    Release release;
    release.archive = testing::make_tar_gz(tree);
    release.digest = testing::sha256_hex(release.archive);
    for (const TreeEntry& entry : tree) {
        const std::string path = entry.path.substr(std::string("piper/").size());
        if (entry.link_target.empty())
            release.files[path] = entry.content;
        else if (entry.link_target.find('/') == std::string::npos)
            release.links[path] = entry.link_target;
    }
    return release;
}

class VoiceFolderCheck {
  public:
    VoiceFolderCheck(fs::path dir, const Release& a, const Release& b)
        : dir_(std::move(dir)), a_(a), b_(b) {}

    // Every entry of the voice folder must be whole; answers the number of hidden temporary
    // entries, which no detector looks at.
    size_t check_entries() const {
        size_t hidden = 0;
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir_)) {
            const std::string path = entry.path().lexically_relative(dir_).string();
            const std::string name = entry.path().filename().string();
            if (path.starts_with("piper_extract"))
                continue;  // the unpacking scratch folder, emptied before each use
            if (name.starts_with(".")) {
                ++hidden;
                continue;
            }
            if (entry.is_directory() || path == "whisper")
                continue;
            if (entry.is_symlink()) {
                const auto expected = a_.links.find(path);
                EXPECT_TRUE(expected != a_.links.end() &&
                            fs::read_symlink(entry.path()) == expected->second)
                    << "unexpected link " << path;
                continue;
            }
            const std::string content = testing::read_text(entry.path());
            if (path == "piper_archive.tar.gz") {
                EXPECT_TRUE(content == a_.archive || content == b_.archive)
                    << "partial release archive (" << content.size() << " bytes)";
            } else if (a_.files.contains(path)) {
                EXPECT_TRUE(content == a_.files.at(path) || content == b_.files.at(path))
                    << "partial program file " << path << " (" << content.size() << " bytes)";
            } else if (name.starts_with("ggml-") || name.ends_with(".onnx") ||
                       name.ends_with(".onnx.json")) {
                EXPECT_EQ(content, PacedFileServer::body_for_name(name))
                    << "partial download " << path << " (" << content.size() << " bytes)";
            } else {
                ADD_FAILURE() << "unexpected entry " << path;
            }
        }
        return hidden;
    }

    // What the status command reports must be there whole.
    void check_status(const nlohmann::json& status) const {
        EXPECT_EQ(status["whisper_installed"], true);
        if (status["whisper_model"].is_string()) {
            EXPECT_TRUE(fs::is_regular_file(
                dir_ / ("ggml-" + status["whisper_model"].get<std::string>() + ".bin")));
        }
        if (status["piper_installed"] == true) {
            for (const auto& [path, content] : a_.files)
                EXPECT_TRUE(fs::is_regular_file(dir_ / path)) << "installed without " << path;
            for (const auto& [path, target] : a_.links)
                EXPECT_TRUE(fs::is_symlink(dir_ / path)) << "installed without " << path;
        } else {
            EXPECT_TRUE(status["piper_voice"].is_null());
        }
        if (status["piper_voice"].is_string()) {
            EXPECT_TRUE(
                fs::is_regular_file(dir_ / (status["piper_voice"].get<std::string>() + ".onnx")));
        }
    }

  private:
    fs::path dir_;
    const Release& a_;
    const Release& b_;
};

// The writer installing models and voices number `first` onwards in `home`, fetching release
// `version` of the speech program when it is missing.
SpawnRequest installs(const fs::path& home, unsigned long first, const PacedFileServer& server,
                      bool version_a, const Release& release) {
    SpawnRequest request;
    request.program = VELTRIN_CRASH_WRITER_PATH;
    request.arguments = {"voice", std::to_string(first), server.base_url(),
                         version_a ? "/release-a.tar.gz" : "/release-b.tar.gz", release.digest};
    request.extra_environment = {{"HOME", home.string()}};
    return request;
}

nlohmann::json status_command() {
    const std::string out = testing::run_program({VELTRIN_INVOKE_PATH, "check_voice_status"}).out;
    if (!out.starts_with("ok ")) {
        ADD_FAILURE() << "check_voice_status answered: " << out;
        return nlohmann::json::object();
    }
    return nlohmann::json::parse(out.substr(3));
}

TEST(CrashSafety, KilledVoiceInstallsLeaveWholeFilesAndCountNothingHalfDone) {
    TempHome home;
    testing::KillSchedule schedule;
    SCOPED_TRACE(schedule.describe());
    const Release a = make_release('a');
    const Release b = make_release('b');
    const PacedFileServer server(
        {{"/release-a.tar.gz", a.archive}, {"/release-b.tar.gz", b.archive}});
    const fs::path voice_dir = home.path() / ".veltrin" / "voice";
    // The speech-to-text program is the user's own; the installs add its models.
    write_file(voice_dir / "whisper", "#!/bin/sh\n", fs::perms(0755));
    // Timed in a home of its own (the writer's HOME only: this process keeps the rounds' one), so
    // that the rounds start from a folder without the speech program.
    const test_support::TempDir timing_home;
    write_file(timing_home.path() / ".veltrin" / "voice" / "whisper", "#!/bin/sh\n",
               fs::perms(0755));
    const std::chrono::microseconds per_install =
        testing::time_per_write(installs(timing_home.path(), 1, server, true, a), "done ", 3);
    ASSERT_GT(per_install.count(), 0) << "the installs do not run";
    const std::chrono::microseconds window = per_install * kInstallsPerWindow;
    const VoiceFolderCheck check(voice_dir, a, b);

    unsigned long next = 1;
    int kills_inside_an_install = 0;
    int kills_inside_a_download = 0;
    int program_installs = 0;
    int installs_done = 0;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // Now and then the user removes the speech program, so that it is installed again, over
        // the files of the earlier version.
        if (fs::exists(voice_dir / "piper") && schedule.one_in(3))
            fs::remove(voice_dir / "piper");
        program_installs += fs::exists(voice_dir / "piper") ? 0 : 1;
        const bool version_a = schedule.one_in(2);
        const testing::KilledWriter run =
            testing::run_and_kill(installs(home.path(), next, server, version_a, version_a ? a : b),
                                  schedule.next(window));
        ASSERT_TRUE(run.killed) << "the writer ended before the kill";
        ASSERT_FALSE(testing::last_numbered(run.lines, "failed "))
            << "an install failed after a kill: " << run.lines.back();
        const std::optional<unsigned long> under_way = testing::last_numbered(run.lines, "begin ");
        const std::optional<unsigned long> done = testing::last_numbered(run.lines, "done ");
        kills_inside_an_install += under_way && under_way != done ? 1 : 0;
        // The last word before the kill was a download's progress: the kill cut it short.
        const bool cut_download = !run.lines.empty() && run.lines.back().starts_with("progress ") &&
                                  run.lines.back().find(" downloading") != std::string::npos;
        kills_inside_a_download += cut_download ? 1 : 0;
        if (done)
            installs_done += static_cast<int>(*done - next + 1);

        const size_t hidden = check.check_entries();
        EXPECT_LE(hidden, 1u) << "temporary entries pile up in the voice folder";
        const nlohmann::json status = nlohmann::json::parse(check_voice_status().to_json().dump());
        check.check_status(status);
        if (round % kRoundsPerStatusCommand == 0) {
            EXPECT_EQ(status_command(), status);
        }
        if (::testing::Test::HasFailure())
            return;
        next = (under_way ? *under_way : next) + 1;
    }
    EXPECT_GT(kills_inside_a_download, 0);
    EXPECT_GT(installs_done, 0);
    std::printf(
        "voice installs: %d kills over %lld us each, %d inside an install, %d inside a download, "
        "%d installs finished, %d rounds began without the speech program\n",
        kRounds, static_cast<long long>(window.count()), kills_inside_an_install,
        kills_inside_a_download, installs_done, program_installs);
}

}  // namespace
}  // namespace veltrin
