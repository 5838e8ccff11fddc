// libcurl, loaded when the first download starts.
//
// The HTTP client and the thirty-odd libraries it pulls in (TLS, Kerberos, LDAP, ...) are only
// needed to fetch models, yet binding them at every start costs more than the rest of a short
// run. So the program does not link libcurl: it defines the few libcurl functions it calls here,
// and each one loads the library on first use and calls the real function; options are set
// through loaded_curl_setopt (curl_loader.h). When the library cannot be loaded, the functions
// fail the way libcurl reports a failed start (no handle, CURLE_FAILED_INIT), and the download
// ends with an error.
#include "models/curl_loader.h"

#include <curl/curl.h>
#include <dlfcn.h>

#include <mutex>

namespace {

struct Curl {
  CURLcode (*global_init)(long) = nullptr;
  CURL* (*easy_init)() = nullptr;
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...) = nullptr;
  CURLcode (*easy_perform)(CURL*) = nullptr;
  void (*easy_cleanup)(CURL*) = nullptr;
  const char* (*easy_strerror)(CURLcode) = nullptr;
  bool ok = false;
};

template <typename F>
bool bind(void* lib, const char* name, F& fn) {
  fn = reinterpret_cast<F>(dlsym(lib, name));
  return fn != nullptr;
}

const Curl& curl() {
  static std::once_flag once;
  static Curl c;
  std::call_once(once, [] {
    void* lib = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) return;
    c.ok = bind(lib, "curl_global_init", c.global_init) &&
           bind(lib, "curl_easy_init", c.easy_init) &&
           bind(lib, "curl_easy_setopt", c.easy_setopt) &&
           bind(lib, "curl_easy_perform", c.easy_perform) &&
           bind(lib, "curl_easy_cleanup", c.easy_cleanup) &&
           bind(lib, "curl_easy_strerror", c.easy_strerror);
  });
  return c;
}

}  // namespace

extern "C" {

CURLcode curl_global_init(long flags) {
  const Curl& c = curl();
  return c.ok ? c.global_init(flags) : CURLE_FAILED_INIT;
}

CURL* curl_easy_init() {
  const Curl& c = curl();
  return c.ok ? c.easy_init() : nullptr;
}

CURLcode curl_easy_perform(CURL* handle) {
  const Curl& c = curl();
  return c.ok ? c.easy_perform(handle) : CURLE_FAILED_INIT;
}

void curl_easy_cleanup(CURL* handle) {
  const Curl& c = curl();
  if (c.ok && handle != nullptr) c.easy_cleanup(handle);
}

const char* curl_easy_strerror(CURLcode code) {
  const Curl& c = curl();
  return c.ok ? c.easy_strerror(code) : "the HTTP client library (libcurl.so.4) cannot be loaded";
}

}  // extern "C"

vesk::models::CurlSetopt vesk::models::loaded_curl_setopt() {
  const Curl& c = curl();
  return c.ok ? c.easy_setopt : nullptr;
}
