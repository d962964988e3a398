/*
 * Tests install_voice against a DownloadServer on loopback. The settings point the model, archive
 * and voice addresses at the server; each test routes canned answers, runs an install, and checks
 * the JSON status or "err" text, the progress lines, the paths the server was asked for and what
 * the voice folder holds afterwards. Release archives come from release_like_tree packed by the
 * real tar and are served with their SHA-256, so the digest check passes unless a test spoils it.
 * A subclass moves HOME onto a 1 MiB disk of its own so that writes run out of space. The last
 * tests start the launcher as child processes to cover two processes installing at once and a kill
 * during unpacking.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "common/json_record.h"
#include "platform/child_process.h"
#include "support/process_state.h"
#include "support/programs.h"
#include "support/small_disk.h"
#include "support/zero_umask.h"
#include "voice/staged_file.h"
#include "voice/support/download_server.h"
#include "voice/support/voice_fixture.h"
#include "voice/voice_error.h"
#include "voice/voice_install.h"

namespace veltrin {
namespace {

namespace fs = std::filesystem;
using testing::CannedResponse;
using testing::DownloadServer;
using testing::make_tar_gz;
using testing::release_like_tree;
using testing::sha256_hex;
using testing::VoiceTest;
using Lines = std::vector<std::string>;

// Routed by serve_archive; the settings name it as the archive address.
constexpr const char* kArchivePath = "/releases/piper_linux_x86_64.tar.gz";
// The status when neither component is in the voice folder.
constexpr const char* kNeither =
    R"({"whisper_installed":false,"piper_installed":false,"whisper_model":null,"piper_voice":null})";

class VoiceInstallTest : public VoiceTest {
  protected:
    // The {id} in the model address stands for the model id: "tiny" leads to
    // /models/ggml-tiny.bin, as the routes below show.
    VoiceInstallSettings settings(const std::string& archive_digest = "") const {
        return {{server_.url("/models/ggml-{id}.bin"), server_.url(kArchivePath), archive_digest,
                 server_.url("/voices")},
                std::chrono::seconds(2)};
    }

    // Serves a release archive and answers the settings that expect its digest.
    VoiceInstallSettings serve_archive(const std::string& bytes) {
        // The route and the digest come from the same bytes, so the install's check passes.
        server_.route(kArchivePath, CannedResponse::ok(bytes));
        return settings(sha256_hex(bytes));
    }

    std::string install(const std::string& payload_json, const VoiceInstallSettings& with) {
        // The payload is decoded outside the try, so only a VoiceError from install_voice becomes
        // "err" text; anything else escapes and fails the test.
        const auto payload = json::read_value<VoiceInstallPayload>(
            json::Value::from_nlohmann(ordered_json::parse(payload_json)));
        try {
            return dump(install_voice(payload, with, recorder_.sink()).to_json());
        } catch (const VoiceError& e) {
            return "err " + std::string(e.what());
        }
    }

    bool in_voice_dir(const std::string& name) const {
        // symlink_status counts a link by itself, dangling or not, where exists would follow it.
        return fs::exists(fs::symlink_status(voice_dir() / name));
    }

    DownloadServer server_;
};

TEST_F(VoiceInstallTest, NothingAskedCreatesTheFolderAndAnswersTheStatus) {
    // Even with nothing to install, the voice folder is created and the status is answered, with
    // no progress event.
    EXPECT_EQ(install(
                  R"({"install_whisper":false,"whisper_model":"","install_piper":false,
                          "piper_voice":""})",
                  settings()),
              kNeither);
    EXPECT_TRUE(fs::is_directory(voice_dir()));
    EXPECT_EQ(recorder_.lines(), Lines{});
}

TEST_F(VoiceInstallTest, PartialFilesOfAKilledInstallAreSweptAway) {
    // Where a file cannot start unnamed, a writer killed mid-download leaves its temporary file;
    // the next install removes it, but not one that a running writer (this process) holds.
    SpawnRequest exits_at_once;
    exits_at_once.program = "/bin/true";
    // A process that has run and been waited for gives a pid that no writer holds any more.
    const std::unique_ptr<ChildProcess> gone = ChildProcess::spawn(exits_at_once);
    gone->wait();
    // A name in the temporary form the sweep looks for: the prefix, the writer's pid, then a
    // suffix.
    const std::string killed = ".veltrin-partial.tmp-" + std::to_string(gone->pid()) + "-0a1b2c";
    // A name made by temporary_entry_name in this process stands for a writer that is still
    // running.
    const std::string running = temporary_entry_name(voice_dir()).filename().string();
    put(killed, "half a model");
    put(running, "a model being written");
    // A link cannot start unnamed, and the program's data has folders of its own: a killed copy
    // leaves its temporary entries there too.
    const std::string killed_link =
        ".veltrin-partial.tmp-" + std::to_string(gone->pid()) + "-3d4e5f";
    fs::create_symlink("libespeak-ng.so.1.52.0.1", voice_dir() / killed_link);
    // The same killed name one level deeper shows that the sweep reaches into subfolders.
    const std::string in_data = "espeak-ng-data/voices/" + killed;
    put(in_data, "half a voice");
    const std::string running_link = "espeak-ng-data/" + running;
    fs::create_symlink("phontab", voice_dir() / running_link);
    EXPECT_EQ(install(
                  R"({"install_whisper":false,"whisper_model":"","install_piper":false,
                          "piper_voice":""})",
                  settings()),
              kNeither);
    // The killed writer's entries are gone, files and links alike, at the top level and below; the
    // running writer's entries stay.
    EXPECT_FALSE(in_voice_dir(killed));
    EXPECT_FALSE(in_voice_dir(killed_link));
    EXPECT_FALSE(in_voice_dir(in_data));
    EXPECT_TRUE(in_voice_dir(running));
    EXPECT_TRUE(in_voice_dir(running_link));
}

TEST_F(VoiceInstallTest, TemporaryEntriesOlderThanAnyWriteAreSweptWhateverTheirName) {
    // A pid may belong to another process by now (here init, which always runs), and a name
    // without a pid names no writer: past the age that no write takes, such entries go all the
    // same, links included; a recent one stays.
    const std::string old_copy = "espeak-ng-data/.phontab.tmp-1-a1b2c3";
    const std::string old_without_pid = "espeak-ng-data/voices/.en.tmp-d4e5f6";
    const std::string old_link = ".libpiper_phonemize.so.1.tmp-1-j0k1l2";
    const std::string recent_without_pid = "espeak-ng-data/.phondata.tmp-g7h8i9";
    put(old_copy, "an old copy");
    put(old_without_pid, "an old copy");
    put(recent_without_pid, "a recent copy");
    fs::create_symlink("libpiper_phonemize.so.1.2.0", voice_dir() / old_link);
    // Eleven minutes back, for both access and modification time; AT_SYMLINK_NOFOLLOW dates the
    // link itself, not its target.
    const timespec eleven_minutes_ago{::time(nullptr) - 11 * 60, 0};
    const timespec times[2] = {eleven_minutes_ago, eleven_minutes_ago};
    for (const std::string& name : {old_copy, old_without_pid, old_link})
        ASSERT_EQ(::utimensat(AT_FDCWD, (voice_dir() / name).c_str(), times, AT_SYMLINK_NOFOLLOW),
                  0);
    EXPECT_EQ(install(
                  R"({"install_whisper":false,"whisper_model":"","install_piper":false,
                          "piper_voice":""})",
                  settings()),
              kNeither);
    EXPECT_FALSE(in_voice_dir(old_copy));
    EXPECT_FALSE(in_voice_dir(old_without_pid));
    EXPECT_FALSE(in_voice_dir(old_link));
    // Left untouched, it keeps a fresh time and survives even though its name holds no pid.
    EXPECT_TRUE(in_voice_dir(recent_without_pid));
}

TEST_F(VoiceInstallTest, TheVoiceFolderCannotBeCreated) {
    // A plain file where the .veltrin folder belongs makes creating the voice folder fail with
    // ENOTDIR, error 20.
    write_file(home_.path() / ".veltrin", "a file where the folder goes");
    EXPECT_EQ(install(
                  R"({"install_whisper":false,"whisper_model":"","install_piper":true,
                          "piper_voice":""})",
                  settings()),
              "err Failed to create voice dir: Not a directory (os error 20)");
}

TEST_F(VoiceInstallTest, WhisperProgramMissingIsRefusedAfterOneEvent) {
    // A Whisper install with no whisper program in the folder is refused, and the Piper part is
    // never reached.
    EXPECT_EQ(install(
                  R"({"install_whisper":true,"whisper_model":"base","install_piper":true,
                          "piper_voice":"en_US-amy-medium"})",
                  settings()),
              "err Automatic Whisper binary installation is only supported on Windows. "
              "Please "
              "install whisper.cpp manually.");
    // The refusal comes after the first event and before any request.
    EXPECT_EQ(recorder_.lines(),
              Lines{"whisper downloading_binary 0.0 Downloading Whisper binary..."});
    EXPECT_EQ(server_.requests(), Lines{});
}

TEST_F(VoiceInstallTest, PresentComponentsAreNotFetchedAgain) {
    // Files that merely exist count as installed: the model id is read back from ggml-base.bin
    // although the payload names none, and only complete events are sent.
    put("whisper");
    put("ggml-base.bin");
    put("piper");
    put("en_US-amy-medium.onnx");  // its settings file is missing: still nothing
                                   // is fetched
    EXPECT_EQ(install(
                  R"({"install_whisper":true,"whisper_model":"","install_piper":true,
                          "piper_voice":"en_US-amy-medium"})",
                  settings()),
              R"({"whisper_installed":true,"piper_installed":true,"whisper_model":"base",)"
              R"("piper_voice":"en_US-amy-medium"})");
    EXPECT_EQ(recorder_.lines(),
              (Lines{"whisper complete 0.95 Whisper ready!", "piper complete 1.0 Piper ready!"}));
    EXPECT_EQ(server_.requests(), Lines{});
}

TEST_F(VoiceInstallTest, IdsWithSlashOrNulAreRefusedBeforeAnything) {
    put("whisper");
    put("piper");
    const std::vector<std::pair<std::string, std::string>> table = {
        {R"({"install_whisper":true,"whisper_model":"../../evil","install_piper":false,"piper_voice":""})",
         "err Invalid Whisper model id: it must not contain \"/\" or a NUL "
         "character."},
        {R"({"install_whisper":true,"whisper_model":"base\u0000x","install_piper":false,"piper_voice":""})",
         "err Invalid Whisper model id: it must not contain \"/\" or a NUL "
         "character."},
        {R"({"install_whisper":false,"whisper_model":"","install_piper":true,"piper_voice":"/tmp/x"})",
         "err Invalid Piper voice id: it must not contain \"/\" or a NUL "
         "character."},
        {R"({"install_whisper":false,"whisper_model":"","install_piper":true,"piper_voice":"en\u0000"})",
         "err Invalid Piper voice id: it must not contain \"/\" or a NUL "
         "character."},
        // A dot part would move the download to another place on the voices server.
        {R"({"install_whisper":false,"whisper_model":"","install_piper":true,"piper_voice":"en_US-..-medium"})",
         "err Invalid Piper voice id: none of its parts may be \".\" or \"..\"."},
    };
    for (const auto& [payload, error] : table)
        EXPECT_EQ(install(payload, settings()), error) << payload;
    // No refusal sent an event or made a request.
    EXPECT_EQ(recorder_.lines(), Lines{});
    EXPECT_EQ(server_.requests(), Lines{});
}

TEST_F(VoiceInstallTest, WhisperModelIsDownloadedWithProgress) {
    put("whisper");
    // 1000 bytes with a Content-Length, so progress can reach 100%.
    server_.route("/models/ggml-tiny.bin", CannedResponse::ok(std::string(1000, 'm')));
    EXPECT_EQ(install(
                  R"({"install_whisper":true,"whisper_model":"tiny","install_piper":false,
                          "piper_voice":""})",
                  settings()),
              R"({"whisper_installed":true,"piper_installed":false,"whisper_model":"tiny",)"
              R"("piper_voice":null})");
    // The saved file must equal the served body byte for byte.
    EXPECT_EQ(read_file(voice_dir() / "ggml-tiny.bin"), std::string(1000, 'm'));
    const Lines lines = recorder_.lines();
    // At least three lines make lines[size - 2] valid; the lines in between are not checked,
    // because their count depends on how the bytes arrive.
    ASSERT_GE(lines.size(), 3u);
    // The download's first event comes at 0.3 and its last at 0.95, followed by the complete event
    // at that same value.
    EXPECT_EQ(lines.front(), "whisper downloading_model 0.3 Downloading Whisper tiny model...");
    EXPECT_EQ(lines[lines.size() - 2], "whisper downloading_model 0.95 downloading_model 100%");
    EXPECT_EQ(lines.back(), "whisper complete 0.95 Whisper ready!");
}

TEST_F(VoiceInstallTest, PiperOnACleanFolder) {
    const VoiceInstallSettings with = serve_archive(make_tar_gz(release_like_tree()));
    // The voice and its settings file sit under folders taken from the id's parts: en, en_US, amy
    // and medium for en_US-amy-medium.
    server_.route("/voices/resolve/main/en/en_US/amy/medium/en_US-amy-medium.onnx",
                  CannedResponse::ok(std::string(400, 'v')));
    server_.route("/voices/resolve/main/en/en_US/amy/medium/en_US-amy-medium.onnx.json",
                  CannedResponse::ok(R"({"audio": {}})"));

    EXPECT_EQ(install(
                  R"({"install_whisper":false,"whisper_model":"","install_piper":true,
                          "piper_voice":"en_US-amy-medium"})",
                  with),
              R"({"whisper_installed":false,"piper_installed":true,"whisper_model":null,)"
              R"("piper_voice":"en_US-amy-medium"})");

    // One request each: the archive first, then the voice, then its settings.
    EXPECT_EQ(server_.requests(),
              (Lines{kArchivePath, "/voices/resolve/main/en/en_US/amy/medium/en_US-amy-medium.onnx",
                     "/voices/resolve/main/en/en_US/amy/medium/"
                     "en_US-amy-medium.onnx.json"}));
    const Lines lines = recorder_.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "piper downloading_binary 0.0 Downloading Piper binary...");
    // The archive's download ends at 0.25 and the settings file's at 0.99; the lines in between
    // are not pinned.
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "piper downloading_binary 0.25 downloading_binary 100%"),
              lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "piper downloading_voice 0.3 Downloading voice en_US-amy-medium..."),
              lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "piper downloading_voice_config 0.99 downloading_voice_config 100%"),
              lines.end());
    EXPECT_EQ(lines.back(), "piper complete 1.0 Piper ready!");

    struct stat info {};
    ASSERT_EQ(::stat((voice_dir() / "piper").c_str(), &info), 0);
    // The mask 07777 keeps the permission bits plus setuid, setgid and sticky, so 0755 also proves
    // none of those is set.
    EXPECT_EQ(info.st_mode & 07777, 0755u);
    // Read through its link to libespeak-ng.so.1.52.0.1, so the link was installed along with its
    // target.
    EXPECT_EQ(read_file(voice_dir() / "libespeak-ng.so.1"), "espeak library");
    EXPECT_EQ(read_file(voice_dir() / "en_US-amy-medium.onnx"), std::string(400, 'v'));
    EXPECT_EQ(read_file(voice_dir() / "en_US-amy-medium.onnx.json"), R"({"audio": {}})");
    // The downloaded archive and its unpack folder are removed after a success.
    EXPECT_FALSE(in_voice_dir("piper_archive.tar.gz"));
    EXPECT_FALSE(in_voice_dir("piper_extract"));
}

TEST_F(VoiceInstallTest, PiperLandsInAHomeFolderWhoseNameIsNotUtf8) {
    const fs::path home = home_.path() / "home-\xff\xfe";
    fs::create_directory(home);
    // HOME now names a folder whose name is raw bytes, and the install must use it byte for byte.
    home_.env().set("HOME", home.native());
    const VoiceInstallSettings with = serve_archive(make_tar_gz(release_like_tree()));

    EXPECT_EQ(install(
                  R"({"install_whisper":false,"whisper_model":"","install_piper":true,
                          "piper_voice":""})",
                  with),
              R"({"whisper_installed":false,"piper_installed":true,"whisper_model":null,)"
              R"("piper_voice":null})");
    const fs::path voice = home / ".veltrin" / "voice";
    struct stat info {};
    ASSERT_EQ(::stat((voice / "piper").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0755u);
    EXPECT_EQ(read_file(voice / "libespeak-ng.so.1"), "espeak library");
    EXPECT_FALSE(fs::exists(voice / "piper_archive.tar.gz"));
    EXPECT_FALSE(fs::exists(voice / "piper_extract"));
    // Nothing went to the folder that a lossy copy of the name spells.
    EXPECT_FALSE(fs::exists(home_.path() / "home-\xef\xbf\xbd\xef\xbf\xbd"));
}

TEST_F(VoiceInstallTest, ShortVoiceIdFetchesTheFixedVoiceAndAMissingSettingsFileIsIgnored) {
    put("piper");
    // The short id en_US fetches this fixed voice but saves it as en_US.onnx; its settings file
    // has no route, so the server answers 404, which the install ignores.
    server_.route("/voices/resolve/main/en/en_US/libritts/high/en_US-libritts-high.onnx",
                  CannedResponse::ok("voice"));
    EXPECT_EQ(install(
                  R"({"install_whisper":false,"whisper_model":"","install_piper":true,
                          "piper_voice":"en_US"})",
                  settings()),
              R"({"whisper_installed":false,"piper_installed":true,"whisper_model":null,)"
              R"("piper_voice":"en_US"})");
    EXPECT_EQ(read_file(voice_dir() / "en_US.onnx"), "voice");
    EXPECT_FALSE(in_voice_dir("en_US.onnx.json"));
    EXPECT_EQ(recorder_.lines().back(), "piper complete 1.0 Piper ready!");
}

TEST_F(VoiceInstallTest, WrongDigestUnpacksNothingAndDeletesTheArchive) {
    VoiceInstallSettings with = serve_archive(make_tar_gz(release_like_tree()));
    // 64 zeros have the right length for a SHA-256 in hex but are not the archive's digest.
    with.locations.piper_release_archive_digest = std::string(64, '0');
    EXPECT_EQ(install(
                  R"({"install_whisper":false,"whisper_model":"","install_piper":true,
                          "piper_voice":"en_US-amy-medium"})",
                  with),
              "err The downloaded Piper archive does not match its expected SHA-256 "
              "digest.");
    // The archive is deleted after the mismatch, and nothing is unpacked or installed.
    EXPECT_FALSE(in_voice_dir("piper_archive.tar.gz"));
    EXPECT_FALSE(in_voice_dir("piper_extract"));
    EXPECT_FALSE(in_voice_dir("piper"));
    // Only the archive was fetched; the voice is never asked for.
    EXPECT_EQ(server_.requests(), Lines{kArchivePath});
}

TEST_F(VoiceInstallTest, CorruptArchiveGoesAfterAFailedExtraction) {
    // Bytes that tar cannot unpack, served with their true digest so that the download itself
    // passes.
    const VoiceInstallSettings with = serve_archive("not a gzip archive at all");
    const std::string answer = install(
        R"({"install_whisper":false,"whisper_model":"","install_piper":true,"piper_voice":""})",
        with);
    // Only the start is pinned; the rest of the text comes from the extraction.
    EXPECT_TRUE(answer.starts_with("err Extraction failed: ")) << answer;
    EXPECT_FALSE(in_voice_dir("piper_archive.tar.gz"));
    EXPECT_FALSE(in_voice_dir("piper_extract"));
    EXPECT_FALSE(in_voice_dir("piper"));
}

TEST_F(VoiceInstallTest, ArchiveWithoutThePiperProgramFails) {
    std::vector<testing::TreeEntry> tree = release_like_tree();
    // Drops piper/piper, the first entry.
    tree.erase(tree.begin());
    const VoiceInstallSettings with = serve_archive(make_tar_gz(tree));
    EXPECT_EQ(install(
                  R"({"install_whisper":false,"whisper_model":"","install_piper":true,
                          "piper_voice":"en_US-amy-medium"})",
                  with),
              "err Failed to install piper: the release archive holds no piper/piper "
              "program");
    // Neither the program nor the download's leftovers remain.
    EXPECT_FALSE(in_voice_dir("piper"));
    EXPECT_FALSE(in_voice_dir("piper_archive.tar.gz"));
    EXPECT_FALSE(in_voice_dir("piper_extract"));
    // The download finished before the check found no program.
    EXPECT_EQ(recorder_.lines().back(), "piper downloading_binary 0.25 downloading_binary 100%");
}

TEST_F(VoiceInstallTest, ArchivesThatReachOutOfTheirFolderInstallNothing) {
    const fs::path secret = home_.path() / "secret";
    write_file(secret, "a secret", fs::perms(0600));
    write_file(home_.path() / "elsewhere" / "piper", "not from the archive", fs::perms(0700));
    const auto link = [](const char* path, const std::string& target) {
        return testing::TreeEntry{path, "", target, fs::perms(0777)};
    };
    // Builds the release tree without its piper/piper, plus the row's own entries.
    const auto with = [](std::vector<testing::TreeEntry> extra) {
        std::vector<testing::TreeEntry> tree = release_like_tree();
        tree.erase(tree.begin());  // the regular piper/piper
        tree.insert(tree.end(), extra.begin(), extra.end());
        return tree;
    };
    // Each row reaches outside the archive's folder: the program as a link out, through a second
    // link, through another folder of the archive, or to a file under /proc; in the last row the
    // whole piper folder is a link to a folder that holds a program.
    const std::vector<std::pair<std::string, std::vector<testing::TreeEntry>>> table = {
        {"program linked out", with({link("piper/piper", secret.string())})},
        {"program linked to a link out",
         with({link("piper/piper", "piper_key"), link("piper/piper_key", secret.string())})},
        {"program linked out through the archive's other folder",
         with({link("piper/piper", "../other/piper"), link("other/piper", secret.string())})},
        {"program linked to the environment", with({link("piper/piper", "/proc/self/environ")})},
        {"folder linked out", {link("piper", (home_.path() / "elsewhere").string())}},
    };
    // Each row gets a fresh archive and digest from serve_archive, which replaces the previous
    // row's route.
    for (const auto& [name, tree] : table) {
        const std::string answer = install(
            R"({"install_whisper":false,"whisper_model":"","install_piper":true,"piper_voice":""})",
            serve_archive(make_tar_gz(tree)));
        EXPECT_TRUE(answer.starts_with("err Failed to install piper: ")) << name << ": " << answer;
        Lines left;
        // The voice folder must be left empty; it is then removed so the next row starts from
        // nothing.
        for (const auto& entry : fs::directory_iterator(voice_dir()))
            left.push_back(entry.path().filename().string());
        EXPECT_EQ(left, Lines{}) << name;
        fs::remove_all(voice_dir());
    }
    // The file the links pointed at is unchanged.
    EXPECT_EQ(read_file(secret), "a secret");
}

TEST_F(VoiceInstallTest, InstalledFilesGetOrdinaryModesWhateverTheArchiveSays) {
    // Under an open mask tar itself leaves an archive's writable-by-others bits in place.
    const testing::ZeroUmask open_mask;
    const auto file = [](const char* path, int mode) {
        // Each file's content is its own archive path, so reading it back proves which entry
        // landed where.
        return testing::TreeEntry{path, path, "", fs::perms(mode)};
    };
    const VoiceInstallSettings with = serve_archive(make_tar_gz({
        file("piper/piper", 06777),
        file("piper/piper_phonemize", 02775),
        file("piper/espeak-ng", 0777),
        file("piper/libpiper_phonemize.so.1", 0666),
        file("piper/espeak-ng-data/phontab", 04646),
        file("piper/espeak-ng-data/voices/en", 0600),
    }));
    const std::string answer = install(
        R"({"install_whisper":false,"whisper_model":"","install_piper":true,"piper_voice":""})",
        with);
    EXPECT_TRUE(answer.starts_with("{")) << answer;
    // Modes with any execute bit become 0755 and all others 0644, which drops setuid, setgid and
    // write-by-others and raises 0600 to 0644.
    for (const auto& [path, mode] :
         std::vector<std::pair<std::string, unsigned>>{{"piper", 0755},
                                                       {"piper_phonemize", 0755},
                                                       {"espeak-ng", 0755},
                                                       {"libpiper_phonemize.so.1", 0644},
                                                       {"espeak-ng-data/phontab", 0644},
                                                       {"espeak-ng-data/voices/en", 0644}}) {
        struct stat info {};
        // lstat, so a link would be seen as a link rather than followed.
        ASSERT_EQ(::lstat((voice_dir() / path).c_str(), &info), 0) << path;
        EXPECT_EQ(info.st_mode & 07777, mode) << path;
        EXPECT_EQ(read_file(voice_dir() / path), "piper/" + path);
    }
}

// The voice folder on a small disk of its own, which the install fills up.
class VoiceInstallOnAFullDiskTest : public VoiceInstallTest {
  protected:
    // Runs after disk_ is constructed, so HOME points at the small disk for the whole test.
    VoiceInstallOnAFullDiskTest() { home_.env().set("HOME", disk_.path().string()); }

    fs::path disk_voice_dir() const { return disk_.path() / ".veltrin" / "voice"; }

    // Everything under the voice folder, folders included, relative and sorted.
    Lines voice_entries() const {
        Lines names;
        for (const auto& entry : fs::recursive_directory_iterator(disk_voice_dir()))
            names.push_back(entry.path().lexically_relative(disk_voice_dir()).string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // 1 MiB, the size the tests below fill.
    test_support::SmallDisk disk_{1024 * 1024};
};

constexpr const char* kPiperOnly =
    R"({"install_whisper":false,"whisper_model":"","install_piper":true,"piper_voice":""})";
constexpr const char* kPiperInstalled =
    R"({"whisper_installed":false,"piper_installed":true,"whisper_model":null,"piper_voice":null})";

TEST_F(VoiceInstallOnAFullDiskTest, UnpackingThatFillsTheDiskGivesTheSpaceBack) {
    // Twice the disk once unpacked, a few kilobytes packed: tar runs out of room part-way.
    std::vector<testing::TreeEntry> tree = release_like_tree();
    tree.push_back(
        {"piper/espeak-ng-data/large", std::string(2 * 1024 * 1024, '\0'), "", fs::perms(0644)});
    // Measured first, to prove at the end that the failed unpack gave every byte back.
    const size_t free_before = disk_.free_bytes();
    const std::string answer = install(kPiperOnly, serve_archive(make_tar_gz(tree)));
    EXPECT_TRUE(answer.starts_with("err Extraction failed: ")) << answer;
    EXPECT_NE(answer.find("No space left on device"), std::string::npos) << answer;
    // Nothing of the failed unpack is left in the voice folder, not even empty folders.
    EXPECT_EQ(voice_entries(), Lines{});
    EXPECT_EQ(disk_.free_bytes(), free_before);

    // A normal archive then installs on the same disk, so nothing from the first attempt is in the
    // way.
    EXPECT_EQ(install(kPiperOnly, serve_archive(make_tar_gz(release_like_tree()))),
              kPiperInstalled);
}

TEST_F(VoiceInstallOnAFullDiskTest, ACopyCutShortTakesBackWhatItMadeAndKeepsWhatWasThere) {
    // The program is copied last and is too large for the room left by then: everything else
    // has been copied when the disk runs full.
    std::vector<testing::TreeEntry> tree = release_like_tree();
    tree.front().content += std::string(600 * 1024, '#');
    const fs::path voice = disk_voice_dir();
    // Files already in place before the install: a voice, which the archive does not hold, and
    // older copies of two files the archive does hold.
    write_file(voice / "en_US-amy-medium.onnx", "a voice");
    write_file(voice / "libtashkeel_model.ort", "an older copy");
    write_file(voice / "espeak-ng-data" / "phontab", "older phonemes");
    const size_t free_before = disk_.free_bytes();

    // ENOSPC is error 28; every name the copy added is removed again, the earlier names stay, and
    // the free space is what it was before.
    EXPECT_EQ(install(kPiperOnly, serve_archive(make_tar_gz(tree))),
              "err Failed to install piper: No space left on device (os error 28)");
    // A file the copy replaced keeps the new copy: the old one is gone, its name was taken.
    EXPECT_EQ(voice_entries(), (Lines{"en_US-amy-medium.onnx", "espeak-ng-data",
                                      "espeak-ng-data/phontab", "libtashkeel_model.ort"}));
    EXPECT_EQ(read_file(voice / "en_US-amy-medium.onnx"), "a voice");
    EXPECT_EQ(disk_.free_bytes(), free_before);
}

TEST_F(VoiceInstallOnAFullDiskTest, ASettingsFileTheDiskCannotTakeFailsAndARetryFetchesBoth) {
    const fs::path voice = disk_voice_dir();
    // The program is already in place, so only the voice and its settings file are fetched.
    write_file(voice / "piper", "a program", fs::perms(0755));
    const std::string base = "/voices/resolve/main/en/en_US/amy/medium/en_US-amy-medium.onnx";
    server_.route(base, CannedResponse::ok(std::string(400, 'v')));
    CannedResponse settings_file = CannedResponse::ok(R"({"audio": {}})");
    // Runs on the server's connection thread once the settings file is requested, after the voice
    // itself was fetched.
    settings_file.before_answer = [this] { disk_.fill(); };
    server_.route(base + ".json", settings_file);
    const std::string payload =
        R"({"install_whisper":false,"whisper_model":"","install_piper":true,
            "piper_voice":"en_US-amy-medium"})";

    // The error names the full path of the file that could not be saved.
    EXPECT_EQ(install(payload, settings()),
              "err Failed to save file: " + (voice / "en_US-amy-medium.onnx.json").string() +
                  ": No space left on device (os error 28)");
    const Lines lines = recorder_.lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "piper complete 1.0 Piper ready!"), 0);
    // The voice saved moments before is gone too; only the program that was already there stays.
    EXPECT_EQ(voice_entries(), Lines{"piper"});

    // With room back and a plain settings route, a retry fetches both files again.
    disk_.free_up();
    server_.route(base + ".json", CannedResponse::ok(R"({"audio": {}})"));
    EXPECT_EQ(install(payload, settings()),
              R"({"whisper_installed":false,"piper_installed":true,"whisper_model":null,)"
              R"("piper_voice":"en_US-amy-medium"})");
    EXPECT_EQ(read_file(voice / "en_US-amy-medium.onnx"), std::string(400, 'v'));
    EXPECT_EQ(read_file(voice / "en_US-amy-medium.onnx.json"), R"({"audio": {}})");
    EXPECT_EQ(recorder_.lines().back(), "piper complete 1.0 Piper ready!");
}

TEST_F(VoiceInstallTest, DownloadFailuresEndTheInstallAndLeaveNoFile) {
    put("whisper");
    CannedResponse cut = CannedResponse::ok(std::string(10000, 'm'));
    // The head promises 10000 bytes but only 5000 arrive, so the install must fail with a read
    // error.
    cut.cut_after = 5000;
    server_.route("/models/ggml-small.bin", cut);
    const std::string answer = install(
        R"({"install_whisper":true,"whisper_model":"small","install_piper":false,"piper_voice":""})",
        settings());
    EXPECT_TRUE(answer.starts_with("err Read error: ")) << answer;
    // medium has no route, so the server answers with its 404.
    EXPECT_EQ(install(
                  R"({"install_whisper":true,"whisper_model":"medium","install_piper":false,
                          "piper_voice":""})",
                  settings()),
              "err Download failed with HTTP 404 Not Found");
    // Neither failure leaves a file behind; only the whisper program stays.
    for (const auto& entry : fs::directory_iterator(voice_dir()))
        EXPECT_EQ(entry.path().filename(), "whisper");
}

TEST_F(VoiceInstallTest, TwoInstallsDoNotOverlapAndBothAnswer) {
    CannedResponse slow = CannedResponse::ok(make_tar_gz(release_like_tree()));
    // The 300 ms stall keeps whichever install fetches first busy while the other one starts.
    slow.stall = std::chrono::milliseconds(300);
    server_.route(kArchivePath, slow);
    // The digest is taken from the served body itself.
    const VoiceInstallSettings with = settings(sha256_hex(slow.body));
    const std::string payload =
        R"({"install_whisper":false,"whisper_model":"","install_piper":true,"piper_voice":""})";
    // Both lambdas capture payload and with by reference; the get() calls below wait for them
    // while both are still alive.
    auto first = std::async(std::launch::async, [&] { return install(payload, with); });
    auto second = std::async(std::launch::async, [&] { return install(payload, with); });
    const std::string expected =
        R"({"whisper_installed":false,"piper_installed":true,"whisper_model":null,"piper_voice":null})";
    EXPECT_EQ(first.get(), expected);
    EXPECT_EQ(second.get(), expected);
    // The one that waited found the program in place and fetched nothing.
    EXPECT_EQ(server_.requests(), Lines{kArchivePath});
}

TEST_F(VoiceInstallTest, TwoProcessesInstallingAtOnceLeaveOneWholeInstall) {
    // Two launchers share the archive, the unpack folder and the program's files in one voice
    // folder; the second waits for the first and finds the program in place.
    CannedResponse slow = CannedResponse::ok(make_tar_gz(release_like_tree()));
    slow.stall = std::chrono::milliseconds(300);
    // The launcher is given the server's bare origin as its base and asks for /piper.tar.gz under
    // it.
    server_.route("/piper.tar.gz", slow);
    const std::vector<std::string> argv = {
        VELTRIN_INVOKE_PATH,
        "--voice-from",
        server_.url(""),
        "--voice-digest",
        sha256_hex(slow.body),
        "install_voice",
        R"({"payload":{"install_whisper":false,"whisper_model":"","install_piper":true,)"
        R"("piper_voice":""}})"};
    // Both processes use the fixture's HOME, and so share one voice folder.
    const testing::EnvChanges env = {{"HOME", home_.path().string()}};
    auto first = std::async(std::launch::async, [&] { return testing::run_program(argv, env); });
    auto second = std::async(std::launch::async, [&] { return testing::run_program(argv, env); });
    const std::string installed =
        R"(ok {"whisper_installed":false,"piper_installed":true,"whisper_model":null,)"
        R"("piper_voice":null})";
    for (const testing::ProgramResult& run : {first.get(), second.get()}) {
        EXPECT_EQ(run.exit_status, 0) << run.err;
        // The reply line must appear in each process's output.
        EXPECT_NE(run.out.find(installed + "\n"), std::string::npos) << run.out;
    }
    struct stat info {};
    ASSERT_EQ(::stat((voice_dir() / "piper").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0755u);
    EXPECT_EQ(read_file(voice_dir() / "piper"), "#!/bin/sh\necho piper\n");
    EXPECT_EQ(read_file(voice_dir() / "libpiper_phonemize.so"), "phonemize library");
    EXPECT_EQ(read_file(voice_dir() / "espeak-ng-data" / "phontab"), "phonemes");
    Lines left;
    // Exactly the release's entries remain: no archive, unpack folder or temporary file from
    // either process.
    for (const auto& entry : fs::directory_iterator(voice_dir()))
        left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (Lines{"espeak-ng-data", "libespeak-ng.so.1", "libespeak-ng.so.1.52.0.1",
                           "libonnxruntime.so.1.14.1", "libpiper_phonemize.so",
                           "libpiper_phonemize.so.1", "libpiper_phonemize.so.1.2.0",
                           "libtashkeel_model.ort", "piper", "piper_phonemize"}));
    // Only one process downloaded.
    EXPECT_EQ(server_.requests(), Lines{"/piper.tar.gz"});
}

TEST_F(VoiceInstallTest, TarEndsWhenTheLauncherIsKilled) {
    // A tar that never ends stands for one still unpacking when the launcher is killed; it must
    // not live on without the launcher, working in its voice folder.
    const fs::path bin = home_.path() / "bin";
    // A tar found first on PATH: it writes its pid through a temporary file and a rename, then
    // execs sleep so that this pid stays the running process.
    write_file(bin / "tar",
               "#!/bin/sh\n"
               "dir=$(dirname \"$0\")\n"
               "echo $$ > \"$dir/tar.pid.tmp\"\n"
               "mv \"$dir/tar.pid.tmp\" \"$dir/tar.pid\"\n"
               "exec sleep 600\n",
               fs::perms(0755));
    // Its digest matches, so the install passes the check and reaches tar, which never reads it.
    const std::string archive = "an archive tar never gets to";
    server_.route("/piper.tar.gz", CannedResponse::ok(archive));
    SpawnRequest request;
    request.program = VELTRIN_INVOKE_PATH;
    request.arguments = {"--voice-from",
                         server_.url(""),
                         "--voice-digest",
                         sha256_hex(archive),
                         "install_voice",
                         R"({"payload":{"install_whisper":false,"whisper_model":"",)"
                         R"("install_piper":true,"piper_voice":""}})"};
    // The launcher's output is not needed; only tar's pid file is watched.
    request.output = ChildStream::discard;
    request.extra_environment = {{"HOME", home_.path().string()},
                                 {"PATH", bin.string() + ":" + std::getenv("PATH")}};
    const std::unique_ptr<ChildProcess> launcher = ChildProcess::spawn(request);

    // Bounds for a fault, not for the machine's pace: the record is renamed into place whole.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    // Polled every 20 ms until tar has written its pid.
    while (!fs::exists(bin / "tar.pid") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Killed only once tar is known to be running, or at the deadline.
    launcher->kill();
    launcher->wait();
    ASSERT_TRUE(fs::exists(bin / "tar.pid")) << "the install never started tar";
    // The pid file holds the pid of the sleeping process that exec kept.
    const pid_t tar = std::stoi(read_file(bin / "tar.pid"));

    // tar must end within 60 s of the launcher's death; if it does not, SIGKILL keeps it from
    // outliving the test.
    const bool ended = testing::stops_running_within(tar, std::chrono::seconds(60));
    if (!ended)
        ::kill(tar, SIGKILL);
    EXPECT_TRUE(ended) << "tar outlived the launcher";
}

}  // namespace
}  // namespace veltrin
