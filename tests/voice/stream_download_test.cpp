#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

#include "support/endless_answer.h"
#include "support/raw_http_server.h"
#include "voice/stream_download.h"
#include "voice/support/download_server.h"
#include "voice/support/voice_fixture.h"
#include "voice/voice_error.h"

namespace veltrin {
namespace {

namespace fs = std::filesystem;
using testing::CannedResponse;
using testing::DownloadServer;
using testing::sha256_hex;
using testing::VoiceTest;
using Lines = std::vector<std::string>;

class StreamDownloadTest : public VoiceTest {
  protected:
    void SetUp() override { fs::create_directories(voice_dir()); }

    // "ok <digest>" or "err <text>".
    std::string fetch(const std::string& path, const fs::path& dest,
                      std::chrono::seconds min_rate_window = std::chrono::seconds(5)) {
        return fetch_url(server_.url(path), dest, min_rate_window);
    }
    std::string fetch_url(const std::string& url, const fs::path& dest,
                          std::chrono::seconds min_rate_window) {
        DownloadRequest request{url,  dest,  "whisper",      "downloading_model",
                                0.3f, 0.65f, min_rate_window};
        try {
            return "ok " + stream_download(request, recorder_.sink());
        } catch (const VoiceError& e) {
            return "err " + std::string(e.what());
        }
    }

    // Every entry of the voice folder, so a stray temporary file shows.
    Lines entries() const {
        Lines names;
        for (const auto& entry : fs::directory_iterator(voice_dir()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    DownloadServer server_;
};

TEST_F(StreamDownloadTest, ALargeBodyWithoutADigestArrivesWhole) {
    // Several read buffers and several early write-outs long, with a tail after the last one.
    std::string body(20 * 1024 * 1024 + 12345, '\0');
    for (size_t i = 0; i < body.size(); ++i)
        body[i] = static_cast<char>((i * 2654435761u) >> 13);
    server_.route("/big", CannedResponse::ok(body));
    DownloadRequest request{server_.url("/big"),
                            voice_dir() / "ggml-big.bin",
                            "whisper",
                            "downloading_model",
                            0.3f,
                            0.65f,
                            std::chrono::seconds(5),
                            false};
    EXPECT_EQ(stream_download(request, recorder_.sink()), "");
    EXPECT_TRUE(read_file(voice_dir() / "ggml-big.bin") == body);
    EXPECT_EQ(entries(), Lines{"ggml-big.bin"});
}

// Runs `body` on a thread of its own that sees a fresh file system of `type` (with `options`)
// mounted on `folder`; the mount is private to that thread and goes with it.
void with_mount_on(const fs::path& folder, const char* type, const char* options,
                   const std::function<void()>& body) {
    std::thread([&] {
        ASSERT_EQ(::unshare(CLONE_NEWNS), 0) << std::strerror(errno);
        ASSERT_EQ(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0)
            << std::strerror(errno);
        ASSERT_EQ(::mount("none", folder.c_str(), type, 0, options), 0) << std::strerror(errno);
        body();
    }).join();
}

TEST_F(StreamDownloadTest, AFullDiskEndsTheDownloadWithItsErrorAndLeavesNothing) {
    // Larger than the disk and than the early write-outs, with a length and without one: the
    // write that fails ends the download with its error, and the partial file goes.
    const std::string body(8 * 1024 * 1024 + 1, 'f');
    server_.route("/sized", CannedResponse::ok(body));
    server_.route("/unsized", CannedResponse::ok(body, false));
    const fs::path small = home_.path() / "small";
    fs::create_directories(small);
    with_mount_on(small, "tmpfs", "size=1m", [&] {
        for (const std::string path : {"/sized", "/unsized"}) {
            EXPECT_EQ(fetch(path, small / "ggml-base.bin"),
                      "err Failed to save file: " + (small / "ggml-base.bin").string() +
                          ": No space left on device (os error 28)")
                << path;
            EXPECT_TRUE(fs::is_empty(small)) << path;
        }
    });
}

TEST_F(StreamDownloadTest, ErrorStatusesNameTheirReasonAndCreateNothing) {
    const std::vector<std::tuple<int, std::string, std::string>> table = {
        {404, "Not Found", "err Download failed with HTTP 404 Not Found"},
        {403, "Forbidden", "err Download failed with HTTP 403 Forbidden"},
        {500, "Oops", "err Download failed with HTTP 500 Internal Server Error"},
        {599, "Whatever", "err Download failed with HTTP 599 <unknown status code>"},
    };
    for (const auto& [code, reason, expected] : table) {
        server_.route("/f", CannedResponse::status(code, reason));
        EXPECT_EQ(fetch("/f", voice_dir() / "ggml-base.bin"), expected);
    }
    EXPECT_EQ(entries(), Lines{});
    EXPECT_EQ(recorder_.lines(), Lines{});
}

TEST_F(StreamDownloadTest, RedirectsAreFollowedAndTheDigestIsOfTheBody) {
    const std::string body(3000, 'b');
    server_.route("/moved", CannedResponse::redirect(server_.url("/real")));
    server_.route("/real", CannedResponse::ok(body));
    // Even a creation mask that lets everyone write leaves the file writable by its owner only.
    const mode_t mask = ::umask(0);
    EXPECT_EQ(fetch("/moved", voice_dir() / "ggml-base.bin"), "ok " + sha256_hex(body));
    ::umask(mask);
    EXPECT_EQ(read_file(voice_dir() / "ggml-base.bin"), body);
    EXPECT_EQ(server_.requests(), (Lines{"/moved", "/real"}));
    // An ordinary data file: readable by all, not executable.
    struct stat info {};
    ASSERT_EQ(::stat((voice_dir() / "ggml-base.bin").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644u);
    EXPECT_EQ(entries(), Lines{"ggml-base.bin"});
}

TEST_F(StreamDownloadTest, WithoutALengthTheBodyIsSavedWithoutEvents) {
    CannedResponse unsized = CannedResponse::ok(std::string(20000, 'u'), false);
    unsized.piece = 4000;
    server_.route("/f", unsized);
    EXPECT_EQ(fetch("/f", voice_dir() / "ggml-base.bin"), "ok " + sha256_hex(unsized.body));
    EXPECT_EQ(read_file(voice_dir() / "ggml-base.bin").size(), 20000u);
    EXPECT_EQ(recorder_.lines(), Lines{});
}

TEST_F(StreamDownloadTest, ProgressIsReportedAtMostEveryFivePercent) {
    CannedResponse sized = CannedResponse::ok(std::string(200000, 's'));
    sized.piece = 7000;
    server_.route("/f", sized);
    EXPECT_EQ(fetch("/f", voice_dir() / "ggml-base.bin"), "ok " + sha256_hex(sized.body));
    const auto events = recorder_.events();
    ASSERT_FALSE(events.empty());
    ASSERT_LE(events.size(), 21u);
    int last = -1;
    for (const VoiceProgress& event : events) {
        EXPECT_EQ(event.model_id, "whisper");
        EXPECT_EQ(event.stage, "downloading_model");
        const int percentage = std::stoi(event.message.substr(event.message.find(' ') + 1));
        EXPECT_EQ(percentage % 5, 0);
        EXPECT_GT(percentage, last);
        last = percentage;
        // The fraction lies within the whole percentage it was cut to.
        EXPECT_GE(event.progress, 0.3f + percentage / 100.0f * 0.65f - 1e-6f);
        EXPECT_LT(event.progress, 0.3f + (percentage + 1) / 100.0f * 0.65f);
    }
    EXPECT_EQ(testing::describe(events.back()),
              "whisper downloading_model 0.95 downloading_model 100%");
}

TEST_F(StreamDownloadTest, FailuresLeaveTheEarlierFileAndNoTemporaryOne) {
    put("ggml-base.bin", "complete earlier copy", fs::perms(0644));
    CannedResponse cut = CannedResponse::ok(std::string(100000, 'c'));
    cut.cut_after = 50000;
    server_.route("/cut", cut);
    const std::string answer = fetch("/cut", voice_dir() / "ggml-base.bin");
    EXPECT_TRUE(answer.starts_with("err Read error: ")) << answer;
    EXPECT_EQ(read_file(voice_dir() / "ggml-base.bin"), "complete earlier copy");
    EXPECT_EQ(entries(), Lines{"ggml-base.bin"});
}

TEST_F(StreamDownloadTest, ABodyThatStopsArrivingIsAbandoned) {
    CannedResponse stalled = CannedResponse::ok(std::string(1000, 'z'));
    stalled.stall = std::chrono::seconds(30);
    server_.route("/stall", stalled);
    const std::string answer =
        fetch("/stall", voice_dir() / "ggml-base.bin", std::chrono::seconds(1));
    EXPECT_TRUE(answer.starts_with("err Read error: ")) << answer;
    EXPECT_EQ(entries(), Lines{});
}

TEST_F(StreamDownloadTest, ADownloadSlowerThanTheFloorIsAbandonedAtTheWindow) {
    // A drip and a body that stops arriving end alike, with one text, once the window has
    // passed; a body above the floor that takes longer than the window is not cut.
    constexpr auto kWindow = std::chrono::seconds(2);
    CannedResponse drip = CannedResponse::ok(std::string(20, 'd'));
    drip.piece = 1;
    drip.pause = std::chrono::milliseconds(500);  // 2 bytes a second, 10 seconds in all
    server_.route("/drip", drip);
    CannedResponse silent = CannedResponse::ok(std::string(1000, 's'));
    silent.stall = std::chrono::seconds(20);
    server_.route("/silent", silent);
    CannedResponse steady = CannedResponse::ok(std::string(30 * 1024, 'f'));
    steady.piece = 1024;
    steady.pause = std::chrono::milliseconds(100);  // 10 KiB a second, 3 seconds in all
    server_.route("/steady", steady);

    const std::string too_slow =
        "err Read error: Operation too slow. Less than 1024 bytes/sec transferred the last 2 "
        "seconds";
    for (const std::string path : {"/drip", "/silent"}) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(fetch(path, voice_dir() / "ggml-base.bin", kWindow), too_slow) << path;
        const auto took = std::chrono::steady_clock::now() - start;
        // Not before the window, and within about a second after it.
        EXPECT_GE(took, kWindow) << path;
        EXPECT_LT(took, kWindow + std::chrono::seconds(3)) << path;
    }
    EXPECT_EQ(entries(), Lines{});

    EXPECT_EQ(fetch("/steady", voice_dir() / "ggml-base.bin", kWindow),
              "ok " + sha256_hex(steady.body));
}

TEST_F(StreamDownloadTest, TrailersWithoutEndFailAtTheHeaderLimitAndLeaveNothing) {
    testing::RawHttpServer endless(testing::endless_trailers(
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", std::string(1000, 'm')));
    // A short window: a download that reads the trailers on ends by the slow-download rule
    // rather than hangs.
    EXPECT_EQ(fetch_url(endless.url("/ggml-base.bin"), voice_dir() / "ggml-base.bin",
                        std::chrono::seconds(2)),
              "err Read error: the reply's headers are larger than 256 KiB");
    EXPECT_EQ(entries(), Lines{});
}

TEST_F(StreamDownloadTest, SaveAndConnectionFailures) {
    server_.route("/f", CannedResponse::ok("body"));
    // A folder that does not exist, a path through a regular file, a folder where
    // the file goes.
    // The page shows the text alone, so it names the file.
    const auto failed = [](const fs::path& dest, const std::string& reason) {
        return "err Failed to save file: " + dest.string() + ": " + reason;
    };
    const fs::path missing = voice_dir() / "missing" / "ggml-base.bin";
    EXPECT_EQ(fetch("/f", missing), failed(missing, "No such file or directory (os error 2)"));
    put("plain", "x", fs::perms(0644));
    const fs::path through_file = voice_dir() / "plain" / "ggml-base.bin";
    EXPECT_EQ(fetch("/f", through_file), failed(through_file, "Not a directory (os error 20)"));
    fs::create_directories(voice_dir() / "ggml-base.bin" / "inside");
    EXPECT_EQ(fetch("/f", voice_dir() / "ggml-base.bin"),
              failed(voice_dir() / "ggml-base.bin", "Is a directory (os error 21)"));
    EXPECT_EQ(entries(), (Lines{"ggml-base.bin", "plain"}));

    DownloadRequest refused{
        "http://127.0.0.1:1/f", voice_dir() / "x.onnx", "piper", "downloading_voice", 0.3f, 0.65f,
        std::chrono::seconds(5)};
    try {
        stream_download(refused, recorder_.sink());
        ADD_FAILURE() << "no error";
    } catch (const VoiceError& e) {
        EXPECT_TRUE(std::string(e.what()).starts_with("Download failed: ")) << e.what();
    }
}

}  // namespace
}  // namespace veltrin
