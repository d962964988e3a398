/*
 * Implements the shared voice-test helpers: a text form of progress events, a recorder whose sink
 * appends under a mutex from any thread, and fixture data. make_tar_gz writes the entries into a
 * scratch tree and packs it with the system's tar. Tests serve those bytes together with
 * sha256_hex of the same bytes, so the install's digest check passes.
 */
#include "voice/support/voice_fixture.h"

#include <openssl/evp.h>

#include <cstdio>
#include <sstream>

#include "platform/gobject_ptr.h"
#include "support/programs.h"
#include "support/temp_dir.h"

namespace veltrin::testing {

namespace fs = std::filesystem;

// Gives lines such as "piper complete 1.0 Piper ready!", with the progress printed through the
// JSON dump.
std::string describe(const VoiceProgress& event) {
    std::ostringstream out;
    out << event.model_id << " " << event.stage << " " << dump(json_f32(event.progress)) << " "
        << event.message;
    return out.str();
}

VoiceProgressSink ProgressRecorder::sink() {
    // The sink captures this, so the recorder must outlive every install that holds the sink.
    return [this](const VoiceProgress& event) {
        const std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back(event);
    };
}

std::vector<VoiceProgress> ProgressRecorder::events() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return events_;
}

// Takes one snapshot through events(), then formats it without holding the lock.
std::vector<std::string> ProgressRecorder::lines() const {
    std::vector<std::string> out;
    for (const VoiceProgress& event : events())
        out.push_back(describe(event));
    return out;
}

void VoiceTest::put(const std::string& name, const std::string& content, fs::perms mode) const {
    write_file(voice_dir() / name, content, mode);
}

// The scratch folder is removed when scratch leaves scope, so the archive is read before
// returning.
std::string make_tar_gz(const std::vector<TreeEntry>& entries) {
    const test_support::TempDir scratch("veltrin-tree");
    const fs::path& root = scratch.path();
    for (const TreeEntry& entry : entries) {
        const fs::path path = root / "tree" / entry.path;
        fs::create_directories(path.parent_path());
        if (!entry.link_target.empty())
            fs::create_symlink(entry.link_target, path);
        else
            write_file(path, entry.content, entry.mode);
    }
    // Makes sure the tree folder exists even for an empty entry list, so that tar -C can enter it.
    fs::create_directories(root / "tree");
    const fs::path archive = root / "archive.tar.gz";
    const GCharPtr tar(g_find_program_in_path("tar"));
    const std::string tar_path = tar ? tar.get() : "tar";
    // "-C tree ." stores members relative to the tree, as ./piper/..., without the scratch path.
    const ProgramResult result =
        run_program({tar_path, "-czf", archive.string(), "-C", (root / "tree").string(), "."});
    std::string bytes = read_text(archive);
    // A tar failure is reported as a non-fatal test failure; the caller still gets whatever bytes
    // were read.
    if (result.exit_status != 0)
        ADD_FAILURE() << "tar failed: " << result.err;
    return bytes;
}

std::vector<TreeEntry> release_like_tree() {
    const auto file = [](const char* path, const char* content, int mode = 0644) {
        return TreeEntry{path, content, "", fs::perms(mode)};
    };
    const auto link = [](const char* path, const char* target) {
        return TreeEntry{path, "", target, fs::perms(0777)};
    };
    // piper/piper must stay first, because tests drop it with erase(begin()) and enlarge it
    // through front().
    return {
        file("piper/piper", "#!/bin/sh\necho piper\n", 0755),
        file("piper/libpiper_phonemize.so.1.2.0", "phonemize library"),
        link("piper/libpiper_phonemize.so.1", "libpiper_phonemize.so.1.2.0"),
        link("piper/libpiper_phonemize.so", "libpiper_phonemize.so.1"),
        file("piper/libespeak-ng.so.1.52.0.1", "espeak library"),
        link("piper/libespeak-ng.so.1", "libespeak-ng.so.1.52.0.1"),
        file("piper/libonnxruntime.so.1.14.1", "onnx runtime"),
        file("piper/piper_phonemize", "helper", 0755),
        file("piper/libtashkeel_model.ort", "tashkeel"),
        file("piper/espeak-ng-data/phontab", "phonemes"),
        file("piper/espeak-ng-data/voices/en/en-us", "voice data"),
        // A link out of the folder must not be carried into the voice folder.
        link("piper/outside", "/etc/passwd"),
    };
}

std::string sha256_hex(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
    std::string hex;
    char pair[3];
    // SHA-256 fills 32 bytes, each printed as two lowercase hex digits, giving 64 characters.
    for (unsigned int i = 0; i < size; ++i) {
        std::snprintf(pair, sizeof pair, "%02x", digest[i]);
        hex += pair;
    }
    return hex;
}

}  // namespace veltrin::testing
