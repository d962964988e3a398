/*
 * Tests small shared helpers. http_status_text joins a code to its phrase or to an unknown marker.
 * write_file_atomically replaces a file, sets the given mode, writes through a symlink, leaves no
 * temporary file, and leaves a folder target untouched when it fails. read_link_target_at returns
 * a link's whole target whatever size hint it gets, and logging::parse_filter turns a filter
 * string into the level for the veltrin_launcher target. TempHome gives each test a fresh folder,
 * and OsError carries the errno.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "common/atomic_file.h"
#include "common/file_system.h"
#include "common/http_status.h"
#include "common/logging.h"
#include "common/os_error.h"
#include "support/temp_home.h"

namespace veltrin {
namespace {

TEST(HttpStatusText, CodeAndReasonPhrase) {
    const std::pair<int, std::string> cases[] = {
        {200, "200 OK"},
        {401, "401 Unauthorized"},
        {404, "404 Not Found"},
        {413, "413 Content Too Large"},
        {429, "429 Too Many Requests"},
        {503, "503 Service Unavailable"},
        {599, "599 <unknown status code>"},
        {306, "306 <unknown status code>"},
    };
    // 599 and 306 both get the unknown marker, so the phrase depends on the exact code, not on its
    // hundreds.
    for (const auto& [code, expected] : cases)
        EXPECT_EQ(http_status_text(code), expected);
}

mode_t mode_of(const std::filesystem::path& path) {
    struct stat info {};
    stat(path.c_str(), &info);
    // Masks to permission and special bits. The stat result is not checked, so a failed call reads
    // as mode 0 from the zeroed struct.
    return info.st_mode & 07777;
}

TEST(AtomicFile, ReplacesWithTheFinalModeAndLeavesNoTemporary) {
    TempHome home;
    const auto file = home.path() / "config.toml";
    home.write("config.toml", "old");
    chmod(file.c_str(), 0644);
    // The file starts at 0644 and must end at 0600, so the mode argument wins over the old file's
    // mode. One directory entry afterwards shows no temporary file was left.
    write_file_atomically(file, "new", 0600);
    EXPECT_EQ(read_file(file), "new");
    EXPECT_EQ(mode_of(file), 0600u);
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(home.path()))
        ++entries;
    EXPECT_EQ(entries, 1u);
}

TEST(AtomicFile, ReplacesTheTargetOfALinkAndKeepsTheLink) {
    TempHome home;
    home.write("real/config.toml", "old");
    std::filesystem::create_directories(home.path() / "dotfiles");
    // The link target is relative to the link's own folder. After the write the link is still a
    // link, and the new content lands in the file it points at.
    std::filesystem::create_symlink("../real/config.toml", home.path() / "dotfiles/config.toml");
    write_file_atomically(home.path() / "dotfiles/config.toml", "new", 0600);
    EXPECT_TRUE(std::filesystem::is_symlink(home.path() / "dotfiles/config.toml"));
    EXPECT_EQ(read_file(home.path() / "real/config.toml"), "new");
}

TEST(AtomicFile, FailureLeavesTheOldFile) {
    TempHome home;
    // The target is a folder: the rename fails and nothing is left behind.
    std::filesystem::create_directories(home.path() / "target.toml");
    EXPECT_THROW(write_file_atomically(home.path() / "target.toml", "x", 0600), OsError);
    EXPECT_TRUE(std::filesystem::is_directory(home.path() / "target.toml"));
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(home.path()))
        ++entries;
    EXPECT_EQ(entries, 1u);
    // A folder path through a regular file cannot even hold the temporary file.
    home.write("plain", "x");
    try {
        write_file_atomically(home.path() / "plain/config.toml", "x", 0600);
        FAIL();
    } catch (const OsError& e) {
        // A parent path that is a regular file fails with ENOTDIR. The message is the system text
        // followed by the errno in parentheses.
        EXPECT_STREQ(e.what(), "Not a directory (os error 20)");
    }
}

// The size lstat gave may be short of the target by the time it is read: the link may have been
// replaced by a longer one. The target is read whole all the same, never cut at the old size.
TEST(ReadLinkTarget, ReadsTheWholeTargetWhateverTheSizeHint) {
    TempHome home;
    const std::string target = std::string(300, 'x') + "/libpiper.so.1";
    ASSERT_EQ(::symlink(target.c_str(), (home.path() / "link").c_str()), 0);
    const int folder = ::open(home.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    // The target is 314 bytes. Each hint, the exact size, zero or any smaller number, must still
    // return all 314.
    for (const size_t hint : {target.size(), size_t{0}, size_t{10}, size_t{63}, size_t{64}})
        EXPECT_EQ(read_link_target_at(folder, "link", hint), target) << "size hint " << hint;
    try {
        read_link_target_at(folder, "missing", 0);
        ADD_FAILURE() << "a missing link has no target";
    } catch (const OsError& e) {
        EXPECT_EQ(e.code(), ENOENT);
    }
    ::close(folder);
}

TEST(LogFilter, ParsesLevelsAndDirectives) {
    using spdlog::level::level_enum;
    // A bare level sets the default, and a veltrin_launcher directive overrides it in any
    // position. Other targets are ignored, giving off when no default is set. An empty string, an
    // unknown level or a space gives nullopt.
    const std::pair<std::string, std::optional<level_enum>> cases[] = {
        {"debug", level_enum::debug},
        {"WARN", level_enum::warn},
        {"info,veltrin_launcher=trace", level_enum::trace},
        {"veltrin_launcher=error,info", level_enum::err},
        {"warn,other_crate=debug", level_enum::warn},
        {"other_crate=debug", level_enum::off},
        {"veltrin_launcher", level_enum::trace},
        {"", std::nullopt},
        {"loud", level_enum::off},  // a bare word is a target, not ours
        {"veltrin_launcher=shout", std::nullopt},
        {"a b=c", std::nullopt},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(logging::parse_filter(text), expected) << text;
}

}  // namespace
}  // namespace veltrin
