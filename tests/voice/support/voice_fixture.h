#pragma once
// What the voice tests share: a temporary HOME with its voice folder, a recorder of progress
// events, release archives built with the system's tar, and SHA-256 of test data.

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "support/temp_home.h"
#include "voice/voice_progress.h"

namespace veltrin::testing {

// Progress records as they were sent, safe to fill from another thread.
class ProgressRecorder {
  public:
    VoiceProgressSink sink();
    std::vector<VoiceProgress> events() const;
    // "model stage progress message" per event, for compact comparisons.
    std::vector<std::string> lines() const;

  private:
    mutable std::mutex mutex_;
    std::vector<VoiceProgress> events_;
};

std::string describe(const VoiceProgress& event);

class VoiceTest : public ::testing::Test {
  public:
    std::filesystem::path voice_dir() const { return home_.path() / ".veltrin" / "voice"; }
    // Writes a file in the voice folder (creating it) with `mode`.
    void put(const std::string& name, const std::string& content = "x",
             std::filesystem::perms mode = std::filesystem::perms(0755)) const;

    TempHome home_;
    ProgressRecorder recorder_;
};

// A file or link of a fixture tree: a link when `link_target` is set.
struct TreeEntry {
    std::string path;  // relative to the archive's root
    std::string content;
    std::string link_target;
    std::filesystem::perms mode = std::filesystem::perms(0644);
};

// A gzip-compressed tar archive of `entries`, built with the system's tar; answers its bytes.
std::string make_tar_gz(const std::vector<TreeEntry>& entries);

// A release archive laid out like the real one: the program, versioned libraries linked to each
// other, a helper program and phoneme data, all under "piper/".
std::vector<TreeEntry> release_like_tree();

std::string sha256_hex(const std::string& bytes);

}  // namespace veltrin::testing
