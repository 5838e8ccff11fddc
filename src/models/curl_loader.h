// libcurl, loaded when the first download starts (see curl_loader.cpp).
//
// curl_loader.cpp defines the libcurl functions the download calls, each loading the library on
// first use, except curl_easy_setopt: libcurl declares it variadic after an enumeration
// parameter, and C++ leaves reading the arguments after such a parameter undefined (va_start
// needs a parameter whose type is unchanged by argument promotion). Options are set with
// set_curl_option instead, which hands its argument, with the type it was given, to libcurl's own
// curl_easy_setopt. Thread-safe: the library is loaded once.
#pragma once

#include <curl/curl.h>

namespace vesk::models {

using CurlSetopt = CURLcode (*)(CURL*, CURLoption, ...);

// libcurl's curl_easy_setopt, or null when the library cannot be loaded.
CurlSetopt loaded_curl_setopt();

// curl_easy_setopt(handle, option, value): CURLE_FAILED_INIT when the library cannot be loaded.
// `value` has the type the option takes (long, curl_off_t, a pointer or a callback).
template <typename T>
CURLcode set_curl_option(CURL* handle, CURLoption option, T value) {
  const CurlSetopt setopt = loaded_curl_setopt();
  return setopt != nullptr ? setopt(handle, option, value) : CURLE_FAILED_INIT;
}

}  // namespace vesk::models
