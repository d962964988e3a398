#include "platform/tray_icon_folder.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/process_table.h"
#include "support/scoped_env.h"
#include "support/small_disk.h"
#include "support/temp_dir.h"
#include "support/temp_home.h"

namespace veltrin {
namespace {

namespace fs = std::filesystem;
using test_support::ScopedEnv;
using test_support::TempDir;

// A process that only waits until it is ended, standing in for a launcher; with a program name of
// its own when one is given.
class WaitingProcess {
  public:
    explicit WaitingProcess(const std::string& program_name = "") {
        int ready[2];
        if (::pipe(ready) != 0)
            throw std::runtime_error("no pipe");
        pid_ = ::fork();
        if (pid_ == 0) {
            if (!program_name.empty())
                ::prctl(PR_SET_NAME, program_name.c_str());
            (void)!::write(ready[1], "r", 1);
            for (;;)
                ::pause();
        }
        ::close(ready[1]);
        char byte = 0;
        (void)!::read(ready[0], &byte, 1);  // named by now
        ::close(ready[0]);
        const auto stat = read_live_process_stat(pid_);
        start_time_ = stat ? stat->start_time : 0;
    }
    ~WaitingProcess() { end(); }
    WaitingProcess(const WaitingProcess&) = delete;
    WaitingProcess& operator=(const WaitingProcess&) = delete;

    // Kills and reaps it: its pid and start time then name no running process.
    void end() {
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    TrayIconFolderMaker maker() const { return {pid_, start_time_}; }

  private:
    pid_t pid_;
    uint64_t start_time_ = 0;
};

std::string folder_name(const TrayIconFolderMaker& maker, const std::string& random) {
    return "veltrin-tray-" + std::to_string(maker.pid) + "-" + std::to_string(maker.start_time) +
           "-" + random;
}

TrayIconFolderMaker this_process() {
    return {::getpid(), read_live_process_stat(::getpid())->start_time};
}

// A folder as a launcher leaves it: the icon file in it.
void icon_folder(const fs::path& path) {
    fs::create_directory(path);
    fs::permissions(path, fs::perms::owner_all);
    write_file(path / "main-tray.png", "\x89PNG icon");
}

void make_old(const fs::path& path) {
    const auto then =
        fs::file_time_type::clock::now() - kOlderTrayIconFolderAge - std::chrono::minutes(1);
    fs::last_write_time(path, then);
}

constexpr const char* kNoLauncherRuns = "no-such-launcher";

TEST(TrayIconFolderSweep, RemovesTheFoldersOfLaunchersThatNoLongerRunAndNothingElse) {
    ASSERT_EQ(::geteuid(), 0u) << "the folder of another user is made with chown";
    TempDir base;
    WaitingProcess gone;
    const TrayIconFolderMaker dead = gone.maker();
    gone.end();
    WaitingProcess running;
    const TrayIconFolderMaker self = this_process();
    TempDir elsewhere;
    icon_folder(elsewhere.path() / "target");

    struct Case {
        std::string what;
        std::string name;
        std::function<void(const fs::path&)> make;
        bool removed;
    };
    const std::vector<Case> cases = {
        {"maker gone", folder_name(dead, "Gone01"), icon_folder, true},
        {"maker gone before it wrote the icon", folder_name(dead, "Gone02"),
         [](const fs::path& path) { fs::create_directory(path); }, true},
        {"pid now names a process started at another time",
         folder_name({self.pid, self.start_time + 1}, "Reuse1"), icon_folder, true},
        {"older kind, untouched for long, no launcher runs", "veltrin-tray-Old001",
         [](const fs::path& path) {
             icon_folder(path);
             make_old(path);
         },
         true},
        {"this process's", folder_name(self, "Self01"), icon_folder, false},
        {"another running process's", folder_name(running.maker(), "Live01"), icon_folder, false},
        {"maker's start time unknown, pid running", folder_name({self.pid, 0}, "NoTime"),
         icon_folder, false},
        {"older kind, changed lately", "veltrin-tray-New001", icon_folder, false},
        {"a link to a folder", folder_name(dead, "Link01"),
         [&](const fs::path& path) {
             fs::create_directory_symlink(elsewhere.path() / "target", path);
         },
         false},
        {"another user's", folder_name(dead, "Other1"),
         [](const fs::path& path) {
             icon_folder(path);
             ASSERT_EQ(::chown(path.c_str(), 12345, 12345), 0);
         },
         false},
        {"holding a file of another kind", folder_name(dead, "Text01"),
         [](const fs::path& path) {
             icon_folder(path);
             write_file(path / "notes.txt", "someone's notes");
         },
         false},
        {"holding a folder", folder_name(dead, "Fold01"),
         [](const fs::path& path) {
             icon_folder(path);
             fs::create_directory(path / "more.png");
         },
         false},
        {"holding a link", folder_name(dead, "Link02"),
         [&](const fs::path& path) {
             fs::create_directory(path);
             fs::create_symlink(elsewhere.path() / "target" / "main-tray.png",
                                path / "main-tray.png");
         },
         false},
        {"a file, not a folder", folder_name(dead, "File01"),
         [](const fs::path& path) { write_file(path, "a file"); }, false},
        {"random part too short", folder_name(dead, "Short"), icon_folder, false},
        {"no start time", "veltrin-tray-" + std::to_string(dead.pid) + "-Nostrt", icon_folder,
         false},
        {"another prefix", "veltrin-trays-" + std::to_string(dead.pid) + "-1-Prefix", icon_folder,
         false},
    };
    size_t expected_removals = 0;
    for (const Case& c : cases) {
        c.make(base.path() / c.name);
        expected_removals += c.removed ? 1 : 0;
    }

    EXPECT_EQ(remove_stale_tray_icon_folders_in(base.path(), kNoLauncherRuns), expected_removals);
    for (const Case& c : cases) {
        EXPECT_EQ(fs::exists(fs::symlink_status(base.path() / c.name)), !c.removed) << c.what;
    }
    EXPECT_TRUE(fs::exists(elsewhere.path() / "target" / "main-tray.png"));
}

// A folder of the older kind says nothing of its maker: while another launcher runs, it may be
// that one's, however old.
TEST(TrayIconFolderSweep, KeepsOldFoldersOfTheOlderKindWhileAnotherLauncherRuns) {
    TempDir base;
    icon_folder(base.path() / "veltrin-tray-Old001");
    make_old(base.path() / "veltrin-tray-Old001");
    // A name no other process has, so that tests running at once do not meet.
    const std::string program = "tray-" + std::to_string(::getpid());
    WaitingProcess launcher(program);
    ASSERT_EQ(read_process_name(launcher.maker().pid), program);

    EXPECT_EQ(remove_stale_tray_icon_folders_in(base.path(), program), 0u);
    EXPECT_TRUE(fs::exists(base.path() / "veltrin-tray-Old001"));
    launcher.end();
    EXPECT_EQ(remove_stale_tray_icon_folders_in(base.path(), program), 1u);
    EXPECT_FALSE(fs::exists(base.path() / "veltrin-tray-Old001"));
}

// One sweep looks at a bounded number of folders; a later one goes on with the rest.
TEST(TrayIconFolderSweep, LooksAtABoundedNumberOfFoldersAtATime) {
    TempDir base;
    WaitingProcess gone;
    const TrayIconFolderMaker dead = gone.maker();
    gone.end();
    const size_t count = kMaxLookedAtTrayIconFolders + 5;
    for (size_t i = 0; i < count; ++i)
        icon_folder(base.path() / folder_name(dead, "n" + std::to_string(100000 + i).substr(1)));

    EXPECT_EQ(remove_stale_tray_icon_folders_in(base.path(), kNoLauncherRuns),
              kMaxLookedAtTrayIconFolders);
    EXPECT_EQ(remove_stale_tray_icon_folders_in(base.path(), kNoLauncherRuns), 5u);
    EXPECT_TRUE(fs::is_empty(base.path()));
}

// The folder a process makes carries its maker in its name from the start, so it is kept while
// the maker runs and swept once it has ended without removing it.
TEST(TrayIconFolder, IsKeptWhileItsMakerRunsAndSweptAfter) {
    TempDir runtime;
    ScopedEnv env("XDG_RUNTIME_DIR", runtime.path().string());
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t maker = ::fork();
    if (maker == 0) {
        // Made and filled, then the process ends without removing it, as a killed launcher does.
        const std::string folder = make_tray_icon_folder([](const std::string& path) {
            write_file(fs::path(path) / "main-tray.png", "\x89PNG icon");
        });
        const std::string line = folder + "\n";
        (void)!::write(report[1], line.data(), line.size());
        for (;;)
            ::pause();
    }
    ::close(report[1]);
    std::string folder;
    char c = 0;
    while (::read(report[0], &c, 1) == 1 && c != '\n')
        folder += c;
    ::close(report[0]);
    ASSERT_FALSE(folder.empty());

    EXPECT_EQ(fs::path(folder).parent_path(), runtime.path());
    EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all);
    const auto name = parse_tray_icon_folder_name(fs::path(folder).filename().string());
    ASSERT_TRUE(name && name->maker);
    EXPECT_EQ(name->maker->pid, maker);
    EXPECT_EQ(name->maker->start_time, read_live_process_stat(maker)->start_time);

    EXPECT_EQ(remove_stale_tray_icon_folders_in(runtime.path(), kNoLauncherRuns), 0u);
    EXPECT_TRUE(fs::exists(fs::path(folder) / "main-tray.png"));
    ::kill(maker, SIGKILL);
    ::waitpid(maker, nullptr, 0);
    EXPECT_EQ(remove_stale_tray_icon_folders_in(runtime.path(), kNoLauncherRuns), 1u);
    EXPECT_FALSE(fs::exists(folder));
}

// Writes an icon file as the launcher does: whole, or it throws.
void write_icon(const std::string& folder) {
    std::ofstream out(fs::path(folder) / "main-tray.png", std::ios::binary);
    out << std::string(16 * 1024, 'p');
    out.close();
    if (!out)
        throw std::runtime_error("cannot write the icon");
}

// A runtime folder on a full disk, whether it cannot take the folder or only the icon file in it:
// the icon goes to the temporary folder, and nothing of the failed attempt stays on that disk.
TEST(TrayIconFolder, GoesToTheTemporaryFolderWhenTheRuntimeFolderHasNoRoom) {
    const std::vector<std::pair<std::string, void (test_support::SmallDisk::*)()>> cases = {
        {"no block left", &test_support::SmallDisk::fill},
        {"no inode left", &test_support::SmallDisk::fill_inodes},
    };
    for (const auto& [what, fill] : cases) {
        SCOPED_TRACE(what);
        test_support::SmallDisk runtime;
        (runtime.*fill)();
        ScopedEnv env("XDG_RUNTIME_DIR", runtime.path().string());
        const fs::path folder = make_tray_icon_folder(write_icon);
        EXPECT_EQ(folder.parent_path(), fs::path(g_get_tmp_dir()));
        EXPECT_EQ(fs::file_size(folder / "main-tray.png"), 16u * 1024);
        for (const auto& entry : fs::directory_iterator(runtime.path()))
            EXPECT_FALSE(entry.path().filename().string().starts_with("veltrin-tray-"))
                << entry.path();
        fs::remove_all(folder);
    }
}

}  // namespace
}  // namespace veltrin
