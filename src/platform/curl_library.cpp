#include "platform/curl_library.h"

#include <dlfcn.h>

#include <optional>

namespace veltrin {

namespace {

// libcurl's soname has been libcurl.so.4 since 2006; the headers the build uses describe it.
constexpr const char* kCurlLibrary = "libcurl.so.4";

template <typename Function>
bool find(void* library, const char* name, Function& out) {
    out = reinterpret_cast<Function>(::dlsym(library, name));
    return out != nullptr;
}

std::optional<CurlCalls> open_curl() {
    // Never closed: handles and libcurl's process-wide state live until the process ends.
    void* library = ::dlopen(kCurlLibrary, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr)
        return std::nullopt;
    CurlCalls calls{};
    const bool found = find(library, "curl_global_init", calls.global_init) &&
                       find(library, "curl_easy_init", calls.easy_init) &&
                       find(library, "curl_easy_cleanup", calls.easy_cleanup) &&
                       find(library, "curl_easy_reset", calls.easy_reset) &&
                       find(library, "curl_easy_setopt", calls.easy_setopt) &&
                       find(library, "curl_easy_perform", calls.easy_perform) &&
                       find(library, "curl_easy_strerror", calls.easy_strerror) &&
                       find(library, "curl_slist_append", calls.slist_append) &&
                       find(library, "curl_slist_free_all", calls.slist_free_all);
    if (!found || calls.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
        return std::nullopt;
    return calls;
}

}  // namespace

const CurlCalls* curl_calls() {
    // A function-local static is initialised exactly once; a second caller waits for the first.
    static const std::optional<CurlCalls> calls = open_curl();
    return calls ? &*calls : nullptr;
}

}  // namespace veltrin
