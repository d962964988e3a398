#include "voice/download_writer.h"

#include <stdexcept>

#include "common/http_status.h"
#include "common/text.h"
#include "voice/voice_error.h"

namespace veltrin {

namespace {

constexpr uint64_t kWriteOutBytes = 1024 * 1024;

}  // namespace

VoiceSaveError save_file_error(const std::filesystem::path& dest, const std::exception& e) {
    return VoiceSaveError("Failed to save file: " + path_to_text(dest) + ": " + e.what());
}

DownloadWriter::DownloadWriter(const DownloadRequest& request, const VoiceProgressSink& progress)
    : request_(request), progress_(progress) {}

void DownloadWriter::begin(int status, std::optional<uint64_t> announced_length) {
    if (status < 200 || status > 299)
        throw VoiceError("Download failed with HTTP " + http_status_text(status));
    if (request_.want_digest) {
        digest_.reset(EVP_MD_CTX_new());
        if (!digest_ || EVP_DigestInit_ex(digest_.get(), EVP_sha256(), nullptr) != 1)
            throw std::runtime_error("SHA-256 is not available");
    }
    try {
        const std::filesystem::path folder = request_.dest.parent_path();
        // A data file others may read but never change, whatever the creation mask allows.
        file_ = std::make_unique<StagedFile>(folder.empty() ? "." : folder, 0644);
    } catch (const std::exception& e) {
        throw save_file_error(request_.dest, e);
    }
    steps_.emplace(request_.model_id, request_.stage, announced_length.value_or(0),
                   request_.progress_offset, request_.progress_range);
}

void DownloadWriter::append(std::string_view chunk) {
    try {
        file_->write(chunk);
    } catch (const std::exception& e) {
        throw save_file_error(request_.dest, e);
    }
    // The final flush of a large file would otherwise wait for all of it at the end; writing it
    // out while the rest arrives overlaps the disk with the network.
    written_ += chunk.size();
    if (written_ - written_out_ >= kWriteOutBytes) {
        if (!write_out_)
            write_out_ = std::make_unique<BackgroundWriteOut>(file_->fd());
        write_out_->advance(written_);
        written_out_ = written_;
    }
    if (digest_)
        EVP_DigestUpdate(digest_.get(), chunk.data(), chunk.size());
    if (std::optional<VoiceProgress> step = steps_->add(chunk.size()))
        progress_(*step);
}

std::string DownloadWriter::finish() {
    if (!file_)
        throw VoiceError("Download failed: the answer had no status");
    // The flush of commit waits for what is still being written out anyway.
    write_out_.reset();
    try {
        file_->commit(request_.dest);
    } catch (const std::exception& e) {
        throw save_file_error(request_.dest, e);
    }
    if (!digest_)
        return {};
    unsigned char bytes[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_DigestFinal_ex(digest_.get(), bytes, &size);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < size; ++i) {
        hex.push_back(kHex[bytes[i] >> 4]);
        hex.push_back(kHex[bytes[i] & 0x0F]);
    }
    return hex;
}

}  // namespace veltrin
