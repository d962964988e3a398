#pragma once
// libcurl, opened when the first HTTP exchange needs it rather than linked into the program.
// libcurl and the libraries it pulls in (TLS, Kerberos, LDAP, SSH, IDN, ...) cost a start more
// than everything else the launcher links, and many runs (veltrin-invoke's above all) make no
// HTTP exchange at all. Only the HTTP client calls libcurl, through this table.

#include <curl/curl.h>

namespace veltrin {

struct CurlCalls {
    decltype(&curl_global_init) global_init;
    decltype(&curl_easy_init) easy_init;
    decltype(&curl_easy_cleanup) easy_cleanup;
    decltype(&curl_easy_reset) easy_reset;
    decltype(&curl_easy_setopt) easy_setopt;
    decltype(&curl_easy_perform) easy_perform;
    decltype(&curl_easy_strerror) easy_strerror;
    decltype(&curl_slist_append) slist_append;
    decltype(&curl_slist_free_all) slist_free_all;
};

// libcurl's calls, the library opened and set up for the whole process by the first call (from
// any thread: the first call runs alone, and libcurl's own set-up is thread-safe since 7.84).
// Null when libcurl cannot be opened or set up; the first call decides for the whole run.
const CurlCalls* curl_calls();

}  // namespace veltrin
