/*
 * Checks the step that copies an unpacked piper release into the voice folder, and the tar
 * extraction it relies on. The VoiceTest fixture supplies the voice folder and a temporary home.
 * unpack writes an in-memory gzipped tar into that folder and extracts it into piper_extract, as
 * an install does. install_piper_files then copies from the piper folder inside it. Failures
 * surface as VoiceError, which error_of turns into message text for exact comparison.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "support/programs.h"
#include "support/scoped_env.h"
#include "voice/piper_files.h"
#include "voice/support/voice_fixture.h"
#include "voice/tar_extract.h"
#include "voice/voice_error.h"

namespace veltrin {
namespace {

namespace fs = std::filesystem;
using testing::make_tar_gz;
using testing::release_like_tree;
using testing::VoiceTest;

class PiperFilesTest : public VoiceTest {
  protected:
    // Unpacks `archive_bytes` into voice/piper_extract as an install does.
    fs::path unpack(const std::string& archive_bytes) {
        put("piper_archive.tar.gz", archive_bytes, fs::perms(0644));
        const fs::path unpacked = voice_dir() / "piper_extract";
        fs::create_directories(unpacked);
        extract_tar_gz(voice_dir() / "piper_archive.tar.gz", unpacked);
        return unpacked;
    }

    // Returns "no error" when the action succeeds, so a missing failure shows as a text mismatch;
    // exceptions other than VoiceError propagate.
    std::string error_of(const std::function<void()>& action) {
        try {
            action();
        } catch (const VoiceError& e) {
            return e.what();
        }
        return "no error";
    }
};

TEST_F(PiperFilesTest, ReleaseLayoutInstallsAProgramWhoseLinksResolve) {
    const fs::path unpacked = unpack(make_tar_gz(release_like_tree()));
    // Whatever an earlier install left is replaced, links and files alike.
    put("libespeak-ng.so.1", "old");
    put("piper", "old program", fs::perms(0700));

    install_piper_files(unpacked / "piper", voice_dir());

    struct stat info {};
    ASSERT_EQ(::stat((voice_dir() / "piper").c_str(), &info), 0);
    // The program ends 0755 whatever mode the file it replaced had.
    EXPECT_EQ(info.st_mode & 07777, 0755u);
    EXPECT_EQ(read_file(voice_dir() / "piper"), "#!/bin/sh\necho piper\n");
    // The links keep their relative targets, and reading through them reaches the library
    // contents.
    for (const auto& [link, target] : std::vector<std::pair<const char*, const char*>>{
             {"libpiper_phonemize.so.1", "libpiper_phonemize.so.1.2.0"},
             {"libpiper_phonemize.so", "libpiper_phonemize.so.1"},
             {"libespeak-ng.so.1", "libespeak-ng.so.1.52.0.1"}}) {
        EXPECT_TRUE(fs::is_symlink(voice_dir() / link)) << link;
        EXPECT_EQ(fs::read_symlink(voice_dir() / link), target) << link;
    }
    EXPECT_EQ(read_file(voice_dir() / "libpiper_phonemize.so"), "phonemize library");
    EXPECT_EQ(read_file(voice_dir() / "libespeak-ng.so.1"), "espeak library");
    EXPECT_EQ(read_file(voice_dir() / "libonnxruntime.so.1.14.1"), "onnx runtime");
    EXPECT_EQ(read_file(voice_dir() / "libtashkeel_model.ort"), "tashkeel");
    ASSERT_EQ(::stat((voice_dir() / "piper_phonemize").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0755u);
    EXPECT_EQ(read_file(voice_dir() / "espeak-ng-data" / "voices" / "en" / "en-us"), "voice data");
    // The link out of the folder is not carried over, and nothing temporary is left.
    EXPECT_FALSE(fs::exists(fs::symlink_status(voice_dir() / "outside")));
    for (const auto& entry : fs::directory_iterator(voice_dir()))
        EXPECT_FALSE(entry.path().filename().string().starts_with(".veltrin-partial"));
}

TEST_F(PiperFilesTest, FailuresToPlaceThePiperProgram) {
    // No piper/piper in the archive.
    std::vector<testing::TreeEntry> without_program = release_like_tree();
    // Dropping the tree's first entry leaves the archive without piper/piper, as the expected
    // message shows.
    without_program.erase(without_program.begin());
    fs::path unpacked = unpack(make_tar_gz(without_program));
    EXPECT_EQ(error_of([&] { install_piper_files(unpacked / "piper", voice_dir()); }),
              "Failed to install piper: the release archive holds no piper/piper program");
    EXPECT_FALSE(fs::exists(voice_dir() / "piper"));
    // Emptied so the next case starts from a fresh voice folder.
    fs::remove_all(voice_dir());

    // A folder stands where the program goes: the program cannot land, and what was copied
    // before it goes again.
    unpacked = unpack(make_tar_gz(release_like_tree()));
    // A non-empty folder in the program's place makes copying the program fail with EISDIR.
    put("piper/keep", "x");
    EXPECT_EQ(error_of([&] { install_piper_files(unpacked / "piper", voice_dir()); }),
              "Failed to install piper: Is a directory (os error 21)");
    EXPECT_TRUE(fs::is_directory(voice_dir() / "piper"));
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(voice_dir()))
        left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    // The archive and its unpack folder are the install's to remove.
    EXPECT_EQ(left, (std::vector<std::string>{"piper", "piper_archive.tar.gz", "piper_extract"}));
    fs::remove_all(voice_dir());

    // A library cannot be copied (a file stands where its folder goes): piper is not placed.
    unpacked = unpack(make_tar_gz(release_like_tree()));
    // A plain file named espeak-ng-data blocks copying the data folder, which fails with ENOTDIR
    // before the program would be placed.
    put("espeak-ng-data", "a file, not a folder");
    EXPECT_EQ(error_of([&] { install_piper_files(unpacked / "piper", voice_dir()); }),
              "Failed to install piper: Not a directory (os error 20)");
    EXPECT_FALSE(fs::exists(voice_dir() / "piper"));
}

TEST_F(PiperFilesTest, TarFailuresAreReported) {
    put("broken.tar.gz", "this is not a gzip archive");
    fs::create_directories(voice_dir() / "out");
    const std::string corrupt =
        error_of([&] { extract_tar_gz(voice_dir() / "broken.tar.gz", voice_dir() / "out"); });
    EXPECT_TRUE(corrupt.starts_with("Extraction failed: ")) << corrupt;
    // The message keeps the reason for the failure, which mentions gzip.
    EXPECT_NE(corrupt.find("gzip"), std::string::npos) << corrupt;

    // With PATH naming only empty-bin, no tar is found and starting it fails with ENOENT, reported
    // under the "tar error" prefix.
    ScopedEnv no_tar("PATH", (home_.path() / "empty-bin").string());
    EXPECT_EQ(error_of([&] { extract_tar_gz(voice_dir() / "broken.tar.gz", voice_dir() / "out"); }),
              "tar error: No such file or directory (os error 2)");
}

TEST_F(PiperFilesTest, TarRunsWithItsArguments) {
    veltrin::testing::FakePrograms bin;
    // A fake tar that records its arguments one per line and exits 0, so the archive named here
    // need not exist.
    bin.add_recorder("tar", 0);
    ScopedEnv path("PATH", bin.dir().string());
    extract_tar_gz(voice_dir() / "a.tar.gz", voice_dir() / "into");
    // The expected call extracts the gzipped archive into the target folder and tells tar not to
    // restore owners or modes stored in the archive.
    EXPECT_EQ(bin.args("tar"), "-xzf\n" + (voice_dir() / "a.tar.gz").string() +
                                   "\n--no-same-owner\n--no-same-permissions\n-C\n" +
                                   (voice_dir() / "into").string() + "\n");
}

}  // namespace
}  // namespace veltrin
