#pragma once
// The services a first run talks to, as loopback stand-ins on 127.0.0.1 at a free port: a
// provider's model listing that accepts one key, and a provider's device-code sign-in.

#include <httplib.h>

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace veltrin::testing {

// An HTTP server on its own thread, with the routes `add_routes` gave it; stopped when destroyed.
class LoopbackServer {
  public:
    explicit LoopbackServer(const std::function<void(httplib::Server&)>& add_routes);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    std::string url(const std::string& path) const;

  private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};

// What a stand-in was asked, one line per request, in order.
class RequestLog {
  public:
    void add(std::string line);
    std::vector<std::string> lines() const;

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// An OpenAI-style model listing at /v1/models that answers only `key`. Logs each request's
// Authorization header.
class ModelListingService {
  public:
    explicit ModelListingService(std::string key);

    std::string base_url() const { return server_.url("/v1"); }
    std::vector<std::string> authorizations() const { return log_.lines(); }

  private:
    std::string key_;
    RequestLog log_;
    LoopbackServer server_;  // last, so it stops before what its handlers use goes
};

// A device-code sign-in: /login/device/code issues the device and user codes with a poll
// interval of one second; /login/oauth/access_token answers "authorization_pending" to the
// first poll and the access token to every later one. Logs "<path> <form body>" per request.
class DeviceSignInService {
  public:
    struct Codes {
        std::string device_code;
        std::string user_code;
        std::string access_token;
    };
    explicit DeviceSignInService(Codes codes);

    std::string url(const std::string& path) const { return server_.url(path); }
    std::vector<std::string> requests() const { return log_.lines(); }

  private:
    Codes codes_;
    RequestLog log_;
    std::mutex polls_mutex_;
    int polls_ = 0;
    LoopbackServer server_;
};

}  // namespace veltrin::testing
