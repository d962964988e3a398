/*
 * Tests home_dir and documents_dir under a TempHome. home_dir reads HOME on each call and falls
 * back to the user database when HOME is empty. documents_dir reads XDG_DOCUMENTS_DIR from
 * user-dirs.dirs under XDG_CONFIG_HOME or ~/.config, expanding $HOME and backslash escapes.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "common/user_dirs.h"
#include "support/temp_home.h"

namespace veltrin {
namespace {

TEST(HomeDir, FollowsHomeOnEveryCall) {
    TempHome home;
    EXPECT_EQ(home_dir(), home.path());
    setenv("HOME", "/elsewhere", 1);
    EXPECT_EQ(home_dir(), std::filesystem::path("/elsewhere"));
}

TEST(HomeDir, EmptyHomeFallsBackToTheUserDatabase) {
    TempHome home;
    setenv("HOME", "", 1);
    const auto dir = home_dir();
    ASSERT_TRUE(dir.has_value());
    EXPECT_FALSE(dir->empty());
    // The database answer differs from the TempHome path, which only HOME pointed to.
    EXPECT_NE(*dir, home.path());
}

TEST(DocumentsDir, ReadsTheUserDirsFile) {
    TempHome home;
    unsetenv("XDG_CONFIG_HOME");
    // XDG_CONFIG_HOME is unset so that the file under .config is the one read.
    EXPECT_EQ(documents_dir(), std::nullopt);  // no file: no documents folder

    // "$HOME/" alone means disabled. That, an unquoted relative value, or a file without the key
    // each give nullopt.
    const struct {
        std::string file;
        std::optional<std::filesystem::path> expected;
    } cases[] = {
        {"XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n", home.path() / "Docs"},
        {"# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOCUMENTS_DIR=\"/srv/papers\"\n",
         "/srv/papers"},
        {"XDG_DOCUMENTS_DIR=\"$HOME/My\\ Files\"\n", home.path() / "My Files"},
        {"XDG_DOCUMENTS_DIR=\"$HOME/\"\n", std::nullopt},  // disabled
        {"XDG_DOCUMENTS_DIR=relative\n", std::nullopt},
        {"XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n", std::nullopt},
    };
    for (const auto& c : cases) {
        home.write(".config/user-dirs.dirs", c.file);
        EXPECT_EQ(documents_dir(), c.expected) << c.file;
    }
}

TEST(DocumentsDir, HonoursXdgConfigHome) {
    TempHome home;
    home.write("cfg/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Elsewhere\"\n");
    setenv("XDG_CONFIG_HOME", (home.path() / "cfg").c_str(), 1);
    EXPECT_EQ(documents_dir(), home.path() / "Elsewhere");
    // Unset again so later tests in the process do not read this folder.
    unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
}  // namespace veltrin
