// The launcher's data folder holds the token file and the agent core's keys: it is made for its
// owner alone, whatever the file-creation mask, by every path that makes it.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>

#include "common/file_system.h"
#include "support/programs.h"
#include "support/temp_home.h"
#include "support/zero_umask.h"

namespace veltrin {
namespace {

namespace fs = std::filesystem;

mode_t mode_of(const fs::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 07777;
}

TEST(DataFolder, IsCreatedPrivateWhateverTheMaskAndAnExistingOneKeepsItsMode) {
    // A mask of 000 would leave it open to everyone; one that takes the owner's own bits would
    // leave it closed to its owner.
    for (const mode_t mask : {mode_t{0}, mode_t{0277}}) {
        SCOPED_TRACE(::testing::Message() << "mask " << std::oct << mask);
        const std::pair<const char*, std::function<void(const fs::path&)>> makers[] = {
            {"a folder inside it",
             [mask](const fs::path& home) {
                 EXPECT_EQ(create_folder_with_parents(home / ".veltrin" / "voice"), 0);
                 // Only the data folder itself is private; what is made inside follows the mask.
                 EXPECT_EQ(mode_of(home / ".veltrin" / "voice"), 0777u & ~mask);
             }},
            {"the folder itself, spelled with a slash at the end",
             [](const fs::path& home) {
                 EXPECT_EQ(create_folder_with_parents(home.string() + "/.veltrin/"), 0);
             }},
            {"the voice install command",
             [](const fs::path&) {
                 const auto result = testing::run_program(
                     {VELTRIN_INVOKE_PATH, "install_voice",
                      R"({"payload":{"install_whisper":false,"whisper_model":"",)"
                      R"("install_piper":false,"piper_voice":""}})"});
                 EXPECT_TRUE(result.out.starts_with("ok ")) << result.out << result.err;
             }},
        };
        for (const auto& [name, make] : makers) {
            SCOPED_TRACE(name);
            TempHome home;
            const fs::path data = home.path() / ".veltrin";
            const testing::ScopedUmask scoped_mask(mask);
            make(home.path());
            EXPECT_EQ(mode_of(data), 0700u);

            ASSERT_EQ(::chmod(data.c_str(), 0755), 0);
            fs::remove_all(data / "voice");
            make(home.path());
            EXPECT_EQ(mode_of(data), 0755u);
        }
    }
}

TEST(DataFolder, OneWhoseModeCannotBeSetIsNotKept) {
    // Under a mask that takes the owner's bits, mkdir leaves the folder closed to its owner; when
    // chmod is refused (as by a file system that keeps modes of its own) the making fails.
    TempHome home;
    const testing::ScopedUmask scoped_mask(0277);
    // An AddressSanitizer build wants its own library first; the shim only passes calls on.
    const char* asan_options = std::getenv("ASAN_OPTIONS");
    const std::string asan =
        std::string(asan_options != nullptr ? asan_options : "") + ":verify_asan_link_order=0";
    const auto result =
        testing::run_program({VELTRIN_INVOKE_PATH, "install_voice",
                              R"({"payload":{"install_whisper":false,"whisper_model":"",)"
                              R"("install_piper":false,"piper_voice":""}})"},
                             {{"LD_PRELOAD", VELTRIN_REFUSE_CHMOD_PATH}, {"ASAN_OPTIONS", asan}});
    EXPECT_EQ(result.out, "err Failed to create voice dir: Operation not permitted (os error 1)\n")
        << result.err;
    EXPECT_FALSE(fs::exists(fs::symlink_status(home.path() / ".veltrin")));
}

}  // namespace
}  // namespace veltrin
