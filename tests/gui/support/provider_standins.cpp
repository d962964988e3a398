#include "gui/support/provider_standins.h"
#include "support/listening_server.h"

#include <nlohmann/json.hpp>

namespace veltrin::testing {

LoopbackServer::LoopbackServer(const std::function<void(httplib::Server&)>& add_routes) {
    // Routes go in before binding and listening, so no request can reach a server without its
    // handlers.
    add_routes(server_);
    // The chosen port is kept for url().
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = testing::listen_in_background(server_);
}

LoopbackServer::~LoopbackServer() {
    // stop ends the server's listening so the background thread can finish; join then waits for
    // it.
    server_.stop();
    thread_.join();
}

std::string LoopbackServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void RequestLog::add(std::string line) {
    std::lock_guard guard(mutex_);
    lines_.push_back(std::move(line));
}

std::vector<std::string> RequestLog::lines() const {
    std::lock_guard guard(mutex_);
    // A copy taken under the lock, which the caller may read while more requests arrive.
    return lines_;
}

ModelListingService::ModelListingService(std::string key)
    : key_(std::move(key)), server_([this](httplib::Server& server) {
          server.Get(
              "/v1/models", [this](const httplib::Request& request, httplib::Response& reply) {
                  // Logged before the check, so rejected attempts also show in authorizations();
                  // an absent header is logged as an empty line and rejected.
                  const std::string authorization = request.get_header_value("Authorization");
                  log_.add(authorization);
                  // With key "k1" only "Bearer k1" passes; anything else gets 401 with no body.
                  if (authorization != "Bearer " + key_) {
                      reply.status = 401;
                      return;
                  }
                  reply.set_content(R"({"object":"list","data":[{"id":"gpt-4.1"}]})",
                                    "application/json");
              });
      }) {}

DeviceSignInService::DeviceSignInService(Codes codes)
    : codes_(std::move(codes)), server_([this](httplib::Server& server) {
          server.Post("/login/device/code", [this](const httplib::Request& request,
                                                   httplib::Response& reply) {
              log_.add(request.path + " " + request.body);
              const nlohmann::json answer = {{"device_code", codes_.device_code},
                                             {"user_code", codes_.user_code},
                                             {"verification_uri", server_.url("/login/device")},
                                             {"expires_in", 900},
                                             {"interval", 1}};
              reply.set_content(answer.dump(), "application/json");
          });
          server.Post("/login/oauth/access_token",
                      [this](const httplib::Request& request, httplib::Response& reply) {
                          log_.add(request.path + " " + request.body);
                          bool first = false;
                          {
                              std::lock_guard guard(polls_mutex_);
                              // Post-increment under the lock: the first poll sees 0 and gets
                              // "authorization_pending", the second sees 1 and gets the token, and
                              // so on, even when polls arrive at once.
                              first = polls_++ == 0;
                          }
                          const nlohmann::json answer =
                              first ? nlohmann::json{{"error", "authorization_pending"}}
                                    : nlohmann::json{{"access_token", codes_.access_token},
                                                     {"token_type", "bearer"},
                                                     {"scope", "read:user"}};
                          reply.set_content(answer.dump(), "application/json");
                      });
      }) {}

}  // namespace veltrin::testing
