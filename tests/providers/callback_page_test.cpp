/*
 * Pins the exact bytes oauth_response produces for the callback listener. The response is a status
 * line, a UTF-8 HTML content type, a Content-Length, Connection: close and then the page. The
 * title and heading repeat the title argument, the paragraph holds the message, and a script
 * closes the window after 1500 ms.
 */
#include <gtest/gtest.h>

#include "providers/callback_page.h"

namespace veltrin {
namespace {

TEST(CallbackPage, SuccessResponseByteForByte) {
    const std::string page =
        "<!doctype html><html><head><title>Authorization successful</title></head><body>"
        "<h1>Authorization successful</h1><p>You can close this window and return to Veltrin "
        "Launcher.</p><script>setTimeout(() => window.close(), 1500)</script></body></html>";
    EXPECT_EQ(oauth_response("200 OK", "Authorization successful",
                             "You can close this window and return to Veltrin Launcher."),
              "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                  std::to_string(page.size()) + "\r\nConnection: close\r\n\r\n" + page);
}

// The five HTML-special characters become entities while the UTF-8 bytes of é pass through;
// Content-Length counts bytes, so é adds two.
TEST(CallbackPage, MessageIsEscapedAndLengthCountsBytes) {
    const std::string response =
        oauth_response("400 Bad Request", "Authorization failed", "<b>\"Tom's\" & \xC3\xA9</b>");
    const std::string page =
        "<!doctype html><html><head><title>Authorization failed</title></head><body>"
        "<h1>Authorization failed</h1><p>&lt;b&gt;&quot;Tom&#39;s&quot; &amp; \xC3\xA9&lt;/b&gt;"
        "</p><script>setTimeout(() => window.close(), 1500)</script></body></html>";
    EXPECT_EQ(response,
              "HTTP/1.1 400 Bad Request\r\nContent-Type: text/html; charset=utf-8\r\n"
              "Content-Length: " +
                  std::to_string(page.size()) + "\r\nConnection: close\r\n\r\n" + page);
}

}  // namespace
}  // namespace veltrin
