#include "voice/voice_locations.h"

// The download locations and the archive digest are build settings (see CMakeLists.txt).
#ifndef VELTRIN_WHISPER_MODEL_URL_TEMPLATE
#error "VELTRIN_WHISPER_MODEL_URL_TEMPLATE must be set by the build"
#endif

namespace veltrin {

VoiceLocations VoiceLocations::built_in() {
    return {VELTRIN_WHISPER_MODEL_URL_TEMPLATE, VELTRIN_PIPER_RELEASE_ARCHIVE_URL,
            VELTRIN_PIPER_RELEASE_ARCHIVE_SHA256, VELTRIN_PIPER_VOICES_BASE_URL};
}

}  // namespace veltrin
