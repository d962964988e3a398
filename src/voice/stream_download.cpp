#include "voice/stream_download.h"

#include "voice/voice_error.h"

namespace veltrin {

std::string stream_download(const DownloadRequest&, const VoiceProgressSink&) {
    throw VoiceError("Download failed: no HTTP client yet");
}

}  // namespace veltrin
