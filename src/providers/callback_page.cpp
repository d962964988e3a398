/*
 * Builds the raw HTTP/1.1 response the callback listener writes to the browser: a minimal HTML
 * page with the title and message escaped, which closes its window after 1.5 seconds.
 */
#include "providers/callback_page.h"

namespace veltrin {

// Each of the five characters becomes its reference and every other byte is copied, so UTF-8
// sequences pass through unchanged. The reserve is only a lower bound.
std::string html_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out.push_back(c);
        }
    }
    return out;
}

std::string oauth_response(std::string_view status, std::string_view title,
                           std::string_view message) {
    const std::string escaped_title = html_escape(title);
    const std::string page = "<!doctype html><html><head><title>" + escaped_title +
                             "</title></head><body><h1>" + escaped_title + "</h1><p>" +
                             html_escape(message) +
                             "</p><script>setTimeout(() => window.close(), 1500)</script>"
                             "</body></html>";
    // Content-Length counts the bytes of the page, so a message with multi-byte UTF-8 characters
    // still gets the right length.
    return "HTTP/1.1 " + std::string(status) +
           "\r\n"
           "Content-Type: text/html; charset=utf-8\r\n"
           "Content-Length: " +
           std::to_string(page.size()) +
           "\r\n"
           "Connection: close\r\n"
           "\r\n" +
           page;
}

}  // namespace veltrin
