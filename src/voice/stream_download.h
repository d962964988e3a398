#pragma once
// One file fetched with a single GET, with progress events while the body arrives.
//
// The body streams into a staged file in the destination's folder (created only once the
// status was judged) and is put in place when it is complete, so an interrupted or failed
// download never leaves a file that counts as installed and a large model is never held in
// memory. A download that brings less than `min_bytes_per_second` x `min_rate_window` bytes
// within any `min_rate_window` (nothing at all, or a drip) is abandoned; see SlowDownloadRule.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "voice/voice_progress.h"

namespace veltrin {

struct DownloadRequest {
    std::string url;
    std::filesystem::path dest;
    std::string model_id;  // copied into every event
    std::string stage;
    float progress_offset = 0;
    float progress_range = 0;
    // The span over which the download's rate is judged against `min_bytes_per_second`.
    std::chrono::seconds min_rate_window{60};
    // Hash the body: only a file with a known digest needs it, and hashing a large model costs
    // about as much time as receiving it from a fast server.
    bool want_digest = true;
    // The rate below which a download is abandoned once a `min_rate_window` has passed at it.
    uint64_t min_bytes_per_second = 1024;
};

// Fetches the file; answers the SHA-256 of the body in lower-case hexadecimal, or an empty text
// when the request wants no digest. Throws
// VoiceError: "Download failed: {}" before an answer arrived, "Download failed with HTTP {}"
// for a status outside 200-299, "Read error: {}" while the body arrives; VoiceSaveError
// "Failed to save file: <dest>: {}" when the file cannot be created, written or put in place.
// A download too slow ends with "Operation too slow. Less than {} bytes/sec transferred the last
// {} seconds" after "Download failed: " or "Read error: ".
std::string stream_download(const DownloadRequest& request, const VoiceProgressSink& progress);

}  // namespace veltrin
