/*
 * Tests for how the core's path is located: parent_directory, the ordered candidate search in
 * locate_veltrin and its profile-dependent variant, profile name checks, and path_exists. InFolder
 * changes the current directory for one test, so that the relative candidates resolve inside a
 * temporary folder. The tests build file trees under TempDir and check which path each function
 * returns as files appear or disappear.
 */
#include "core_control/veltrin_location.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "common/file_system.h"
#include "core_control/support/fixtures.h"

namespace veltrin {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

// Runs the test body in a folder of its own, so the relative candidates can be made to exist.
class InFolder {
  public:
    // The current directory is process-wide, so it is saved here and restored by the destructor
    // even when an expectation fails.
    explicit InFolder(const fs::path& folder) : old_(fs::current_path()) {
        fs::current_path(folder);
    }
    ~InFolder() { fs::current_path(old_); }

  private:
    fs::path old_;
};

TEST(ParentDirectory, DropsOneComponentUntilNothingIsLeft) {
    // "/" and "" have no parent, while a single relative name such as "launcher" or "." has the
    // empty path as its parent.
    EXPECT_EQ(parent_directory("/a/b"), fs::path("/a"));
    EXPECT_EQ(parent_directory("/a"), fs::path("/"));
    EXPECT_EQ(parent_directory("/"), std::nullopt);
    EXPECT_EQ(parent_directory("launcher"), fs::path(""));
    EXPECT_EQ(parent_directory("."), fs::path(""));
    EXPECT_EQ(parent_directory(""), std::nullopt);
}

TEST(LocateVeltrin, TriesTheCandidatesInOrder) {
    TempDir dir;
    const fs::path root = dir.path() / "tree";
    const fs::path exe_dir = root / "a" / "b" / "c";
    const fs::path exe = exe_dir / "veltrin-launcher";
    const fs::path work = dir.path() / "cwd";
    // The list is in search order; the last entry is relative and resolves against the current
    // folder, work.
    const std::vector<fs::path> candidates = {
        exe_dir / "veltrin-x86_64-unknown-linux-gnu",
        exe_dir / "binaries" / "veltrin-x86_64-unknown-linux-gnu",
        root / "target" / "release" / "veltrin",
        exe_dir / "veltrin",
        "veltrin/target/release/veltrin",
    };
    fs::create_directories(work);
    InFolder in_work(work);
    for (const fs::path& candidate : candidates)
        write_file(candidate, "core");

    // Each candidate wins while it exists, over every candidate after it.
    for (const fs::path& candidate : candidates) {
        // Removing the winner after each check lets the next candidate win on the next round.
        EXPECT_EQ(locate_veltrin(std::nullopt, exe), candidate);
        fs::remove(candidate);
    }
    // With every candidate gone, the answer is the release build path under the tree root even
    // though no file exists there.
    EXPECT_EQ(locate_veltrin(std::nullopt, exe), root / "target" / "release" / "veltrin");
    // The extracted core comes first and is not even looked at.
    EXPECT_EQ(locate_veltrin(fs::path("/nowhere/veltrin"), exe), fs::path("/nowhere/veltrin"));
}

TEST(LocateVeltrin, WithoutATreeRootFallsBackToTheEmptyPath) {
    TempDir dir;
    InFolder in_dir(dir.path());
    // A launcher in /opt or / has no tree root, and with nothing in the current folder the result
    // is the empty path.
    EXPECT_EQ(locate_veltrin(std::nullopt, "/opt/veltrin-launcher"), fs::path());
    EXPECT_EQ(locate_veltrin(std::nullopt, "/veltrin-launcher"), fs::path());
    EXPECT_EQ(locate_veltrin(std::nullopt, "."), fs::path());

    // A launcher of unknown location ("."): the candidates are relative to the current folder.
    write_file(dir.path() / "veltrin", "core");
    // "veltrin-x86_64-unknown-linux-gnu" later wins over "veltrin", matching the order in the
    // previous test.
    EXPECT_EQ(locate_veltrin(std::nullopt, "."), fs::path("veltrin"));
    write_file(dir.path() / "veltrin-x86_64-unknown-linux-gnu", "core");
    EXPECT_EQ(locate_veltrin(std::nullopt, "."), fs::path("veltrin-x86_64-unknown-linux-gnu"));
}

TEST(LocateVeltrinForProfile, UsesTheExtractedCoreOnlyForRelease) {
    TempDir dir;
    const fs::path root = dir.path();
    const fs::path exe = root / "a" / "b" / "c" / "veltrin-launcher";
    const fs::path extracted = root / "a" / "b" / "c" / "veltrin";

    EXPECT_EQ(locate_veltrin_for_profile("release", extracted, exe), extracted);
    // Only the exact "release" takes the extracted core; "Release" is treated as a profile folder
    // under target.
    EXPECT_EQ(locate_veltrin_for_profile("Release", extracted, exe),
              root / "target" / "Release" / "veltrin");
    EXPECT_EQ(locate_veltrin_for_profile("debug", extracted, exe),
              root / "target" / "debug" / "veltrin");
    // Without a tree root, the profile path is relative: "veltrin/target/debug/veltrin".
    EXPECT_EQ(locate_veltrin_for_profile("debug", std::nullopt, "/opt/veltrin-launcher"),
              fs::path("veltrin/target/debug/veltrin"));

    // The packaged copy beside the launcher wins for every profile without an extracted core;
    // the `binaries` folder is not searched here.
    write_file(root / "a" / "b" / "c" / "binaries" / "veltrin-x86_64-unknown-linux-gnu", "core");
    // The file under binaries is ignored, so the answer is still the profile build path.
    EXPECT_EQ(locate_veltrin_for_profile("debug", std::nullopt, exe),
              root / "target" / "debug" / "veltrin");
    write_file(root / "a" / "b" / "c" / "veltrin-x86_64-unknown-linux-gnu", "core");
    EXPECT_EQ(locate_veltrin_for_profile("debug", std::nullopt, exe),
              root / "a" / "b" / "c" / "veltrin-x86_64-unknown-linux-gnu");
    EXPECT_EQ(locate_veltrin_for_profile("release", std::nullopt, exe),
              root / "a" / "b" / "c" / "veltrin-x86_64-unknown-linux-gnu");
}

TEST(IsPlainProfile, AcceptsOneFolderNameOnly) {
    for (const char* good : {"release", "debug", "Release", "my-profile", "..x"})
        EXPECT_TRUE(is_plain_profile(good)) << good;
    for (const char* bad : {"", ".", "..", "../bin", "a/b", "/abs"})
        EXPECT_FALSE(is_plain_profile(bad)) << bad;
    // An embedded NUL byte makes a name unusable as a folder name and is rejected.
    EXPECT_FALSE(is_plain_profile(std::string("a\0b", 3)));
}

TEST(PathExists, FollowsLinksAndTreatsEmptyAsAbsent) {
    TempDir dir;
    EXPECT_FALSE(path_exists(""));
    EXPECT_TRUE(path_exists(dir.path()));
    fs::create_symlink(dir.path() / "missing", dir.path() / "dangling");
    // A dangling link counts as absent because the link is followed to its missing target.
    EXPECT_FALSE(path_exists(dir.path() / "dangling"));
    write_file(dir.path() / "file", "x");
    // A path below a regular file cannot exist and reads as absent.
    EXPECT_FALSE(path_exists(dir.path() / "file" / "below"));
}

}  // namespace
}  // namespace veltrin
