#include "platform/support/refused_curl_setting.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdarg>

namespace veltrin::testing {

namespace {

constexpr int kNone = -1;
std::atomic<int> refused_option{kNone};

using Setopt = CURLcode (*)(CURL*, CURLoption, ...);

// libcurl's own function, the next definition after this program's.
Setopt libcurl_setopt() {
    static const auto real = reinterpret_cast<Setopt>(::dlsym(RTLD_NEXT, "curl_easy_setopt"));
    return real;
}

}  // namespace

RefusedCurlSetting::RefusedCurlSetting(CURLoption option) {
    refused_option = option;
}

RefusedCurlSetting::~RefusedCurlSetting() {
    refused_option = kNone;
}

}  // namespace veltrin::testing

// The parentheses keep out the type-checking macro of the same name that curl.h defines.
extern "C" CURLcode(curl_easy_setopt)(CURL* handle, CURLoption option, ...) {
    using veltrin::testing::libcurl_setopt;
    if (option == veltrin::testing::refused_option)
        return CURLE_BAD_FUNCTION_ARGUMENT;
    // The option's number says the type of its one argument, which goes on as that type.
    va_list arguments;
    va_start(arguments, option);
    CURLcode result = CURLE_OK;
    if (option < CURLOPTTYPE_OBJECTPOINT) {
        result = libcurl_setopt()(handle, option, va_arg(arguments, long));
    } else if (option < CURLOPTTYPE_FUNCTIONPOINT) {
        result = libcurl_setopt()(handle, option, va_arg(arguments, void*));
    } else if (option < CURLOPTTYPE_OFF_T) {
        using Function = void (*)();
        result = libcurl_setopt()(handle, option, va_arg(arguments, Function));
    } else if (option < CURLOPTTYPE_BLOB) {
        result = libcurl_setopt()(handle, option, va_arg(arguments, curl_off_t));
    } else {
        result = libcurl_setopt()(handle, option, va_arg(arguments, void*));
    }
    va_end(arguments);
    return result;
}
