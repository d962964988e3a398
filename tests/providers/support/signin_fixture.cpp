/*
 * Builds raw HTTP answers for the loopback servers, and sets up and restores the sign-in fixture.
 * Setup clears the client-id variables and HOSTNAME, replaces PATH with the fake-program folder,
 * and points the endpoint record at the held callback port, with 20 s waits and a missing
 * machine-id file. browser_sends installs a shell-script opener that records its argument and
 * copies the state parameter into the target. In the background, it requests that target from the
 * callback port, saving the result under a temporary name and then renaming it.
 */
#include "providers/support/signin_fixture.h"

#include <chrono>
#include <cstdlib>
#include <thread>

#include "providers/token_storage.h"
#include "support/shell_record.h"

namespace veltrin::testing {

std::string http_answer(const std::string& status, const std::string& content_type,
                        const std::string& body) {
    // Content-Length is the body's byte count; Connection: close lets clients also stop at end of
    // stream.
    return "HTTP/1.1 " + status + "\r\nContent-Type: " + content_type +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
           body;
}

std::string request_body(const std::string& request) {
    const size_t end = request.find("\r\n\r\n");
    // Example: a request ending "\r\n\r\nxyz" gives "xyz"; one without a blank line gives "".
    return end == std::string::npos ? "" : request.substr(end + 4);
}

// PATH is captured before the constructor body replaces it, and the destructor puts it back.
SigninTest::SigninTest() : old_path_(std::getenv("PATH") ? std::getenv("PATH") : "") {
    for (const char* name : {"HOSTNAME", "OPENAI_OAUTH_CLIENT_ID", "GITHUB_COPILOT_OAUTH_CLIENT_ID",
                             "GITHUBCOPILOT_OAUTH_CLIENT_ID"})
        home_.env().unset(name);
    // Only the fake programs: a real browser must never open.
    setenv("PATH", programs_.dir().c_str(), 1);
    endpoints_ = builtin_signin_endpoints();
    endpoints_.callback_port = callback_port_.port();
    endpoints_.callback_wait = std::chrono::seconds(20);
    endpoints_.request_timeout = std::chrono::seconds(20);
    // That file does not exist, so without HOSTNAME the machine has no identity and the token file
    // stays plain JSON.
    endpoints_.machine_id_file = home_.path() / "no-machine-id";
}

SigninTest::~SigninTest() {
    setenv("PATH", old_path_.c_str(), 1);
}

std::filesystem::path SigninTest::config_path() const {
    return home_.path() / ".veltrin" / "config.toml";
}

std::filesystem::path SigninTest::token_path() const {
    return home_.path() / ".veltrin" / "oauth_tokens.json";
}

TokenEntries SigninTest::stored() const {
    if (!std::filesystem::exists(token_path()))
        return {};
    return parse_token_document(read_text(token_path()));
}

void SigninTest::browser_sends(const std::string& target) {
    const std::string dir = programs_.dir().string();
    programs_.add("xdg-open",
                  "PATH=/usr/bin:/bin\n" +
                      write_record_whole("printf '%s' \"$1\"", programs_.dir() / "xdg-open.args") +
                      "state=$(printf '%s' \"$1\" | sed -n 's/.*[?&]state=\\([^&#]*\\).*/\\1/p')\n"
                      "target=$(printf '%s' '" +
                      target +
                      "' | sed \"s/STATE/$state/g\")\n"
                      "(sleep 0.2; curl -s -i --noproxy '*' --max-time 30 "
                      "\"http://127.0.0.1:" +
                      std::to_string(endpoints_.callback_port) + "$target\" > '" + dir +
                      "/page.part'; mv '" + dir + "/page.part' '" + dir +
                      "/page') </dev/null >/dev/null 2>&1 &\n"
                      "exit 0");
}

std::string SigninTest::opened_url() const {
    return read_text(programs_.dir() / "xdg-open.args");
}

std::string SigninTest::browser_page() const {
    const auto page = programs_.dir() / "page";
    // 200 tries of 50 ms make up the ten seconds; read_text runs whether or not the page has
    // appeared.
    for (int i = 0; i < 200 && !std::filesystem::exists(page); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return read_text(page);
}

}  // namespace veltrin::testing
