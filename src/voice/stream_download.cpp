#include "voice/stream_download.h"

#include <exception>
#include <optional>
#include <utility>

#include "platform/http_client.h"
#include "voice/download_writer.h"
#include "voice/slow_download_rule.h"
#include "voice/voice_error.h"

namespace veltrin {

namespace {

// Large enough that a fast loopback or local network costs few reads, writes and wake-ups per
// megabyte; small next to the models downloaded.
constexpr size_t kDownloadReadBytes = 512 * 1024;

// Hands the answer to the writer, gives up on a body that arrives too slowly, and keeps the
// first failure, which ends the transfer.
class WriterSink : public HttpBodySink {
  public:
    WriterSink(DownloadWriter& writer, SlowDownloadRule slow)
        : writer_(writer), slow_(std::move(slow)) {}

    bool on_head(const HttpResponseHead& head) override {
        answered_ = true;
        return guarded([&] { writer_.begin(head.status, head.content_length); });
    }
    bool on_data(std::string_view chunk) override {
        slow_.received(chunk.size(), SlowDownloadRule::Clock::now());
        return guarded([&] { writer_.append(chunk); }) && on_tick();
    }
    bool on_tick() override {
        if (!slow_.too_slow(SlowDownloadRule::Clock::now()))
            return true;
        failure_ = std::make_exception_ptr(
            VoiceError((answered_ ? "Read error: " : "Download failed: ") + slow_.description()));
        return false;
    }

    // Kept whole, so that a file that could not be saved stays told apart from a failed fetch.
    const std::exception_ptr& failure() const { return failure_; }

  private:
    template <typename Step>
    bool guarded(const Step& step) {
        try {
            step();
            return true;
        } catch (const VoiceError&) {
            failure_ = std::current_exception();
        } catch (const std::exception& e) {
            failure_ = std::make_exception_ptr(save_file_error(writer_.destination(), e));
        }
        return false;
    }

    DownloadWriter& writer_;
    SlowDownloadRule slow_;
    bool answered_ = false;
    std::exception_ptr failure_;
};

}  // namespace

std::string stream_download(const DownloadRequest& request, const VoiceProgressSink& progress) {
    HttpClientOptions options;
    options.follow_redirects = true;
    options.receive_buffer_bytes = kDownloadReadBytes;
    // The file streams to disk, so its size is not bounded here.
    options.max_body_bytes.reset();
    std::optional<HttpClient> client;
    try {
        client.emplace(options);
    } catch (const HttpClientError& e) {
        throw VoiceError(std::string("Download failed: ") + e.what());
    }
    DownloadWriter writer(request, progress);
    // The rule also covers a server that sends nothing at all, at a finer resolution than the
    // client's own stall check, so that one is not set.
    WriterSink sink(writer, SlowDownloadRule(request.min_rate_window, request.min_bytes_per_second,
                                             SlowDownloadRule::Clock::now()));
    const HttpExchange exchange = client->send(HttpRequest::get(request.url), sink);
    if (sink.failure())
        std::rethrow_exception(sink.failure());
    switch (exchange.outcome) {
        case HttpOutcome::complete:
            return writer.finish();
        case HttpOutcome::body_failed:
        case HttpOutcome::stopped:
        case HttpOutcome::too_large:
            throw VoiceError("Read error: " + exchange.error);
        case HttpOutcome::not_sent:
        case HttpOutcome::no_answer:
            break;
    }
    throw VoiceError("Download failed: " + exchange.error);
}

}  // namespace veltrin
