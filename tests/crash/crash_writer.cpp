// veltrin-crash-writer: rewrites one of the launcher's files over and over until it is killed, so
// that a test can kill it at a random moment and look at what it left.
//
//   veltrin-crash-writer tokens FIRST
//       stores the entry "access-N" for the provider "crash" in the token file beside
//       ~/.veltrin/config.toml, for N = FIRST, FIRST+1, ...
//   veltrin-crash-writer voice FIRST BASE_URL ARCHIVE_PATH ARCHIVE_DIGEST
//       installs the speech-to-text model "mN" and the voice "xx_XX-vN-low" (and the speech
//       program from BASE_URL + ARCHIVE_PATH when it is missing), downloading from BASE_URL
//
// Standard output gets "ready" once the writer is set up, then "begin N" before and "done N"
// after each write, and "failed N <text>" (and exit status 1) when a write fails. The voice
// installs add "progress STAGE" for each progress step.
// A test tool; not installed.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "common/paths.h"
#include "providers/token_storage.h"
#include "support/http_test_setup.h"
#include "voice/voice_install.h"

namespace {

void say(const std::string& text) {
    // Straight to the pipe, unbuffered: the test reads these lines after a kill.
    const std::string line = text + "\n";
    size_t written = 0;
    while (written < line.size()) {
        const ssize_t n = ::write(STDOUT_FILENO, line.data() + written, line.size() - written);
        if (n <= 0)
            std::_Exit(2);
        written += static_cast<size_t>(n);
    }
}

[[noreturn]] void usage_exit() {
    std::fprintf(stderr,
                 "usage: veltrin-crash-writer tokens FIRST\n"
                 "       veltrin-crash-writer voice FIRST BASE_URL ARCHIVE_PATH ARCHIVE_DIGEST\n");
    std::_Exit(2);
}

template <typename Write>
[[noreturn]] void write_forever(unsigned long first, Write write) {
    say("ready");
    for (unsigned long n = first;; ++n) {
        say("begin " + std::to_string(n));
        try {
            write(n);
        } catch (const std::exception& e) {
            say("failed " + std::to_string(n) + " " + e.what());
            std::_Exit(1);
        }
        say("done " + std::to_string(n));
    }
}

[[noreturn]] void rewrite_tokens(unsigned long first) {
    const veltrin::LauncherOAuthStorage storage(
        veltrin::oauth_storage_path(veltrin::get_config_path()), veltrin::kMachineIdFile);
    write_forever(first, [&](unsigned long n) {
        veltrin::LauncherOAuthTokenEntry entry;
        entry.access_token = "access-" + std::to_string(n);
        entry.refresh_token = "refresh-" + std::to_string(n);
        entry.expires_at = static_cast<int64_t>(n);
        storage.set_token("crash", entry);
    });
}

[[noreturn]] void install_voices(unsigned long first, const std::string& base_url,
                                 const std::string& archive_path, const std::string& digest) {
    veltrin::VoiceInstallSettings settings;
    settings.locations.whisper_model_url_template = base_url + "/models/ggml-{id}.bin";
    settings.locations.piper_release_archive_url = base_url + archive_path;
    settings.locations.piper_release_archive_digest = digest;
    settings.locations.piper_voices_base_url = base_url + "/voices";
    settings.min_rate_window = std::chrono::seconds(10);
    // The stages tell the test whether a kill came in the middle of a download.
    const veltrin::VoiceProgressSink progress = [](const veltrin::VoiceProgress& step) {
        say("progress " + step.stage);
    };
    write_forever(first, [&](unsigned long n) {
        veltrin::VoiceInstallPayload request;
        request.install_whisper = true;
        request.whisper_model = "m" + std::to_string(n);
        request.install_piper = true;
        request.piper_voice = "xx_XX-v" + std::to_string(n) + "-low";
        veltrin::install_voice(request, settings, progress);
    });
}

}  // namespace

int main(int argc, char** argv) {
    veltrin::testing::prepare_http_test_process();
    if (argc < 3)
        usage_exit();
    const std::string mode = argv[1];
    char* end = nullptr;
    const unsigned long first = std::strtoul(argv[2], &end, 10);
    if (end == argv[2] || *end != '\0')
        usage_exit();
    if (mode == "tokens" && argc == 3)
        rewrite_tokens(first);
    if (mode == "voice" && argc == 6)
        install_voices(first, argv[3], argv[4], argv[5]);
    usage_exit();
}
