/*
 * Builds the progress record sent to the page and decides which download chunks report a step.
 * Each DownloadProgress counts the bytes it has received; when a chunk takes the whole percentage
 * to a new multiple of 5, it maps the fraction into the component's share, offset + fraction ×
 * range.
 */
#include "voice/voice_progress.h"

#include <cmath>
#include <limits>

namespace veltrin {

ordered_json VoiceProgress::to_json() const {
    ordered_json out = ordered_json::object();
    out["model_id"] = json_text(model_id);
    out["stage"] = json_text(stage);
    out["progress"] = json_f32(progress);
    out["message"] = json_text(message);
    return out;
}

int32_t saturating_percentage(float value) {
    if (std::isnan(value))
        return 0;
    // 2^31 is the first float outside int32_t, and converting an out-of-range float is undefined,
    // so anything from there up is clamped.
    if (value >= 2147483648.0f)
        return std::numeric_limits<int32_t>::max();
    if (value <= -2147483648.0f)
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}

DownloadProgress::DownloadProgress(std::string model_id, std::string stage,
                                   uint64_t announced_length, float offset, float range)
    : model_id_(std::move(model_id)),
      stage_(std::move(stage)),
      announced_length_(announced_length),
      offset_(offset),
      range_(range) {}

std::optional<VoiceProgress> DownloadProgress::add(uint64_t size) {
    received_ += size;
    // The bytes are still counted, but with nothing to divide by no fraction exists.
    if (announced_length_ == 0)
        return std::nullopt;
    const float fraction = static_cast<float>(received_) / static_cast<float>(announced_length_);
    const float hundredfold = fraction * 100.0f;
    const int32_t percentage = saturating_percentage(hundredfold);
    // With 1000 bytes announced, received totals of 53, 97 and 100 give 5 (reported), 9 (skipped)
    // and 10 (reported). If a single chunk jumps from 4 to 12, nothing is reported until 15.
    if (percentage == last_percentage_ || percentage % 5 != 0)
        return std::nullopt;
    last_percentage_ = percentage;
    // Two separate roundings, as the file is built without contraction into one fused step.
    const float scaled = fraction * range_;
    const float progress = offset_ + scaled;
    // For example, the message reads "downloading_model 45%".
    return VoiceProgress{model_id_, stage_, progress,
                         stage_ + " " + std::to_string(percentage) + "%"};
}

}  // namespace veltrin
