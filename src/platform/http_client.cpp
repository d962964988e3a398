#include "platform/http_client.h"

#include <curl/curl.h>

#include <charconv>

#include "common/percent_encoding.h"
#include "common/text.h"
#include "platform/http_text.h"

namespace veltrin {

namespace {

constexpr long kMaxRedirects = 10;
// Every header block of one exchange together (redirects, interim answers and the trailers after
// a chunked body included): far above any real answer, and below libcurl's own bound, so a server
// that sends header lines for ever ends with our text whatever the libcurl version. libcurl holds
// on to trailer lines as they come, so trailers without end would fill the memory as surely as
// header lines without end.
constexpr uint64_t kMaxHeadBytes = 256 * 1024;

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

bool starts_with_ignoring_ascii_case(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           equals_ignoring_ascii_case(text.substr(0, prefix.size()), prefix);
}

std::string_view trim_http_blanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// RFC 9110 token characters, the only ones a header name may hold.
bool is_token(std::string_view name) {
    if (name.empty())
        return false;
    for (const char c : name) {
        const bool alnum =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alnum && std::string_view("!#$%&'*+-.^_`|~").find(c) == std::string_view::npos)
            return false;
    }
    return true;
}

// A control character in a value would let the value end the header line and start others.
bool is_safe_header_value(std::string_view value) {
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f)
            return false;
    }
    return true;
}

bool has_http_scheme(std::string_view url) {
    return starts_with_ignoring_ascii_case(url, "http://") ||
           starts_with_ignoring_ascii_case(url, "https://");
}

// Why the request may not be sent, or empty.
std::string refusal_reason(const HttpRequest& request) {
    if (!has_http_scheme(request.url))
        return "the address has no http:// or https:// scheme";
    for (const HttpHeader& header : request.headers) {
        if (!is_token(header.name))
            return "invalid header name";
        if (!is_safe_header_value(header.value))
            return "invalid header value";
    }
    return {};
}

bool names_header(const HttpRequest& request, std::string_view name) {
    for (const HttpHeader& header : request.headers) {
        if (equals_ignoring_ascii_case(header.name, name))
            return true;
    }
    return false;
}

struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;

bool append(HeaderList& list, const std::string& line) {
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (grown == nullptr)
        return false;
    list.release();
    list.reset(grown);
    return true;
}

// The caller's headers, and removals of the ones libcurl would add on its own.
std::optional<HeaderList> header_list(const HttpRequest& request) {
    HeaderList list;
    for (const HttpHeader& header : request.headers) {
        // "Name;" is libcurl's form for a header with an empty value ("Name:" would remove it).
        const std::string line =
            header.value.empty() ? header.name + ";" : header.name + ": " + header.value;
        if (!append(list, line))
            return std::nullopt;
    }
    std::vector<std::string> removals{"Accept", "Expect"};
    if (request.method == HttpRequest::Method::post)
        removals.emplace_back("Content-Type");
    for (const std::string& name : removals) {
        if (!names_header(request, name) && !append(list, name + ":"))
            return std::nullopt;
    }
    return list;
}

// A size as people read it: "4 MiB", "512 KiB" or "100 bytes".
std::string too_large_size(uint64_t bytes) {
    constexpr uint64_t kKiB = 1024;
    constexpr uint64_t kMiB = kKiB * kKiB;
    if (bytes >= kMiB && bytes % kMiB == 0)
        return std::to_string(bytes / kMiB) + " MiB";
    if (bytes >= kKiB && bytes % kKiB == 0)
        return std::to_string(bytes / kKiB) + " KiB";
    return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

// The client's description of a head past `limit`, e.g. "the reply's headers are larger than
// 256 KiB"; `what` names the part: "headers are", "header line is".
std::string head_too_large_text(std::string_view what, uint64_t limit) {
    return "the reply's " + std::string(what) + " larger than " + too_large_size(limit);
}

// Whether `result`, before the head, is libcurl's for a header line past its own bound
// (CURL_MAX_HTTP_HEADER). Versions before 8.6 give "out of memory" for it, with no word of their
// own, which would mislead the reader.
bool header_line_too_long(CURLcode result) {
#if LIBCURL_VERSION_NUM >= 0x080600
    return result == CURLE_TOO_LARGE;
#else
    return result == CURLE_OUT_OF_MEMORY;
#endif
}

// Applies settings to a handle and remembers the first one libcurl refused: the exchange must not
// go out without a setting its safety rests on.
class CurlSettings {
  public:
    explicit CurlSettings(CURL* curl) : curl_(curl) {}

    template <typename Value>
    void set(CURLoption option, Value value, const char* name) {
        if (refused_.empty() && curl_easy_setopt(curl_, option, value) != CURLE_OK)
            refused_ = name;
    }
    // The name of the refused setting, or empty.
    const std::string& refused() const { return refused_; }

  private:
    CURL* curl_;
    std::string refused_;
};

std::optional<uint64_t> parse_length(std::string_view text) {
    text = trim_http_blanks(text);
    uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// Follows the answer through libcurl's callbacks: collects each header block, passes the final
// one to the sink and then the body.
struct Transfer {
    Transfer(HttpBodySink& sink_, const HttpClientOptions& options)
        : sink(sink_),
          follow_redirects(options.follow_redirects),
          max_body_bytes(options.max_body_bytes) {}

    HttpBodySink& sink;
    bool follow_redirects = false;
    std::optional<uint64_t> max_body_bytes;

    bool in_block = false;
    HttpResponseHead pending;
    std::optional<HttpResponseHead> head;
    bool stopped = false;
    uint64_t head_bytes = 0;
    uint64_t body_bytes = 0;
    // Why the exchange ended as too large, or empty.
    std::string too_large;

    bool deliver_head() {
        if (pending.header("Transfer-Encoding").has_value()) {
            pending.content_length.reset();
        } else if (const auto length = pending.header("Content-Length")) {
            pending.content_length = parse_length(*length);
        }
        head = std::move(pending);
        if (!sink.on_head(*head)) {
            stopped = true;
            return false;
        }
        // The sink has judged the head; a body announced past the limit is not waited for.
        if (max_body_bytes && head->content_length && *head->content_length > *max_body_bytes) {
            too_large = too_large_text(*max_body_bytes);
            return false;
        }
        return true;
    }

    // False ends the transfer.
    bool header_line(std::string_view line) {
        head_bytes += line.size();
        if (head_bytes > kMaxHeadBytes) {
            too_large = head_too_large_text("headers are", kMaxHeadBytes);
            return false;
        }
        if (head)
            return true;  // trailers after the body: counted, not kept
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.remove_suffix(1);
        if (!in_block) {
            // The status line: "HTTP/1.1 200 OK", "HTTP/2 404".
            pending = HttpResponseHead{};
            in_block = true;
            const size_t space = line.find(' ');
            if (space != std::string_view::npos) {
                const std::string_view code = line.substr(space + 1, 3);
                std::from_chars(code.data(), code.data() + code.size(), pending.status);
            }
            return true;
        }
        if (line.empty()) {
            in_block = false;
            const int status = pending.status;
            if (status >= 100 && status <= 199)
                return true;  // an interim answer; the real one follows
            if (follow_redirects && status >= 300 && status <= 399 &&
                pending.header("Location").has_value()) {
                return true;  // libcurl goes on to the new address
            }
            return deliver_head();
        }
        if ((line.front() == ' ' || line.front() == '\t') && !pending.headers.empty()) {
            // An obsolete folded continuation of the previous header.
            pending.headers.back().value += " " + std::string(trim_http_blanks(line));
            return true;
        }
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos)
            return true;
        pending.headers.push_back({std::string(line.substr(0, colon)),
                                   std::string(trim_http_blanks(line.substr(colon + 1)))});
        return true;
    }

    bool body_data(std::string_view chunk) {
        if (!head && !deliver_head())
            return false;
        if (chunk.empty())
            return true;
        bool over_limit = false;
        if (max_body_bytes && chunk.size() > *max_body_bytes - body_bytes) {
            // The bytes up to the limit are still handed over: a caller may quote their start.
            chunk = chunk.substr(0, static_cast<size_t>(*max_body_bytes - body_bytes));
            over_limit = true;
        }
        body_bytes += chunk.size();
        if (!chunk.empty() && !sink.on_data(chunk)) {
            stopped = true;
            return false;
        }
        if (over_limit) {
            too_large = too_large_text(*max_body_bytes);
            return false;
        }
        return true;
    }
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
    const size_t length = size * count;
    return static_cast<Transfer*>(user)->header_line({data, length}) ? length : 0;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    const size_t length = size * count;
    return static_cast<Transfer*>(user)->body_data({data, length}) ? length : 0;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    Transfer& transfer = *static_cast<Transfer*>(user);
    if (transfer.sink.on_tick())
        return 0;
    transfer.stopped = true;
    return 1;
}

class HeadOnly : public HttpBodySink {
  public:
    bool on_head(const HttpResponseHead&) override { return false; }
    bool on_data(std::string_view) override { return false; }
};

class WholeBody : public HttpBodySink {
  public:
    WholeBody(std::string& body, std::optional<uint64_t> limit) : body_(body), limit_(limit) {}
    bool on_head(const HttpResponseHead& head) override {
        // A bound on what to reserve: the announced length is the server's word only.
        constexpr uint64_t kMaxReserve = 16 * 1024 * 1024;
        const uint64_t reserve_limit = std::min(kMaxReserve, limit_.value_or(kMaxReserve));
        if (head.content_length && *head.content_length <= reserve_limit)
            body_.reserve(static_cast<size_t>(*head.content_length));
        return true;
    }
    bool on_data(std::string_view chunk) override {
        body_.append(chunk);
        return true;
    }

  private:
    std::string& body_;
    std::optional<uint64_t> limit_;
};

}  // namespace

std::string too_large_text(uint64_t limit) {
    return "the reply is larger than " + too_large_size(limit);
}

std::string cut_for_quoting(std::string_view text, size_t max_bytes) {
    if (text.size() <= max_bytes)
        return std::string(text);
    size_t end = max_bytes;
    // Back to the start of the character that the cut would split.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return std::string(text.substr(0, end)) + " [cut]";
}

std::string HttpResponse::quoted_body_text() const {
    return cut_for_quoting(body_text());
}

bool http_global_init() {
    return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
}

HttpRequest HttpRequest::get(std::string url) {
    HttpRequest request;
    request.url = std::move(url);
    return request;
}

HttpRequest HttpRequest::post(std::string url, std::string body, std::string content_type) {
    HttpRequest request;
    request.method = Method::post;
    request.url = std::move(url);
    request.body = std::move(body);
    request.headers.push_back({"Content-Type", std::move(content_type)});
    return request;
}

HttpRequest HttpRequest::post_form(std::string url, const FormPairs& fields) {
    return post(std::move(url), form_urlencode(fields), "application/x-www-form-urlencoded");
}

HttpRequest& HttpRequest::bearer(std::string_view token) {
    return header("Authorization", "Bearer " + std::string(token));
}

HttpRequest& HttpRequest::header(std::string name, std::string value) {
    headers.push_back({std::move(name), std::move(value)});
    return *this;
}

std::optional<std::string> HttpResponseHead::header(std::string_view name) const {
    for (const HttpHeader& item : headers) {
        if (equals_ignoring_ascii_case(item.name, name))
            return item.value;
    }
    return std::nullopt;
}

std::string HttpResponse::body_text() const {
    std::string charset;
    if (head) {
        if (const auto type = head->header("Content-Type"))
            charset = content_type_charset(*type);
    }
    return decode_text(body, charset);
}

void HttpClient::HandleDeleter::operator()(void* handle) const {
    curl_easy_cleanup(handle);
}

HttpClient::HttpClient(HttpClientOptions options)
    : handle_(curl_easy_init()), options_(std::move(options)) {
    if (!handle_)
        throw HttpClientError("libcurl could not create a transfer handle");
}

HttpExchange HttpClient::send(const HttpRequest& request, HttpBodySink& sink) {
    HttpExchange exchange;
    if (std::string reason = refusal_reason(request); !reason.empty()) {
        exchange.outcome = HttpOutcome::not_sent;
        exchange.error = std::move(reason);
        return exchange;
    }
    std::optional<HeaderList> headers = header_list(request);
    if (!headers) {
        exchange.outcome = HttpOutcome::not_sent;
        exchange.error = "out of memory while building the request headers";
        return exchange;
    }

    CURL* curl = handle_.get();
    curl_easy_reset(curl);
    Transfer transfer(sink, options_);
    char error_buffer[CURL_ERROR_SIZE] = {};

    CurlSettings settings(curl);
    settings.set(CURLOPT_ERRORBUFFER, error_buffer, "error buffer");
    settings.set(CURLOPT_URL, request.url.c_str(), "address");
    settings.set(CURLOPT_NOSIGNAL, 1L, "no signals");
    settings.set(CURLOPT_PROTOCOLS_STR, "http,https", "protocols");
    settings.set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https", "redirect protocols");
    settings.set(CURLOPT_SSL_VERIFYPEER, 1L, "certificate check");
    settings.set(CURLOPT_SSL_VERIFYHOST, 2L, "host name check");
    settings.set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L, "proxy answer headers");
    settings.set(CURLOPT_HTTPHEADER, headers->get(), "headers");
    if (options_.follow_redirects) {
        settings.set(CURLOPT_FOLLOWLOCATION, 1L, "redirects");
        settings.set(CURLOPT_MAXREDIRS, kMaxRedirects, "redirect limit");
    } else {
        settings.set(CURLOPT_FOLLOWLOCATION, 0L, "redirects");
    }
    if (request.method == HttpRequest::Method::post) {
        settings.set(CURLOPT_POST, 1L, "method");
        settings.set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()),
                     "request body size");
        settings.set(CURLOPT_POSTFIELDS, request.body.data(), "request body");
    } else {
        settings.set(CURLOPT_HTTPGET, 1L, "method");
    }
    if (options_.timeout) {
        // libcurl reads 0 as "no bound"; the smallest real bound is one millisecond.
        const long ms = std::max<long>(1, static_cast<long>(options_.timeout->count()));
        settings.set(CURLOPT_TIMEOUT_MS, ms, "time-out");
    }
    if (options_.stall_timeout) {
        settings.set(CURLOPT_LOW_SPEED_LIMIT, 1L, "stall limit");
        settings.set(CURLOPT_LOW_SPEED_TIME,
                     std::max<long>(1, static_cast<long>(options_.stall_timeout->count())),
                     "stall time");
    }
    if (options_.receive_buffer_bytes != 0) {
        settings.set(
            CURLOPT_BUFFERSIZE,
            static_cast<long>(std::min<size_t>(options_.receive_buffer_bytes, CURL_MAX_READ_SIZE)),
            "receive buffer");
    }
    settings.set(CURLOPT_HEADERFUNCTION, on_header, "header callback");
    settings.set(CURLOPT_HEADERDATA, &transfer, "header callback");
    settings.set(CURLOPT_WRITEFUNCTION, on_body, "body callback");
    settings.set(CURLOPT_WRITEDATA, &transfer, "body callback");
    // The progress callback also runs while nothing arrives, so a sink can judge a slow body.
    settings.set(CURLOPT_XFERINFOFUNCTION, on_progress, "progress callback");
    settings.set(CURLOPT_XFERINFODATA, &transfer, "progress callback");
    settings.set(CURLOPT_NOPROGRESS, 0L, "progress callback");
    if (!settings.refused().empty()) {
        curl_easy_reset(curl);
        exchange.outcome = HttpOutcome::not_sent;
        exchange.error = "libcurl refused the " + settings.refused() + " setting";
        return exchange;
    }

    const CURLcode result = curl_easy_perform(curl);
    // Nothing of this call may outlive it inside the reusable handle.
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);

    exchange.head = std::move(transfer.head);
    if (!transfer.too_large.empty()) {
        exchange.outcome = HttpOutcome::too_large;
        exchange.error = std::move(transfer.too_large);
    } else if (header_line_too_long(result) && !exchange.head) {
        exchange.outcome = HttpOutcome::too_large;
        exchange.error = head_too_large_text("header line is", CURL_MAX_HTTP_HEADER);
    } else if (transfer.stopped) {
        exchange.outcome = HttpOutcome::stopped;
    } else if (result == CURLE_OK && exchange.head) {
        exchange.outcome = HttpOutcome::complete;
    } else {
        exchange.outcome = exchange.head ? HttpOutcome::body_failed : HttpOutcome::no_answer;
        const std::string detail =
            error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(result);
        exchange.error = lossy_utf8(result == CURLE_OK ? "the server sent no HTTP answer" : detail);
    }
    return exchange;
}

HttpExchange HttpClient::fetch_head(const HttpRequest& request) {
    HeadOnly sink;
    return send(request, sink);
}

HttpResponse HttpClient::fetch(const HttpRequest& request) {
    HttpResponse response;
    WholeBody sink(response.body, options_.max_body_bytes);
    HttpExchange exchange = send(request, sink);
    response.outcome = exchange.outcome;
    response.head = std::move(exchange.head);
    response.error = std::move(exchange.error);
    return response;
}

}  // namespace veltrin
