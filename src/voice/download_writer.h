#pragma once
// What a download does with the answer as it arrives, apart from the network: judging the
// status, streaming the body into a staged file while hashing it, deciding the progress steps,
// and putting the file in place at the end.

#include <openssl/evp.h>

#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "voice/background_write_out.h"
#include "voice/staged_file.h"
#include "voice/stream_download.h"
#include "voice/voice_error.h"

namespace veltrin {

// "Failed to save file: <dest>: <reason>": the page shows the text alone, so it names the file.
VoiceSaveError save_file_error(const std::filesystem::path& dest, const std::exception& e);

class DownloadWriter {
  public:
    DownloadWriter(const DownloadRequest& request, const VoiceProgressSink& progress);

    const std::filesystem::path& destination() const { return request_.dest; }

    // The answer's status and announced length. Throws VoiceError "Download failed with HTTP {}"
    // for a status outside 200-299 (nothing is created then), or VoiceSaveError
    // "Failed to save file: {}".
    void begin(int status, std::optional<uint64_t> announced_length);
    // One chunk of the body. Throws VoiceSaveError "Failed to save file: {}".
    void append(std::string_view chunk);
    // The whole body arrived: puts the file in place and answers its SHA-256 in hexadecimal
    // (empty when the request wants no digest).
    // Throws VoiceSaveError "Failed to save file: {}".
    std::string finish();

  private:
    struct DigestFree {
        void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
    };

    const DownloadRequest& request_;
    const VoiceProgressSink& progress_;
    std::unique_ptr<StagedFile> file_;
    // Declared after the file: it uses the file's descriptor, so it goes first.
    std::unique_ptr<BackgroundWriteOut> write_out_;
    std::unique_ptr<EVP_MD_CTX, DigestFree> digest_;
    std::optional<DownloadProgress> steps_;
    uint64_t written_ = 0;
    uint64_t written_out_ = 0;  // where the last early write-out ended
};

}  // namespace veltrin
