/*
 * Tests HttpClient against two kinds of server. RawHttpServer answers with scripted bytes and
 * records the raw requests it got. An httplib server on loopback serves routes. fetch returns the
 * outcome, head, body and error. fetch_head stops once the head has arrived. send streams the body
 * to an HttpBodySink. Outcomes tell apart a request never sent, no answer before the head, a body
 * that broke after the head, a caller's stop, and a reply past a size limit. The last tests cover
 * the charset, decoding and quoting helpers of http_text.
 */
#include "platform/http_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/http_text.h"
#include "platform/support/refused_curl_setting.h"
#include "support/endless_answer.h"
#include "support/held_port.h"
#include "support/listening_server.h"
#include "support/raw_http_server.h"

namespace veltrin {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using testing::RawHttpServer;

// Answers every request with the same bytes.
RawHttpServer::Handler reply_with(std::string bytes) {
    // The lambda captures its own copy of the bytes, so the handler outlives the argument.
    return [bytes](RawHttpServer&, int fd, const std::string&) {
        RawHttpServer::write_all(fd, bytes);
    };
}

// Sends `first`, then holds the connection open until the test releases it.
RawHttpServer::Handler reply_then_stall(std::string first) {
    // The handler thread blocks after writing until release() is called, keeping the connection
    // open; tests release only after fetch has returned.
    return [first](RawHttpServer& server, int fd, const std::string&) {
        RawHttpServer::write_all(fd, first);
        server.wait_for_release();
    };
}

HttpClientOptions with_timeout(std::chrono::milliseconds timeout) {
    HttpClientOptions options;
    options.timeout = timeout;
    return options;
}

// The header lines of a raw request, without the request line.
std::vector<std::string> header_lines(const std::string& request) {
    std::vector<std::string> lines;
    // Skips the request line. The loop stops at the empty line (end == start) that ends the
    // headers, so "GET / HTTP/1.1\r\nHost: h\r\n\r\n" gives {"Host: h"}.
    size_t start = request.find("\r\n") + 2;
    for (size_t end; (end = request.find("\r\n", start)) != std::string::npos && end > start;
         start = end + 2) {
        lines.push_back(request.substr(start, end - start));
    }
    return lines;
}

// An httplib server on a free loopback port, serving until the object goes.
class LoopbackServer {
  public:
    LoopbackServer() {
        // The port is bound before the listening thread starts, so url() is usable as soon as the
        // constructor returns.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = testing::listen_in_background(server_);
    }
    ~LoopbackServer() {
        // stop() must come first: the listening loop runs until stopped, and join would otherwise
        // wait for ever.
        server_.stop();
        thread_.join();
    }
    httplib::Server& routes() { return server_; }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }

  private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};

TEST(HttpClient, SendsOnlyTheHeadersTheCallerNames) {
    RawHttpServer server(reply_with(
        "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nX-Reply: yes\r\nConnection: close\r\n\r\nhello"));
    HttpClient client;
    const HttpResponse response = client.fetch(
        HttpRequest::get(server.url("/v1/models")).bearer("sk-123").header("X-Extra", "v"));

    ASSERT_EQ(response.outcome, HttpOutcome::complete) << response.error;
    ASSERT_TRUE(response.answered());
    EXPECT_EQ(response.head->status, 200);
    EXPECT_EQ(response.head->content_length, 5u);
    // The lookup is made in lower case against the reply's "X-Reply", so header names are expected
    // to match without regard to case.
    EXPECT_EQ(response.head->header("x-reply"), "yes");
    EXPECT_EQ(response.body, "hello");

    ASSERT_EQ(server.requests().size(), 1u);
    const std::string request = server.requests()[0];
    EXPECT_EQ(request.substr(0, request.find("\r\n")), "GET /v1/models HTTP/1.1");
    // Besides Host, only the bearer and the named header are sent, in that order, with no default
    // Accept or User-Agent line.
    EXPECT_THAT(header_lines(request),
                ::testing::ElementsAre("Host: 127.0.0.1:" + std::to_string(server.port()),
                                       "Authorization: Bearer sk-123", "X-Extra: v"));
}

TEST(HttpClient, EmptyBearerTokenStillSendsTheHeader) {
    RawHttpServer server(reply_with("HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n"));
    HttpClient client;
    const HttpExchange exchange = client.fetch_head(HttpRequest::get(server.url()).bearer(""));
    ASSERT_TRUE(exchange.answered()) << exchange.error;
    EXPECT_EQ(exchange.head->status, 204);
    // StartsWith accepts the header whether or not a trailing space follows "Bearer".
    EXPECT_THAT(header_lines(server.requests().at(0)),
                ::testing::Contains(::testing::StartsWith("Authorization: Bearer")));
}

TEST(HttpClient, RefusesUnsafeRequestsBeforeSending) {
    RawHttpServer server(reply_with("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"));
    const std::string host = "127.0.0.1:" + std::to_string(server.port());
    struct Case {
        HttpRequest request;
        std::string error;
    };
    // A missing, empty or non-http scheme fails one check. CR, LF, other control bytes or DEL in a
    // value fail the value check. A space or line break in a name fails the name check.
    const std::vector<Case> cases{
        {HttpRequest::get(host + "/models"), "the address has no http:// or https:// scheme"},
        {HttpRequest::get("/models"), "the address has no http:// or https:// scheme"},
        {HttpRequest::get(""), "the address has no http:// or https:// scheme"},
        {HttpRequest::get("ftp://" + host + "/x"), "the address has no http:// or https:// scheme"},
        {HttpRequest::get(server.url()).bearer("key\r\nX-Injected: 1"), "invalid header value"},
        {HttpRequest::get(server.url()).bearer("key\n"), "invalid header value"},
        {HttpRequest::get(server.url()).bearer("k\x01y"), "invalid header value"},
        {HttpRequest::get(server.url()).bearer("k\x7fy"), "invalid header value"},
        {HttpRequest::get(server.url()).header("Bad Name", "v"), "invalid header name"},
        {HttpRequest::get(server.url()).header("X-A\r\nX-B", "v"), "invalid header name"},
    };
    HttpClient client;
    for (const Case& item : cases) {
        SCOPED_TRACE(item.request.url);
        const HttpResponse response = client.fetch(item.request);
        EXPECT_EQ(response.outcome, HttpOutcome::not_sent);
        EXPECT_FALSE(response.answered());
        EXPECT_EQ(response.error, item.error);
    }
    // None of the refused requests reached the server.
    EXPECT_TRUE(server.requests().empty());

    // An explicit scheme in capitals is still explicit.
    std::string upper = server.url();
    // "http" becomes "HTTP", and the request is still expected to go out.
    upper.replace(0, 4, "HTTP");
    EXPECT_EQ(client.fetch(HttpRequest::get(upper)).outcome, HttpOutcome::complete);
}

TEST(HttpClient, ASafetySettingLibcurlRefusesStopsTheExchangeBeforeSending) {
    // Each keeps a request to the places and the bounds it was meant for: sent without one, a
    // key could go out over another protocol or the exchange could wait for ever.
    RawHttpServer server(reply_with("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"));
    // Time-out, stall time and redirects are all switched on, so every setting in the list below
    // is applied on each exchange.
    HttpClientOptions options = with_timeout(5s);
    options.stall_timeout = 5s;
    options.follow_redirects = true;
    const std::pair<CURLoption, const char*> settings[] = {
        {CURLOPT_PROTOCOLS_STR, "protocols"},
        {CURLOPT_REDIR_PROTOCOLS_STR, "redirect protocols"},
        {CURLOPT_SSL_VERIFYPEER, "certificate check"},
        {CURLOPT_FOLLOWLOCATION, "redirects"},
        {CURLOPT_MAXREDIRS, "redirect limit"},
        {CURLOPT_TIMEOUT_MS, "time-out"},
        {CURLOPT_LOW_SPEED_TIME, "stall time"},
    };
    for (const auto& [option, name] : settings) {
        SCOPED_TRACE(name);
        // While this object lives, libcurl is made to refuse the one option, and the error names
        // that setting.
        const testing::RefusedCurlSetting refused(option);
        HttpClient client(options);
        const HttpResponse response = client.fetch(HttpRequest::get(server.url()));
        EXPECT_EQ(response.outcome, HttpOutcome::not_sent);
        EXPECT_EQ(response.error, std::string("libcurl refused the ") + name + " setting");
    }
    EXPECT_TRUE(server.requests().empty());

    // The handle that refused once sends the next exchange with every setting in place.
    HttpClient client(options);
    EXPECT_EQ(client.fetch(HttpRequest::get(server.url())).outcome, HttpOutcome::complete);
}

// Three failures: a refused connection and a silent server give no_answer; a reply announcing 100
// bytes and sending 10 gives body_failed, with the head and the partial body kept.
TEST(HttpClient, NoAnswerIsToldApartFromABrokenBody) {
    const testing::RefusingPort closed;
    HttpClient refused_client;
    const HttpResponse refused = refused_client.fetch(HttpRequest::get(closed.url("/")));
    EXPECT_EQ(refused.outcome, HttpOutcome::no_answer);
    EXPECT_FALSE(refused.answered());
    EXPECT_FALSE(refused.error.empty());

    RawHttpServer silent(reply_then_stall(""));
    HttpClient timed(with_timeout(300ms));
    const HttpResponse timed_out = timed.fetch(HttpRequest::get(silent.url()));
    silent.release();
    EXPECT_EQ(timed_out.outcome, HttpOutcome::no_answer);
    EXPECT_THAT(timed_out.error, HasSubstr("timed out"));

    RawHttpServer cut(reply_with("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly ten.."));
    HttpClient client;
    const HttpResponse broken = client.fetch(HttpRequest::get(cut.url()));
    EXPECT_EQ(broken.outcome, HttpOutcome::body_failed);
    ASSERT_TRUE(broken.answered());
    EXPECT_EQ(broken.head->status, 200);
    EXPECT_EQ(broken.body, "only ten..");
    EXPECT_FALSE(broken.error.empty());
}

TEST(HttpClient, HeadArrivesWithoutWaitingForTheBody) {
    RawHttpServer server(
        reply_then_stall("HTTP/1.1 401 Unauthorized\r\nContent-Length: 10\r\n\r\n"));
    // No time-out: fetch_head would hang here if it waited for the stalled body.
    HttpClient client;
    const HttpExchange exchange = client.fetch_head(HttpRequest::get(server.url()));
    // stopped marks an exchange ended by the client after the head, not a failure of the server.
    EXPECT_EQ(exchange.outcome, HttpOutcome::stopped);
    ASSERT_TRUE(exchange.answered());
    EXPECT_EQ(exchange.head->status, 401);
    EXPECT_FALSE(exchange.head->success());

    // Reading the body of the same kind of answer runs into the time-out after the head.
    HttpClient timed(with_timeout(300ms));
    const HttpResponse response = timed.fetch(HttpRequest::get(server.url()));
    server.release();
    EXPECT_EQ(response.outcome, HttpOutcome::body_failed);
    ASSERT_TRUE(response.answered());
    EXPECT_EQ(response.head->status, 401);
}

// Only the stall time is set: after "abc" no more bytes arrive, and the transfer ends on that
// bound rather than on any overall time-out.
TEST(HttpClient, StalledTransferEndsAfterTheStallTime) {
    RawHttpServer server(reply_then_stall("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc"));
    HttpClientOptions stalling;
    stalling.stall_timeout = 1s;
    HttpClient client(stalling);
    const HttpResponse response = client.fetch(HttpRequest::get(server.url()));
    server.release();
    EXPECT_EQ(response.outcome, HttpOutcome::body_failed);
    EXPECT_EQ(response.body, "abc");
    EXPECT_FALSE(response.error.empty());
}

TEST(HttpClient, FollowsRedirectsOnlyWhenAsked) {
    LoopbackServer server;
    // The redirect target is relative and resolves on the same server.
    server.routes().Get("/old", [](const httplib::Request&, httplib::Response& res) {
        res.status = 302;
        res.set_header("Location", "/new");
    });
    server.routes().Get("/new", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("moved here", "text/plain");
    });
    // A redirect to a file: address must not be followed, so the following client gets no answer
    // rather than a body.
    server.routes().Get("/elsewhere", [](const httplib::Request&, httplib::Response& res) {
        res.status = 302;
        res.set_header("Location", "file:///etc/passwd");
    });

    HttpClient plain;
    const HttpResponse not_followed = plain.fetch(HttpRequest::get(server.url("/old")));
    ASSERT_TRUE(not_followed.answered());
    EXPECT_EQ(not_followed.head->status, 302);

    HttpClientOptions redirecting;
    redirecting.follow_redirects = true;
    HttpClient following(redirecting);
    const HttpResponse followed = following.fetch(HttpRequest::get(server.url("/old")));
    ASSERT_TRUE(followed.answered()) << followed.error;
    EXPECT_EQ(followed.head->status, 200);
    EXPECT_EQ(followed.body, "moved here");

    const HttpResponse other_scheme = following.fetch(HttpRequest::get(server.url("/elsewhere")));
    EXPECT_EQ(other_scheme.outcome, HttpOutcome::no_answer);
}

// Records what a streaming caller sees.
class RecordingSink : public HttpBodySink {
  public:
    explicit RecordingSink(size_t stop_after_bytes = SIZE_MAX) : stop_after_(stop_after_bytes) {}
    // Each head is counted, so on_data can check that exactly one head came before any data.
    bool on_head(const HttpResponseHead& head) override {
        head_ = head;
        ++heads_;
        return true;
    }
    bool on_data(std::string_view chunk) override {
        EXPECT_EQ(heads_, 1);
        body_ += chunk;
        ++chunks_;
        // Returning false asks the client to stop. With stop_after 1 the first chunk already
        // reaches the bound, giving outcome stopped after one chunk, while the default SIZE_MAX
        // never stops.
        return body_.size() < stop_after_;
    }
    HttpResponseHead head_;
    int heads_ = 0;
    int chunks_ = 0;
    std::string body_;

  private:
    size_t stop_after_;
};

TEST(HttpClient, StreamsTheBodyToASink) {
    LoopbackServer server;
    const std::string big(256 * 1024, 'x');
    server.routes().Get("/sized", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(big, "application/octet-stream");
    });
    server.routes().Get("/chunked", [](const httplib::Request&, httplib::Response& res) {
        // The provider writes "abc" at offsets 0, 3 and 6 and calls done at 9, so the body is
        // "abcabcabc" with no Content-Length.
        res.set_chunked_content_provider("text/plain", [](size_t offset, httplib::DataSink& sink) {
            if (offset >= 9) {
                sink.done();
            } else {
                sink.write("abc", 3);
            }
            return true;
        });
    });

    HttpClient client;
    RecordingSink sized;
    EXPECT_EQ(client.send(HttpRequest::get(server.url("/sized")), sized).outcome,
              HttpOutcome::complete);
    EXPECT_EQ(sized.head_.content_length, big.size());
    EXPECT_EQ(sized.body_, big);
    // 256 KiB is expected to arrive in more than one call to on_data.
    EXPECT_GT(sized.chunks_, 1);

    RecordingSink chunked;
    EXPECT_EQ(client.send(HttpRequest::get(server.url("/chunked")), chunked).outcome,
              HttpOutcome::complete);
    EXPECT_EQ(chunked.head_.content_length, std::nullopt);
    EXPECT_EQ(chunked.body_, "abcabcabc");

    RecordingSink stopping(1);
    const HttpExchange stopped = client.send(HttpRequest::get(server.url("/sized")), stopping);
    EXPECT_EQ(stopped.outcome, HttpOutcome::stopped);
    EXPECT_EQ(stopping.chunks_, 1);
}

TEST(HttpClient, BodiesPastTheExchangesLimitEndIt) {
    HttpClientOptions small;
    small.max_body_bytes = 64 * 1024;
    // Each of these ends at the limit at once; the bound only turns a client that waits into a
    // failure rather than a hang.
    small.timeout = 5s;
    RawHttpServer endless(testing::endless_answer("HTTP/1.1 200 OK\r\n\r\n"));
    RawHttpServer endless_chunked(
        testing::endless_answer("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n",
                                "10000\r\n" + std::string(64 * 1024, 'x') + "\r\n"));
    // A huge announced body is refused on its head: waiting for the stalled body would end at
    // the time-out instead.
    RawHttpServer announced(
        reply_then_stall("HTTP/1.1 200 OK\r\nContent-Length: 314572800\r\n\r\nabc"));
    // Three ways past 64 KiB: a body without length, an endless chunked body, and a Content-Length
    // far over the limit, refused on its head before the stalled body.
    for (RawHttpServer* server : {&endless, &endless_chunked, &announced}) {
        HttpClient client(small);
        const HttpResponse response = client.fetch(HttpRequest::get(server->url()));
        EXPECT_EQ(response.outcome, HttpOutcome::too_large);
        ASSERT_TRUE(response.answered());
        EXPECT_EQ(response.head->status, 200);
        EXPECT_LE(response.body.size(), 64u * 1024);
        EXPECT_EQ(response.error, "the reply is larger than 64 KiB");
    }
    announced.release();

    // The bytes up to the limit are handed over; a body exactly at the limit is whole.
    HttpClient client(small);
    // The first 64 KiB of the endless body are handed over even though the exchange fails.
    EXPECT_EQ(client.fetch(HttpRequest::get(endless.url())).body, std::string(64 * 1024, ' '));
    // 65536 bytes is exactly 64 KiB, and a body at the limit is complete, so only bytes past it
    // count as too large.
    RawHttpServer exact(reply_with("HTTP/1.1 200 OK\r\nContent-Length: 65536\r\n\r\n" +
                                   std::string(64 * 1024, 'y')));
    const HttpResponse whole = client.fetch(HttpRequest::get(exact.url()));
    EXPECT_EQ(whole.outcome, HttpOutcome::complete);
    EXPECT_EQ(whole.body.size(), 64u * 1024);

    // Without a setting of its own an exchange still has a bound.
    HttpClient plain;
    const HttpResponse bounded = plain.fetch(HttpRequest::get(endless.url()));
    EXPECT_EQ(bounded.outcome, HttpOutcome::too_large);
    // The default bound cuts the body at kDefaultMaxBodyBytes, and the message names it as 4 MiB.
    EXPECT_EQ(bounded.body.size(), kDefaultMaxBodyBytes);
    EXPECT_EQ(bounded.error, "the reply is larger than 4 MiB");

    // Header lines without end are bounded too.
    RawHttpServer header_flood(testing::endless_headers());
    // The header limit applies to fetch_head as well, with its own 256 KiB message.
    const HttpExchange flooded = plain.fetch_head(HttpRequest::get(header_flood.url()));
    EXPECT_EQ(flooded.outcome, HttpOutcome::too_large);
    EXPECT_EQ(flooded.error, "the reply's headers are larger than 256 KiB");
}

TEST(HttpClient, TrailersCountAgainstTheHeaderLimit) {
    const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n";
    // Each line is 7 + 90 + 2 = 99 bytes, and lines are added until the total reaches the request:
    // for 160 KiB (163840) that is 1655 lines, 163845 bytes.
    const auto headers_of = [](size_t bytes) {
        std::string lines;
        while (lines.size() < bytes)
            lines += "X-Pad: " + std::string(90, 'p') + "\r\n";
        return lines;
    };
    struct Case {
        std::string name;
        RawHttpServer::Handler answer;
        HttpOutcome outcome;
    };
    // 160 KiB of head plus 120 KiB of trailers passes 256 KiB, though each alone is under it,
    // while 100 KiB of trailers alone completes. The body "body" is kept in every case, since the
    // trailers follow it.
    const Case cases[] = {
        {"trailers without end", testing::endless_trailers(chunked + "\r\n", "body"),
         HttpOutcome::too_large},
        // One limit for the exchange: head and trailers, each well under it, add up past it.
        {"a large head and large trailers",
         reply_with(chunked + headers_of(160 * 1024) + "\r\n4\r\nbody\r\n0\r\n" +
                    headers_of(120 * 1024) + "\r\n"),
         HttpOutcome::too_large},
        {"trailers within the limit",
         reply_with(chunked + "\r\n4\r\nbody\r\n0\r\n" + headers_of(100 * 1024) + "\r\n"),
         HttpOutcome::complete},
    };
    for (const Case& item : cases) {
        RawHttpServer server(item.answer);
        // The limit is passed within milliseconds; the time-out only ends a client that reads on.
        HttpClient client(with_timeout(2s));
        const HttpResponse response = client.fetch(HttpRequest::get(server.url()));
        EXPECT_EQ(response.outcome, item.outcome) << item.name << ": " << response.error;
        EXPECT_EQ(response.body, "body") << item.name;
        if (item.outcome == HttpOutcome::too_large) {
            EXPECT_EQ(response.error, "the reply's headers are larger than 256 KiB") << item.name;
        }
    }
}

TEST(HttpClient, AHeaderLinePastLibcurlsOwnBoundIsNamedAsSuch) {
    // A single 120 KiB line passes a per-line bound before the head is whole, so nothing counts as
    // answered and the message differs from the 256 KiB one.
    RawHttpServer server(reply_with("HTTP/1.1 200 OK\r\nX-Long: " + std::string(120 * 1024, 'l') +
                                    "\r\nContent-Length: 2\r\n\r\nok"));
    HttpClient client(with_timeout(5s));
    const HttpResponse response = client.fetch(HttpRequest::get(server.url()));
    EXPECT_EQ(response.outcome, HttpOutcome::too_large);
    EXPECT_FALSE(response.answered());
    EXPECT_EQ(response.error, "the reply's header line is larger than 100 KiB");
}

TEST(HttpClient, AnExchangeWithoutALimitStreamsAnyLength) {
    const size_t length = kDefaultMaxBodyBytes * 2 + 1;
    RawHttpServer server(reply_with("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(length) +
                                    "\r\n\r\n" + std::string(length, 'z')));
    HttpClientOptions unbounded;
    // Resetting the optional removes the limit. A body of twice the default plus one byte then
    // streams whole.
    unbounded.max_body_bytes.reset();
    HttpClient client(unbounded);
    RecordingSink sink;
    EXPECT_EQ(client.send(HttpRequest::get(server.url()), sink).outcome, HttpOutcome::complete);
    EXPECT_EQ(sink.body_.size(), length);
}

TEST(HttpClient, PostsFormsAndJson) {
    LoopbackServer server;
    server.routes().Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
        std::string seen = req.get_header_value("Content-Type") + "|" +
                           (req.has_header("Accept") ? req.get_header_value("Accept") : "-") + "|" +
                           req.body;
        res.set_content(seen, "text/plain");
    });
    HttpClient client;
    const HttpResponse form = client.fetch(HttpRequest::post_form(
        server.url("/echo"), {{"client_id", "a b"}, {"scope", "x*y-z._~é&="}}));
    ASSERT_EQ(form.outcome, HttpOutcome::complete) << form.error;
    // In the form: space becomes "+", "*-._" stay as they are, and "~", the UTF-8 bytes of é, "&"
    // and "=" are percent-encoded. The "-" shows no Accept header was sent.
    EXPECT_EQ(form.body,
              "application/x-www-form-urlencoded|-|client_id=a+b&scope=x*y-z._%7E%C3%A9%26%3D");

    HttpRequest json = HttpRequest::post(server.url("/echo"), R"({"a":1})", "application/json");
    json.header("Accept", "application/json");
    const HttpResponse posted = client.fetch(json);
    EXPECT_EQ(posted.body, R"(application/json|application/json|{"a":1})");
}

TEST(HttpText, CharsetOfContentType) {
    // The charset name is matched without regard to case, quotes are stripped, spaces around "="
    // and at the end are trimmed, and it is empty when absent.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"text/plain", ""},
        {"text/plain; charset=ISO-8859-1", "ISO-8859-1"},
        {"text/html;charset=\"utf-8\"", "utf-8"},
        {"application/json; q=1; Charset = windows-1252 ", "windows-1252"},
        {"", ""},
    };
    for (const auto& [type, charset] : cases)
        EXPECT_EQ(content_type_charset(type), charset) << type;
}

TEST(HttpText, DecodesBodiesByTheirCharset) {
    // Bodies are decoded to UTF-8. A byte invalid in UTF-8, or in a charset that is empty or
    // unknown, becomes U+FFFD (EF BF BD).
    EXPECT_EQ(decode_text("caf\xe9", "ISO-8859-1"), "caf\xc3\xa9");
    EXPECT_EQ(decode_text("\x80", "windows-1252"), "\xe2\x82\xac");
    EXPECT_EQ(decode_text("ok \xff", ""), "ok \xef\xbf\xbd");
    EXPECT_EQ(decode_text("ok \xff", "utf-8"), "ok \xef\xbf\xbd");
    EXPECT_EQ(decode_text("ok \xff", "no-such-charset"), "ok \xef\xbf\xbd");

    RawHttpServer server(
        reply_with("HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=iso-8859-1\r\n"
                   "Content-Length: 9\r\n\r\nd\xe9j\xe0 vu !"));
    HttpClient client;
    const HttpResponse response = client.fetch(HttpRequest::get(server.url()));
    // body_text takes the charset from the reply's own Content-Type, even on a 400.
    EXPECT_EQ(response.body_text(), "d\xc3\xa9j\xc3\xa0 vu !");
}

TEST(HttpText, QuotedBodiesAreCutAtACharacterAndMarked) {
    EXPECT_EQ(cut_for_quoting("short"), "short");
    EXPECT_EQ(cut_for_quoting(std::string(kQuotedBodyBytes, 'a')),
              std::string(kQuotedBodyBytes, 'a'));
    // A two-byte character across the cut is left out whole.
    const std::string text = std::string(kQuotedBodyBytes - 1, 'a') + "\xc3\xa9" + "tail";
    // The "a" run plus é would end one byte past kQuotedBodyBytes, so é and everything after it
    // are dropped and " [cut]" is appended.
    EXPECT_EQ(cut_for_quoting(text), std::string(kQuotedBodyBytes - 1, 'a') + " [cut]");
}

}  // namespace
}  // namespace veltrin
