#pragma once
// Our thin layer over libcurl for the few HTTP exchanges the launcher makes: provider checks,
// model listings, sign-in requests and voice downloads.
//
// What the layer guarantees:
// - only http:// and https:// addresses are sent (also after a redirect); an address without an
//   explicit scheme is refused, so a key is never sent in the clear by a guess;
// - the request carries exactly the headers the caller names, plus what HTTP itself needs (Host,
//   Content-Length); libcurl's default Accept, Expect and the like are removed;
// - a header name or value holding a line break or another control character is refused before
//   anything is sent, so a key typed by the user cannot add headers of its own;
// - certificates are checked; proxies are taken from the environment as libcurl reads them;
// - redirects are followed only when the client is told to;
// - a body is bounded by the exchange's own limit (an announced or an arriving body past it ends
//   the exchange as `too_large`); only downloads, which stream to a file, go without one;
// - the header lines of an exchange, the trailers after a chunked body included, are bounded in
//   total for every exchange (past it the exchange ends as `too_large`);
// - a safety setting that libcurl refuses (protocols, redirects, limits) stops the exchange
//   before anything is sent, rather than sending without it;
// - the answer's head (status and headers) reaches the caller before its body, so a status can
//   be judged, and the transfer stopped, without waiting for the body.
//
// A client is cheap: make one per exchange with the settings that exchange needs.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/percent_encoding.h"

namespace veltrin {

// Sets libcurl up for the whole process. Call once at start-up, before any thread exists.
// False when libcurl could not be initialised.
bool http_global_init();

struct HttpHeader {
    std::string name;
    std::string value;
};

struct HttpRequest {
    enum class Method { get, post };

    Method method = Method::get;
    std::string url;
    std::vector<HttpHeader> headers;  // sent in this order, exactly as given
    std::string body;                 // sent for POST only

    static HttpRequest get(std::string url);
    // POST with a body of the given type.
    static HttpRequest post(std::string url, std::string body, std::string content_type);
    // POST of form fields, with Content-Type application/x-www-form-urlencoded.
    static HttpRequest post_form(std::string url, const FormPairs& fields);

    // Adds "Authorization: Bearer <token>"; an empty token still sends the header.
    HttpRequest& bearer(std::string_view token);
    HttpRequest& header(std::string name, std::string value);
};

// The status line and headers of the final answer (redirects that were followed and interim
// 1xx answers are not shown).
struct HttpResponseHead {
    int status = 0;
    std::vector<HttpHeader> headers;         // in arrival order, names as the server wrote them
    std::optional<uint64_t> content_length;  // the announced body length, when there is one

    bool success() const { return status >= 200 && status <= 299; }
    // The first header of that name, compared without regard to ASCII case.
    std::optional<std::string> header(std::string_view name) const;
};

// How an exchange ended.
enum class HttpOutcome {
    complete,     // the whole answer arrived
    stopped,      // the caller's sink asked to stop; everything it was given is valid
    not_sent,     // refused before sending: an address or header the client will not send
    no_answer,    // no answer: address, connection, TLS or time-out before the head
    body_failed,  // the head arrived but the body broke off (connection lost, time-out, stall)
    too_large,    // the body passed the exchange's limit (the bytes up to it were given), or
                  // the header lines, trailers included, passed the client's bound
};

// Receives an answer as it arrives. Returning false ends the transfer (outcome `stopped`).
class HttpBodySink {
  public:
    virtual ~HttpBodySink() = default;
    // Once, before any body byte.
    virtual bool on_head(const HttpResponseHead& head) = 0;
    // Each piece of the body as it arrives; never empty.
    virtual bool on_data(std::string_view chunk) = 0;
    // Now and then while the exchange runs, from sending to the last byte, also while nothing
    // arrives (at least about once a second), so the sink can judge time-based rules of its own.
    virtual bool on_tick() { return true; }
};

struct HttpExchange {
    HttpOutcome outcome = HttpOutcome::no_answer;
    std::optional<HttpResponseHead> head;  // present once an answer arrived
    std::string error;                     // the client's description, for the failures

    // An answer arrived: `head` is there.
    bool answered() const { return head.has_value(); }
};

// A whole answer held in memory.
struct HttpResponse {
    HttpOutcome outcome = HttpOutcome::no_answer;
    std::optional<HttpResponseHead> head;
    std::string body;   // the bytes that arrived
    std::string error;  // the client's description, for the failures

    bool answered() const { return head.has_value(); }
    // The body as UTF-8 text, decoded by the charset its Content-Type names (UTF-8 when it
    // names none or one that is unknown; invalid bytes become U+FFFD).
    std::string body_text() const;
    // body_text() fit to be quoted inside an error text: at most kQuotedBodyBytes, cut at a
    // character boundary and marked as cut.
    std::string quoted_body_text() const;
};

// The most of a body that an error text quotes.
inline constexpr size_t kQuotedBodyBytes = 2 * 1024;

// `text` (UTF-8) cut to at most `max_bytes` at a character boundary, with " [cut]" after it when
// anything was left out.
std::string cut_for_quoting(std::string_view text, size_t max_bytes = kQuotedBodyBytes);

// The client could not be set up.
class HttpClientError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The body limit of an exchange that reads into memory: ample for model lists and token answers.
inline constexpr uint64_t kDefaultMaxBodyBytes = 4 * 1024 * 1024;

struct HttpClientOptions {
    // Bound on the whole exchange, from connecting to the last body byte. None: no bound.
    std::optional<std::chrono::milliseconds> timeout;
    // Ends the transfer when no byte arrives for this long (checked at a resolution of one
    // second). None: a stalled transfer waits for ever.
    std::optional<std::chrono::seconds> stall_timeout;
    // Follow redirects (at most 10, http and https only).
    bool follow_redirects = false;
    // The most body bytes taken in one read and handed over in one chunk. 0: libcurl's default
    // (16 KiB), right for small answers; large downloads go faster with fewer, larger reads.
    size_t receive_buffer_bytes = 0;
    // The most body bytes the exchange takes; past it the exchange ends as `too_large`, with the
    // text of `too_large_text`. None: no bound, for downloads that stream to a file.
    std::optional<uint64_t> max_body_bytes = kDefaultMaxBodyBytes;
};

// The client's description of a body past `limit` bytes, e.g. "the reply is larger than 4 MiB".
std::string too_large_text(uint64_t limit);

class HttpClient {
  public:
    // Throws HttpClientError when libcurl cannot give a transfer handle.
    explicit HttpClient(HttpClientOptions options = {});

    // Sends the request and hands the answer to `sink` as it arrives.
    HttpExchange send(const HttpRequest& request, HttpBodySink& sink);

    // Sends the request and ends the transfer as soon as the head is in; the body is not read.
    HttpExchange fetch_head(const HttpRequest& request);

    // Sends the request and reads the whole body into memory, up to the body limit (a body past
    // it ends as `too_large` with the bytes up to the limit).
    HttpResponse fetch(const HttpRequest& request);

  private:
    struct HandleDeleter {
        void operator()(void* handle) const;  // curl_easy_cleanup
    };
    std::unique_ptr<void, HandleDeleter> handle_;  // CURL*
    HttpClientOptions options_;
};

}  // namespace veltrin
