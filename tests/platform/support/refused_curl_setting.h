#pragma once
// A libcurl that will not take one setting, as an older or differently built libcurl may refuse
// one: this test program's own curl_easy_setopt stands in front of libcurl's, answers "bad
// argument" for the option a test names and hands every other setting on.

#include <curl/curl.h>

namespace veltrin::testing {

// While it lives, libcurl refuses `option`. One at a time.
class RefusedCurlSetting {
  public:
    explicit RefusedCurlSetting(CURLoption option);
    ~RefusedCurlSetting();
    RefusedCurlSetting(const RefusedCurlSetting&) = delete;
    RefusedCurlSetting& operator=(const RefusedCurlSetting&) = delete;
};

}  // namespace veltrin::testing
