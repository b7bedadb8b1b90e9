#pragma once
// libcurl, opened with dlopen on the first transfer: it and the TLS stack under it take tens of
// milliseconds to load and bind, so the program is not linked with them and they stay off the
// start-up path. Every module that makes transfers reaches curl through this table.
#include <curl/curl.h>

namespace zemble::http {

struct CurlApi {
  decltype(&::curl_global_init) global_init = nullptr;
  decltype(&::curl_easy_init) easy_init = nullptr;
  decltype(&::curl_easy_setopt) easy_setopt = nullptr;
  decltype(&::curl_easy_perform) easy_perform = nullptr;
  decltype(&::curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&::curl_easy_strerror) easy_strerror = nullptr;
  decltype(&::curl_slist_append) slist_append = nullptr;
  decltype(&::curl_slist_free_all) slist_free_all = nullptr;
};

// Opens and initialises libcurl once; throws HttpError when it cannot be loaded. Thread-safe.
const CurlApi& curl_api();

}  // namespace zemble::http
