#pragma once
// Installing the local voice components into the voice folder: the speech-to-text model file
// (the program itself is the user's), and the text-to-speech program with its phoneme data and
// one voice.

#include <chrono>
#include <cstdint>

#include "voice/voice_install_payload.h"
#include "voice/voice_locations.h"
#include "voice/voice_progress.h"
#include "voice/voice_status.h"

namespace veltrin {

struct VoiceInstallSettings {
    VoiceLocations locations;
    // A download that brings less than `min_bytes_per_second` over any `min_rate_window` is
    // abandoned (nothing at all arriving is the plain case).
    std::chrono::seconds min_rate_window{60};
    uint64_t min_bytes_per_second = 1024;
};

// Installs what `request` asks for, sending progress through `progress`, and answers the fresh
// status. Installs never overlap, also across processes (an advisory lock on the lock file
// beside the voice folder): a second one waits until the first has ended. Throws
// VoiceError with the sentence the page shows.
VoiceStatus install_voice(const VoiceInstallPayload& request, const VoiceInstallSettings& settings,
                          const VoiceProgressSink& progress);

}  // namespace veltrin
