#pragma once
// A loopback HTTP server for the voice installs: every model and voice file it is asked for gets
// a body made from its own name, and two versions of the speech program's release archive are
// served as given. Bodies go out in small pieces with short pauses, so that a download lasts long
// enough for a kill to land in the middle of it.

#include <httplib.h>

#include <map>
#include <string>
#include <thread>

namespace veltrin::testing {

class PacedFileServer {
  public:
    // `files` maps request paths to bodies; any other path under /models/ or /voices/ is
    // answered with `body_for_name` of its last segment.
    explicit PacedFileServer(std::map<std::string, std::string> files);
    ~PacedFileServer();
    PacedFileServer(const PacedFileServer&) = delete;
    PacedFileServer& operator=(const PacedFileServer&) = delete;

    std::string base_url() const;

    // The body served for a model or voice file of this name.
    static std::string body_for_name(const std::string& name);

  private:
    std::map<std::string, std::string> files_;
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};

}  // namespace veltrin::testing
