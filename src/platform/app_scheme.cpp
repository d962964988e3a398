/*
 * Serves a custom scheme by calling the registered handler with each request's unescaped path and
 * turning its result into a WebKit response or error. register_app_scheme gives the context a heap
 * copy of the handler, which answer receives as user data and free_handler deletes when the
 * context lets go of it. A thrown exception fails the request, an empty result becomes a not-found
 * error, and a response streams its bytes from memory with the handler's content type and extra
 * headers.
 */
#include "platform/app_scheme.h"

#include <libsoup/soup.h>

#include <memory>

#include "platform/gobject_ptr.h"

namespace veltrin {

namespace {

std::string decoded_path(WebKitURISchemeRequest* request) {
    const char* raw = webkit_uri_scheme_request_get_path(request);
    std::string path = raw != nullptr ? raw : "";
    const GCharPtr unescaped(g_uri_unescape_string(path.c_str(), nullptr));
    // A path with a broken escape is looked up as it came.
    if (unescaped)
        path = unescaped.get();
    // An empty path is looked up as the root, so the handler never receives an empty string.
    return path.empty() ? "/" : path;
}

void answer(WebKitURISchemeRequest* request, gpointer data) {
    const auto& handler = *static_cast<const SchemeHandler*>(data);
    std::optional<SchemeResponse> response;
    try {
        response = handler(decoded_path(request));
    } catch (const std::exception& e) {
        GErrorPtr error;
        g_set_error(error.out(), G_IO_ERROR, G_IO_ERROR_FAILED, "%s", e.what());
        webkit_uri_scheme_request_finish_error(request, const_cast<GError*>(error.get()));
        return;
    }
    if (!response) {
        GErrorPtr error;
        g_set_error(error.out(), G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found");
        webkit_uri_scheme_request_finish_error(request, const_cast<GError*>(error.get()));
        return;
    }
    const gsize size = response->bytes.size();
    // g_bytes_new copies the bytes and the stream holds that copy, so the response does not depend
    // on this call's SchemeResponse.
    const GBytesPtr bytes(g_bytes_new(response->bytes.data(), size));
    auto stream =
        GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
    auto answer = GObjectPtr<WebKitURISchemeResponse>::adopt(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
    webkit_uri_scheme_response_set_content_type(answer.get(), response->mime_type.c_str());
    if (!response->headers.empty()) {
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        for (const auto& [name, value] : response->headers) {
            soup_message_headers_append(headers, name.c_str(), value.c_str());
        }
        webkit_uri_scheme_response_set_http_headers(answer.get(), headers);  // takes ownership
    }
    webkit_uri_scheme_request_finish_with_response(request, answer.get());
}

void free_handler(gpointer data) {
    // The unique_ptr deletes the handler as it goes out of scope, once WebKit drops the user data.
    std::unique_ptr<SchemeHandler> owned(static_cast<SchemeHandler*>(data));
}

}  // namespace

void register_app_scheme(WebKitWebContext* context, const std::string& scheme,
                         SchemeHandler handler) {
    auto owned = std::make_unique<SchemeHandler>(std::move(handler));
    // From here the context owns the released pointer, hands it to answer on each request and
    // frees it through free_handler.
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), answer, owned.release(),
                                           free_handler);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace veltrin
