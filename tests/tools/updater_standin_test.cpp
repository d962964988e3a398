/*
 * Runs the updater binary as a child process against a temporary home laid out like an installed
 * app with a staged update, then checks the files it leaves, what it prints and its exit status.
 * Each case builds a fresh Layout, whose TempHome swaps HOME for that case. Each case gives the
 * updater a pid to wait for; exited_pid supplies one that has already ended, so most tests need
 * not wait. Helpers poll for files, read process states from /proc and decode wait statuses.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/shell_record.h"
#include "support/temp_home.h"
#include "tools/support/child_process.h"

namespace veltrin::tools_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The updater under test, at the path named by the VELTRIN_UPDATER_STANDIN_PATH macro.
constexpr const char* kUpdater = VELTRIN_UPDATER_STANDIN_PATH;
// Upper bound for each wait on the updater, so a hung updater fails the test instead of blocking
// it.
constexpr auto kPatience = 10s;
// The old launcher's contents, compared against to show an install left the old file untouched.
const std::string kOldBytes = "old launcher\n";

// A home with an installed launcher in ~/.veltrin/app/bin and an update staged in
// ~/.veltrin/updates/v2, the way the agent core leaves them for the launcher.
struct Layout {
    // The old launcher is written 0755 and the staged one 0644, so a later mode check shows the
    // installed file keeps the replaced file's mode. The nested notes file means the staging
    // folder can only go by recursive removal, and outside/keep.txt gives a folder beyond
    // ~/.veltrin for cleanup cases to aim at.
    Layout() {
        write_file(old_path, kOldBytes, fs::perms(0755));
        write_file(new_path, new_bytes, fs::perms(0644));
        write_file(staging / "notes" / "changes.txt", "changes\n");
        write_file(outside / "keep.txt", "keep\n");
    }

    // Members are initialised in declaration order, so home must stay first and each path after
    // the ones it is built from; new_bytes needs marker already set.
    TempHome home;
    fs::path veltrin = home.path() / ".veltrin";
    fs::path install_folder = veltrin / "app" / "bin";
    fs::path old_path = install_folder / "veltrin-launcher";
    fs::path staging = veltrin / "updates" / "v2";
    fs::path new_path = staging / "veltrin-launcher";
    fs::path marker = home.path() / "launched";
    fs::path outside = home.path() / "outside";
    // The new launcher proves it was started by leaving a marker file.
    std::string new_bytes =
        "#!/bin/sh\n" + veltrin::testing::write_record_whole("echo started", marker);
};

// Starts /bin/true and waits for it, so the returned pid belongs to a process that has ended and
// been reaped, leaving the updater nothing to wait for.
pid_t exited_pid() {
    ChildProcess finished({"/bin/true"});
    finished.wait(kPatience);
    return finished.pid();
}

std::vector<std::string> updater_argv(pid_t pid, const std::string& old_path,
                                      const std::string& new_path, const std::string& launch,
                                      const std::string& cleanup) {
    return {kUpdater,   "--pid", std::to_string(pid), "--old", old_path, "--new", new_path,
            "--launch", launch,  "--cleanup",         cleanup};
}

// A set, so comparisons ignore directory order yet still show any extra entry such as a leftover
// temporary file.
std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename());
    return names;
}

// Polls every 20 ms, since the launched program runs on after the updater has exited and writes
// its marker later; false once the deadline passes without the file.
bool appears_within(const fs::path& path, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!fs::exists(path)) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// The state letter follows the command name, which sits in parentheses and may itself hold spaces
// or ')', so the last ')' is searched for: in "1234 (sleep) Z 1" it is at index 11 and the state
// at 13. Empty or cut-short contents give '?'.
char process_state(pid_t pid) {
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    const auto name_end = stat.rfind(')');
    return name_end == std::string::npos || name_end + 2 >= stat.size() ? '?' : stat[name_end + 2];
}

// True only for a normal exit with this code; a time-out (no status) or a death by signal gives
// false.
bool exited_with(const std::optional<int>& status, int code) {
    return status && WIFEXITED(*status) && WEXITSTATUS(*status) == code;
}

TEST(UpdaterStandinTest, InstallsTheNewExecutableStartsItAndRemovesTheStagingFolder) {
    Layout layout;
    // The launch path is the old path itself, so the marker proves the replaced file is what runs.
    ChildProcess updater(updater_argv(exited_pid(), layout.old_path, layout.new_path,
                                      layout.old_path, layout.staging));
    const auto status = updater.wait(kPatience);
    EXPECT_TRUE(exited_with(status, 0)) << updater.err();
    EXPECT_EQ(updater.err(), "");

    EXPECT_EQ(read_file(layout.old_path), layout.new_bytes);
    // 0755 although the staged file was 0644: the mode comes from the file being replaced.
    EXPECT_EQ(fs::status(layout.old_path).permissions(), fs::perms(0755));
    EXPECT_EQ(names_in(layout.install_folder), std::set<std::string>{"veltrin-launcher"})
        << "no temporary file is left behind";
    EXPECT_TRUE(appears_within(layout.marker, 5s)) << "the new launcher was not started";
    EXPECT_FALSE(fs::exists(layout.staging));
    // Only the v2 staging folder goes; its parent updates folder stays.
    EXPECT_TRUE(fs::exists(layout.veltrin / "updates"));
}

TEST(UpdaterStandinTest, ReplacesTheTargetOfALinkedOldPathAndKeepsTheLink) {
    Layout layout;
    const fs::path link = layout.home.path() / "bin" / "veltrin-launcher";
    fs::create_directories(link.parent_path());
    // A link elsewhere in home that points at the installed launcher, passed as both --old and
    // --launch.
    fs::create_symlink(layout.old_path, link);

    ChildProcess updater(updater_argv(exited_pid(), link, layout.new_path, link, layout.staging));
    EXPECT_TRUE(exited_with(updater.wait(kPatience), 0)) << updater.err();

    // The link is not replaced by a file; the new bytes land in its target instead.
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::read_symlink(link), layout.old_path);
    EXPECT_EQ(read_file(layout.old_path), layout.new_bytes);
    EXPECT_EQ(fs::status(layout.old_path).permissions(), fs::perms(0755));
    EXPECT_TRUE(appears_within(layout.marker, 5s));
}

TEST(UpdaterStandinTest, RefusesANewPathThatIsNotARegularFileAndTouchesNothing) {
    struct Case {
        const char* name;
        std::function<fs::path(const Layout&)> make_new;
    };
    // Each case yields a --new path that is not a regular file: a folder, a missing path, a link
    // resolving to a folder and a FIFO.
    const std::vector<Case> cases = {
        {"a folder",
         [](const Layout& l) {
             fs::create_directories(l.staging / "folder");
             return l.staging / "folder";
         }},
        {"missing", [](const Layout& l) { return l.staging / "absent"; }},
        {"a link to a folder",
         [](const Layout& l) {
             fs::create_directories(l.staging / "folder");
             fs::create_directory_symlink(l.staging / "folder", l.staging / "link");
             return l.staging / "link";
         }},
        {"a named pipe",
         [](const Layout& l) {
             const fs::path fifo = l.staging / "fifo";
             ::mkfifo(fifo.c_str(), 0644);
             return fifo;
         }},
    };
    for (const auto& c : cases) {
        // A fresh Layout per case, so leftovers from one case cannot affect the next.
        Layout layout;
        const fs::path new_path = c.make_new(layout);
        ChildProcess updater(
            updater_argv(exited_pid(), layout.old_path, new_path, layout.old_path, layout.staging));
        // Status 1 with a message prefixed by the program name marks a refused install, distinct
        // from the 64 of a bad command line.
        EXPECT_TRUE(exited_with(updater.wait(kPatience), 1)) << c.name;
        EXPECT_TRUE(updater.err().starts_with("veltrin-updater: ")) << c.name << updater.err();

        EXPECT_EQ(read_file(layout.old_path), kOldBytes) << c.name;
        EXPECT_EQ(fs::status(layout.old_path).permissions(), fs::perms(0755)) << c.name;
        EXPECT_EQ(names_in(layout.install_folder), std::set<std::string>{"veltrin-launcher"})
            << c.name;
        // The checked path is the original staged launcher, not the case's --new path, showing the
        // staging folder was not cleaned up on failure.
        EXPECT_TRUE(fs::exists(layout.new_path)) << c.name << ": the staged update is kept";
        EXPECT_FALSE(fs::exists(layout.marker)) << c.name << ": nothing is launched";
    }
}

TEST(UpdaterStandinTest, AMalformedCommandLineGetsUsageAndStatus64) {
    Layout layout;
    const std::string pid = std::to_string(exited_pid());
    const std::string old_path = layout.old_path;
    const std::string new_path = layout.new_path;
    const std::string staging = layout.staging;
    // In order: no arguments, --cleanup missing, --cleanup without a value, --old twice, --pid
    // twice with --old absent, an unknown --staged, an extra trailing argument, and PIDs that are
    // not a number, zero, negative or followed by a stray character.
    const std::vector<std::vector<std::string>> command_lines = {
        {},
        {"--pid", pid, "--old", old_path, "--new", new_path, "--launch", old_path},
        {"--pid", pid, "--old", old_path, "--new", new_path, "--launch", old_path, "--cleanup"},
        {"--pid", pid, "--old", old_path, "--new", new_path, "--launch", old_path, "--old",
         old_path},
        {"--pid", pid, "--pid", pid, "--new", new_path, "--launch", old_path, "--cleanup", staging},
        {"--pid", pid, "--old", old_path, "--new", new_path, "--launch", old_path, "--staged",
         staging},
        {"--pid", pid, "--old", old_path, "--new", new_path, "--launch", old_path, "--cleanup",
         staging, "--now"},
        {"--pid", "abc", "--old", old_path, "--new", new_path, "--launch", old_path, "--cleanup",
         staging},
        {"--pid", "0", "--old", old_path, "--new", new_path, "--launch", old_path, "--cleanup",
         staging},
        {"--pid", "-5", "--old", old_path, "--new", new_path, "--launch", old_path, "--cleanup",
         staging},
        {"--pid", pid + "x", "--old", old_path, "--new", new_path, "--launch", old_path,
         "--cleanup", staging},
    };
    for (const auto& arguments : command_lines) {
        std::vector<std::string> argv = {kUpdater};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        ChildProcess updater(argv);
        // The argument count is streamed to help tell which command line failed.
        EXPECT_TRUE(exited_with(updater.wait(kPatience), 64)) << arguments.size();
        EXPECT_NE(updater.err().find("usage: veltrin-updater --pid PID"), std::string::npos)
            << updater.err();
    }
    // After every malformed run, neither the installed launcher nor the staging folder has been
    // touched.
    EXPECT_EQ(read_file(layout.old_path), kOldBytes);
    EXPECT_TRUE(fs::exists(layout.staging));
}

TEST(UpdaterStandinTest, RemovesOnlyAStagingFolderInsideVeltrinHome) {
    // watched is the path whose presence shows the outcome; an empty old_path means the Layout's
    // own launcher is passed as --old.
    struct Prepared {
        std::string cleanup;
        fs::path watched;  // what must be gone, or still there
        std::string old_path = {};
    };
    struct Case {
        const char* name;
        std::function<Prepared(Layout&)> prepare;
        bool removed;
    };
    const std::vector<Case> cases = {
        {"the staging folder",
         [](Layout& l) {
             return Prepared{l.staging, l.staging};
         },
         true},
        {"the staging folder spelt with ..",
         [](Layout& l) {
             return Prepared{l.veltrin / "app" / ".." / "updates" / "v2", l.staging};
         },
         true},
        {"the staging folder through a link inside ~/.veltrin",
         [](Layout& l) {
             // A link inside ~/.veltrin that leads to the staging folder is accepted, and the
             // folder it leads to is what must be gone.
             fs::create_directory_symlink(l.staging, l.veltrin / "current");
             return Prepared{l.veltrin / "current", l.staging};
         },
         true},
        {"the staging folder with HOME reached through a link",
         [](Layout& l) {
             // HOME is switched to a linked spelling of the same folder before the updater starts,
             // so the updater sees the alias while --cleanup uses the real path, and removal still
             // happens. The Layout's TempHome puts the earlier HOME back when the case ends.
             fs::create_directory_symlink(l.home.path(), l.home.path() / "alias");
             ::setenv("HOME", (l.home.path() / "alias").c_str(), 1);
             return Prepared{l.staging, l.staging};
         },
         true},
        {"~/.veltrin itself",
         [](Layout& l) {
             return Prepared{l.veltrin, l.veltrin};
         },
         false},
        {"~/.veltrin spelt with ..",
         [](Layout& l) {
             // The .. after updates resolves back to ~/.veltrin itself, which must survive.
             return Prepared{l.veltrin / "updates" / "..", l.veltrin};
         },
         false},
        {"~/.veltrin through a link",
         [](Layout& l) {
             fs::create_directory_symlink(l.veltrin, l.home.path() / "veltrin-link");
             // The watched path is the updates folder inside ~/.veltrin, which removal through the
             // link would also take.
             return Prepared{l.home.path() / "veltrin-link", l.veltrin / "updates"};
         },
         false},
        {"the folder of --old",
         [](Layout& l) {
             return Prepared{l.install_folder, l.install_folder};
         },
         false},
        {"a folder above the folder of --old",
         [](Layout& l) {
             return Prepared{l.veltrin / "app", l.install_folder};
         },
         false},
        {"the folder a linked --old points into",
         [](Layout& l) {
             const fs::path link = l.veltrin / "launcher-link";
             fs::create_symlink(l.old_path, link);
             // --old is a link inside ~/.veltrin into the install folder, so the folder holding
             // the link's target is protected too, and the install writes through the link.
             return Prepared{l.install_folder, l.install_folder, link};
         },
         false},
        {"a folder outside ~/.veltrin",
         [](Layout& l) {
             return Prepared{l.outside, l.outside / "keep.txt"};
         },
         false},
        {"a link inside ~/.veltrin to a folder outside",
         [](Layout& l) {
             fs::create_directory_symlink(l.outside, l.veltrin / "escape");
             // The link starts inside ~/.veltrin but leads outside, and keep.txt there must
             // survive.
             return Prepared{l.veltrin / "escape", l.outside / "keep.txt"};
         },
         false},
        {"a file inside ~/.veltrin",
         [](Layout& l) {
             write_file(l.veltrin / "notes.txt", "notes\n");
             return Prepared{l.veltrin / "notes.txt", l.veltrin / "notes.txt"};
         },
         false},
        {"a folder that does not exist",
         [](Layout& l) {
             return Prepared{l.veltrin / "gone", l.staging};
         },
         false},
        {"no folder at all",
         [](Layout& l) {
             // An empty --cleanup value still gives status 0 with a complaint on standard error,
             // unlike the value-less --cleanup that gives 64 in the malformed-command test.
             return Prepared{"", l.staging};
         },
         false},
    };
    for (const auto& c : cases) {
        Layout layout;
        const Prepared prepared = c.prepare(layout);
        const std::string old_path =
            prepared.old_path.empty() ? layout.old_path.string() : prepared.old_path;
        ChildProcess updater(
            updater_argv(exited_pid(), old_path, layout.new_path, "/bin/true", prepared.cleanup));
        // Every case exits 0 with the new launcher installed; a refused cleanup shows only as text
        // on standard error, while a completed one prints nothing.
        EXPECT_TRUE(exited_with(updater.wait(kPatience), 0)) << c.name << "\n" << updater.err();
        EXPECT_EQ(read_file(layout.old_path), layout.new_bytes) << c.name;
        EXPECT_EQ(fs::exists(prepared.watched), !c.removed) << c.name;
        EXPECT_EQ(updater.err().empty(), c.removed) << c.name << "\n" << updater.err();
    }
}

TEST(UpdaterStandinTest, WaitsForThePidAndProceedsOnceOnlyAZombieIsLeft) {
    Layout layout;
    // A live process for the updater to wait on; it is a child of this test, so once killed it
    // stays a zombie until the test reaps it.
    ChildProcess launcher({"/bin/sleep", "60"});
    ChildProcess updater(updater_argv(launcher.pid(), layout.old_path, layout.new_path,
                                      layout.old_path, layout.staging));

    // The predicate never holds, so this only gives the updater 400 ms to run while its output is
    // collected.
    EXPECT_FALSE(updater.read_until([] { return false; }, 400ms));
    EXPECT_TRUE(updater.running()) << "the updater must wait while the process runs";
    EXPECT_EQ(read_file(layout.old_path), kOldBytes);

    // Ended but not reaped, as a launcher whose parent has not collected it yet.
    launcher.signal(SIGKILL);
    // The launcher was killed but not reaped, so the updater has to count a zombie pid as ended to
    // get this far.
    EXPECT_TRUE(exited_with(updater.wait(kPatience), 0)) << updater.err();
    // Checked after the updater finished, this shows the pid was still an unreaped zombie when the
    // updater went ahead.
    EXPECT_EQ(process_state(launcher.pid()), 'Z');
    EXPECT_EQ(read_file(layout.old_path), layout.new_bytes);
    EXPECT_TRUE(appears_within(layout.marker, 5s));
}

}  // namespace
}  // namespace veltrin::tools_test
