// The file helpers facing what other programs leave in the launcher's folders.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <set>
#include <string>

#include "common/atomic_file.h"
#include "common/os_error.h"
#include "common/read_file.h"
#include "common/temp_file_sweep.h"
#include "support/temp_home.h"

namespace veltrin {
namespace {

namespace fs = std::filesystem;

// Answers 0 when the read succeeds and the OS error code when it throws OsError; any other
// exception propagates into the test.
int read_error(const fs::path& path) {
    try {
        read_whole_file(path, 1024);
        return 0;
    } catch (const OsError& e) {
        return e.code();
    }
}

TEST(ReadWholeFile, RefusesAtOnceWhatIsNoSmallRegularFile) {
    TempHome home;
    const fs::path dir = home.path();
    write_file(dir / "small", "abc");
    write_file(dir / "exact", std::string(1024, 'x'));
    write_file(dir / "large", std::string(1025, 'x'));
    fs::create_symlink(dir / "small", dir / "link");
    fs::create_symlink("/dev/zero", dir / "zero");
    fs::create_symlink(dir / "missing", dir / "dangling");
    fs::create_directory(dir / "folder");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    // The limit of 1024 lets "exact" through and refuses "large". The link is followed to its
    // file, while /dev/zero (reached through a link) and the fifo are refused before any read,
    // since reading them would never end or would wait for a writer.
    const std::pair<const char*, int> cases[] = {
        {"small", 0},       {"exact", 0},        {"link", 0},
        {"large", EFBIG},   {"zero", EINVAL},    {"fifo", EINVAL},
        {"folder", EISDIR}, {"missing", ENOENT}, {"dangling", ENOENT},
    };
    const auto started = std::chrono::steady_clock::now();
    for (const auto& [name, error] : cases)
        EXPECT_EQ(read_error(dir / name), error) << name;
    // Finishing within a second shows that none of the refused cases blocked, above all the fifo,
    // which has no writer.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
    EXPECT_EQ(read_whole_file(dir / "link"), "abc");
}

TEST(ReadWholeFile, ReadsEveryByteWhateverLengthTheFileReports) {
    TempHome home;
    // Lengths on both sides of 4096 and 65536 cover reads that end exactly at a chunk boundary or
    // one byte past it.
    for (const size_t length : {0, 1, 4095, 4096, 4097, 65537, 300000}) {
        std::string content(length, '\0');
        // A repeating 23-letter pattern does not line up with power-of-two chunks, so a repeated
        // or skipped chunk changes the content.
        for (size_t i = 0; i < length; ++i)
            content[i] = static_cast<char>('a' + i % 23);
        const fs::path path = home.path() / ("file" + std::to_string(length));
        write_file(path, content);
        EXPECT_EQ(read_whole_file(path, 300000) == content, true) << length;
    }
    // Files under /proc report no length; this one holds more than a line.
    const std::string status = read_whole_file("/proc/self/status", 1024 * 1024);
    // rfind from position 0 matches only at the start, so this checks that the text begins with
    // "Name:".
    EXPECT_EQ(status.rfind("Name:", 0), 0u);
    EXPECT_EQ(status.back(), '\n');
    EXPECT_NE(status.find("\nPid:"), std::string::npos);
}

// The id of a process that has ended: a writer that is gone.
pid_t ended_process() {
    // The child exits at once, and waitpid reaps it, so the returned id belongs to no running
    // process.
    const pid_t ended = ::fork();
    if (ended == 0)
        ::_exit(0);
    EXPECT_GT(ended, 0);
    ::waitpid(ended, nullptr, 0);
    return ended;
}

TEST(TempFileSweep, ANewWriteRemovesOnlyStraysOfTheFileItWrites) {
    TempHome home;
    const fs::path dir = home.path() / "folder";
    fs::create_directories(dir);
    // A process that has ended, and one that is running (whoever started this test).
    const std::string dead = std::to_string(ended_process());
    const std::string alive = std::to_string(::getppid());
    // The test's own id counts as a live writer: its fresh file is kept.
    const std::string self = std::to_string(::getpid());

    const auto make = [&](const std::string& name, bool old) {
        write_file(dir / name, std::string(100, 'x'));
        if (old) {
            // Two hours back is the age the cases treat as stale: "alive … a1B2c4" and "q1W2e4"
            // differ from their kept neighbours only by this age, and they are removed.
            const auto then = fs::file_time_type::clock::now() - std::chrono::hours(2);
            fs::last_write_time(dir / name, then);
        }
    };
    struct Case {
        std::string name;
        bool old;
        bool removed;
    };
    // Removed are temporary files of config.toml whose writer is gone, or that are old, or that
    // carry no process id and are old. Kept are names made for other files, names without the
    // leading dot, names with a short random part, and backups.
    const Case cases[] = {
        {".config.toml.tmp-" + dead + "-a1B2c3", false, true},
        // Names of the pattern made for other files, ours or not, are someone else's.
        {".veltrin.tmp-" + dead + "-Zz9Yy8", false, false},
        {".notes.txt.tmp-" + dead + "-abcdef", true, false},
        {".xconfig.toml.tmp-" + dead + "-a1B2c3", true, false},
        {".config.toml.tmp-" + alive + "-a1B2c3", false, false},
        {".config.toml.tmp-" + alive + "-a1B2c4", true, true},
        {".config.toml.tmp-" + self + "-a1B2c3", false, false},
        {".config.toml.tmp-q1W2e3", false, false},
        {".config.toml.tmp-q1W2e4", true, true},
        {".veltrin.tmp-q1W2e3", true, false},
        {"config.toml.tmp-" + dead + "-a1B2c3", true, false},
        {".config.toml.tmp-" + dead + "-a1B2", true, false},
        {".config.toml.bak-20261214T100000Z", true, false},
        {"notes.txt", true, false},
    };
    for (const Case& c : cases)
        make(c.name, c.old);
    // Neither a link nor a folder of the pattern is a temporary file of ours.
    fs::create_symlink("/etc/hostname", dir / (".config.toml.tmp-" + dead + "-a1B2l1"));
    fs::create_directory(dir / (".config.toml.tmp-" + dead + "-a1B2d1"));

    // The atomic write of config.toml is what triggers the sweep of its own strays.
    write_file_atomically(dir / "config.toml", "x = 1\n", 0600);

    for (const Case& c : cases)
        EXPECT_EQ(fs::exists(fs::symlink_status(dir / c.name)), !c.removed) << c.name;
    EXPECT_TRUE(fs::is_symlink(dir / (".config.toml.tmp-" + dead + "-a1B2l1")));
    EXPECT_TRUE(fs::is_directory(dir / (".config.toml.tmp-" + dead + "-a1B2d1")));
    // The write's own temporary file is gone too, renamed into place.
    std::set<std::string> leftovers;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(".config.toml.tmp-" + self))
            leftovers.insert(name);
    }
    // Only the pre-existing fresh file of this process remains, since the write's own temporary
    // file has been renamed onto config.toml.
    EXPECT_EQ(leftovers, std::set<std::string>{".config.toml.tmp-" + self + "-a1B2c3"});
    EXPECT_EQ(read_file(dir / "config.toml"), "x = 1\n");
}

// When the written path is a link, the strays are looked for beside the link's target, and there
// only those made for config.toml go.
TEST(TempFileSweep, BesideALinkedTargetOnlyThatFilesStraysGo) {
    TempHome home;
    const std::string dead = std::to_string(ended_process());
    // The configuration is a link into the user's own folder of settings, where the user's
    // programs keep temporary files of the same shape.
    const fs::path target = home.write("dotfiles/config.toml", "old");
    const fs::path link = home.path() / ".veltrin" / "config.toml";
    fs::create_directories(link.parent_path());
    fs::create_symlink("../dotfiles/config.toml", link);
    // Files made for notes.txt survive whether or not their writer still runs.
    const std::string foreign[] = {".notes.txt.tmp-999999-abcdef",
                                   ".notes.txt.tmp-" + dead + "-abcdef"};
    for (const std::string& name : foreign)
        write_file(target.parent_path() / name, "the user's");
    const fs::path own = target.parent_path() / (".config.toml.tmp-" + dead + "-abcdef");
    write_file(own, "half of an interrupted write");

    // The write goes through the link to the target, so the link itself stays a link.
    write_file_atomically(link, "new", 0600);

    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(read_file(target), "new");
    for (const std::string& name : foreign)
        EXPECT_EQ(read_file(target.parent_path() / name), "the user's") << name;
    EXPECT_FALSE(fs::exists(own));
}

}  // namespace
}  // namespace veltrin
