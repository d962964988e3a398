#pragma once
// The payload of "voice-progress" and the arithmetic of a download's progress steps.
//
// The arithmetic is single precision and its file is built without floating-point contraction,
// so that offset + fraction x range rounds the same way on every machine and the reported
// values are the ones people expect (0.3 + 0.5 x 0.65 is 0.625).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "common/json_format.h"

namespace veltrin {

inline constexpr const char* kVoiceProgressEvent = "voice-progress";

struct VoiceProgress {
    std::string model_id;  // "whisper" or "piper"
    std::string stage;     // downloading_binary, downloading_model, ... or complete
    float progress = 0;    // that component's own progress, 0 to 1
    std::string message;

    ordered_json to_json() const;
};

// Sends one progress record to the page; failures are the sender's to ignore.
using VoiceProgressSink = std::function<void(const VoiceProgress&)>;

// Decides which chunks of one download report a step: each time the whole percentage of the
// announced length changes to a multiple of 5. Without an announced length nothing is reported.
class DownloadProgress {
  public:
    DownloadProgress(std::string model_id, std::string stage, uint64_t announced_length,
                     float offset, float range);

    // Adds a chunk of `size` bytes; answers the record to send, if this chunk reports a step.
    std::optional<VoiceProgress> add(uint64_t size);

  private:
    std::string model_id_;
    std::string stage_;
    uint64_t announced_length_;
    float offset_;
    float range_;
    uint64_t received_ = 0;
    int32_t last_percentage_ = -1;
};

// A float percentage cut towards zero into 32 bits: too large gives the largest value, too
// small the smallest, not a number gives 0.
int32_t saturating_percentage(float value);

}  // namespace veltrin
