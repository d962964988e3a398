#pragma once
// What the sign-in flow tests share: a temporary HOME without a machine identity (so the token
// file is plain JSON and can be read back directly), no client-id variables, a fake browser
// first on PATH and sign-in endpoints that point at loopback stand-ins.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "providers/signin_endpoints.h"
#include "providers/token_entry.h"
#include "support/held_port.h"
#include "support/programs.h"
#include "support/raw_http_server.h"
#include "support/temp_home.h"

namespace veltrin::testing {

// A whole HTTP/1.1 answer with a body of that type.
std::string http_answer(const std::string& status, const std::string& content_type,
                        const std::string& body);

// The body of a recorded request.
std::string request_body(const std::string& request);

class SigninTest : public ::testing::Test {
  protected:
    SigninTest();
    ~SigninTest() override;

    std::filesystem::path config_path() const;
    std::filesystem::path token_path() const;
    // The token file read back; empty when there is none.
    TokenEntries stored() const;

    // A fake xdg-open that records the address it was given and, in the background, requests
    // `target` from the callback port with the address's state in place of "STATE". The page
    // the browser received appears in browser_page().
    void browser_sends(const std::string& target);
    // The address the fake browser was given; empty when it never ran.
    std::string opened_url() const;
    // What the browser received, waiting up to ten seconds for it.
    std::string browser_page() const;

    TempHome home_;
    FakePrograms programs_;
    SigninEndpoints endpoints_;

  private:
    // Held for the test's life, so no other test's server takes the port between sign-ins.
    ReservedPort callback_port_;
    std::string old_path_;
};

}  // namespace veltrin::testing
