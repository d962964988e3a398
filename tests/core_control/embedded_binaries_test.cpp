#include "core_control/embedded_binaries.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>

#include "core_control/support/fixtures.h"

namespace veltrin {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

mode_t mode_of(const fs::path& path) {
    struct stat info {};
    stat(path.c_str(), &info);
    return info.st_mode & 07777;
}

const fs::file_time_type kLongAgo = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);

TEST(EmbeddedImages, AreTheConfiguredExecutablesByteForByte) {
    EXPECT_EQ(core_image(), read_file(VELTRIN_EMBEDDED_CORE_IMAGE));
    EXPECT_EQ(updater_image(), read_file(VELTRIN_EMBEDDED_UPDATER_IMAGE));
    EXPECT_FALSE(core_image().empty());
}

TEST(SyncEmbeddedBinary, WritesAMissingFileAndMakesItExecutable) {
    TempDir dir;
    const fs::path target = dir.path() / "veltrin";
    EXPECT_EQ(sync_embedded_binary(target, "image bytes"), target);
    EXPECT_EQ(read_file(target), "image bytes");
    EXPECT_EQ(mode_of(target) & 0111, 0111);
}

TEST(SyncEmbeddedBinary, LeavesAnIdenticalFileUntouched) {
    TempDir dir;
    const fs::path target = dir.path() / "veltrin";
    write_file(target, "image bytes");
    // Not executable and old: an identical copy keeps both.
    fs::permissions(target, fs::perms(0644));
    fs::last_write_time(target, kLongAgo);
    EXPECT_EQ(sync_embedded_binary(target, "image bytes"), target);
    EXPECT_EQ(fs::last_write_time(target), kLongAgo);
    EXPECT_EQ(mode_of(target), 0644u);
}

TEST(SyncEmbeddedBinary, RewritesAFileThatDiffers) {
    struct Case {
        const char* name;
        std::string on_disk;
    };
    for (const Case& c : {Case{"one byte differs", "image bytEs"}, Case{"shorter", "image"},
                          Case{"longer", "image bytes and more"}, Case{"empty", ""}}) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path target = dir.path() / "veltrin";
        write_file(target, c.on_disk);
        fs::permissions(target, fs::perms(0600));
        fs::last_write_time(target, kLongAgo);
        EXPECT_EQ(sync_embedded_binary(target, "image bytes"), target);
        EXPECT_EQ(read_file(target), "image bytes");
        EXPECT_NE(fs::last_write_time(target), kLongAgo);
        EXPECT_EQ(mode_of(target), 0711u);
    }
}

TEST(SyncEmbeddedBinary, ALargeImageIsComparedToItsLastByte) {
    // Larger than any one read, so the file is compared piece by piece.
    std::string image(300 * 1024 + 7, '\0');
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<char>(i * 131 % 251);
    std::string last_differs = image;
    last_differs.back() ^= 1;
    std::string one_more = image + "x";
    struct Case {
        const char* name;
        const std::string& on_disk;
        bool rewritten;
    };
    for (const Case& c :
         {Case{"identical", image, false}, Case{"last byte differs", last_differs, true},
          Case{"one byte longer", one_more, true}}) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path target = dir.path() / "veltrin";
        write_file(target, c.on_disk);
        fs::last_write_time(target, kLongAgo);
        EXPECT_EQ(sync_embedded_binary(target, image), target);
        EXPECT_EQ(read_file(target) == image, true);
        EXPECT_EQ(fs::last_write_time(target) != kLongAgo, c.rewritten);
    }
}

TEST(SyncEmbeddedBinary, GivesNothingWhenTheFileCannotBeWritten) {
    TempDir dir;
    fs::create_directories(dir.path() / "veltrin");
    EXPECT_EQ(sync_embedded_binary(dir.path() / "veltrin", "image bytes"), std::nullopt);
    write_file(dir.path() / "plain-file", "x");
    EXPECT_EQ(sync_embedded_binary(dir.path() / "plain-file" / "veltrin", "image bytes"),
              std::nullopt);
}

}  // namespace
}  // namespace veltrin
