/*
 * Serves loopback downloads slowly: every body goes out through a content provider that sleeps a
 * millisecond before each piece of at most 16 KiB. The constructor registers one route for
 * /models/ and /voices/ paths, with bodies built from the requested name, and one route per given
 * file, then binds a free loopback port and listens on a background thread. The destructor stops
 * the server and joins that thread, so handlers' references into files_ stay valid while it runs.
 */
#include "crash/support/paced_file_server.h"
#include "support/listening_server.h"

#include <chrono>
#include <memory>

namespace veltrin::testing {

namespace {

constexpr size_t kPiece = 16 * 1024;
constexpr auto kPause = std::chrono::milliseconds(1);

void send_paced(httplib::Response& response, std::string body) {
    // Shared so the body outlives this call for as long as the provider copies run.
    auto shared = std::make_shared<const std::string>(std::move(body));
    response.set_content_provider(
        shared->size(), "application/octet-stream",
        [shared](size_t offset, size_t length, httplib::DataSink& sink) {
            std::this_thread::sleep_for(kPause);
            // A 128 KiB body thus goes out as eight 16 KiB pieces, each after a 1 ms pause.
            const size_t piece = std::min({length, kPiece, shared->size() - offset});
            return sink.write(shared->data() + offset, piece);
        });
}

}  // namespace

PacedFileServer::PacedFileServer(std::map<std::string, std::string> files)
    : files_(std::move(files)) {
    server_.Get(R"(/(models|voices)/.*)",
                [](const httplib::Request& request, httplib::Response& response) {
                    const std::string& path = request.path;
                    send_paced(response, body_for_name(path.substr(path.rfind('/') + 1)));
                });
    for (const auto& [path, body] : files_) {
        server_.Get(path, [&body = body](const httplib::Request&, httplib::Response& response) {
            send_paced(response, body);
        });
    }
    port_ = server_.bind_to_any_port("127.0.0.1");
    // Bound already: requests wait in the backlog until the loop runs.
    thread_ = testing::listen_in_background(server_);
}

PacedFileServer::~PacedFileServer() {
    server_.stop();
    thread_.join();
}

std::string PacedFileServer::base_url() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

std::string PacedFileServer::body_for_name(const std::string& name) {
    // A voice's settings file is small, like the real ones; the rest take eight pieces.
    const size_t size = name.ends_with(".json") ? 2 * 1024 : 128 * 1024;
    const std::string unit = name + "\n";
    std::string body;
    // The last append may overshoot `size` by up to one unit before the resize cuts it back.
    body.reserve(size + unit.size());
    while (body.size() < size)
        body += unit;
    body.resize(size);
    return body;
}

}  // namespace veltrin::testing
