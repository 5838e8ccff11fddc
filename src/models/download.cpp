#include "models/download.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <system_error>
#include <vector>

#include "base/env.h"
#include "base/fs.h"
#include "base/standard_error.h"
#include "base/text_format.h"
#include "models/sha256.h"
#include "onnx/runtime.h"

namespace vesk::models {
namespace {

namespace fs = std::filesystem;

void emit(const DownloadOptions& opts, const std::string& line) {
  if (opts.quiet) return;
  if (opts.print) {
    opts.print(line);
  } else {
    write_stderr(line);
  }
}

void curl_init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string errno_text(int e) { return std::error_code(e, std::generic_category()).message(); }

// State shared with libcurl's callbacks during one transfer.
struct Transfer {
  int fd = -1;
  uint64_t total = 0;
  std::optional<uint64_t> length;
  std::optional<ProgressMeter> meter;
  const DownloadOptions* opts = nullptr;
  std::optional<Sha256> hash;
  std::string write_error;
  // Stall detection: when the last byte arrived (or the transfer began).
  std::chrono::steady_clock::time_point last_byte;
  bool stalled = false;
};

size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t len = size * n;
  std::string_view line(data, len);
  t->last_byte = std::chrono::steady_clock::now();
  // A new status line starts the headers of another response (after a redirect).
  if (line.starts_with("HTTP/")) {
    t->length.reset();
    return len;
  }
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return len;
  std::string_view name = line.substr(0, colon);
  constexpr std::string_view kName = "content-length";
  if (name.size() != kName.size()) return len;
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if (lower != kName[i]) return len;
  }
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ' ||
                            value.back() == '\t')) {
    value.remove_suffix(1);
  }
  t->length = parse_content_length(value);
  return len;
}

size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t len = size * n;
  if (!t->meter) t->meter.emplace(t->length);
  size_t done = 0;
  while (done < len) {
    const ssize_t w = ::write(t->fd, data + done, len - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      t->write_error = errno_text(errno);
      return 0;  // makes libcurl stop with a write error
    }
    done += static_cast<size_t>(w);
  }
  if (t->hash) t->hash->update(data, len);
  t->total += len;
  t->last_byte = std::chrono::steady_clock::now();
  if (auto line = t->meter->on_chunk(t->total)) emit(*t->opts, *line);
  return len;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  const auto idle = std::chrono::steady_clock::now() - t->last_byte;
  if (idle >= std::chrono::seconds(t->opts->stall_seconds)) {
    t->stalled = true;
    return 1;  // abort
  }
  return 0;
}

// Fetches the runtime's two files into `dir`.
Status fetch_runtime(const fs::path& dir, const DownloadOptions& opts) {
  for (const ModelFile& f : onnxruntime_files()) {
    const std::string url = file_url(f);
    std::optional<std::string_view> pin;
    if (f.name == kOnnxRuntimeLibrary) pin = kOnnxRuntimeSha256;
    if (auto st = download_file(url, dir / f.name, f.min_size, opts, pin); !st) {
      return Err("download " + url + ": " + st.error());
    }
  }
  return {};
}

Status create_dir(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return Err("create " + dir.string() + ": " + ec.message());
  // create_directories succeeds on an existing directory only; a file in the way fails above.
  return {};
}

}  // namespace

std::string megabytes(uint64_t bytes) {
  return format_fixed(static_cast<double>(bytes) / 1'000'000.0, 1);
}

std::optional<uint64_t> parse_content_length(std::string_view value) {
  if (!value.empty() && value.front() == '+') value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  uint64_t n = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t d = static_cast<uint64_t>(c - '0');
    if (n > (UINT64_MAX - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

std::optional<std::string> ProgressMeter::on_chunk(uint64_t total) {
  if (!length_) return std::nullopt;
  const uint64_t denom = *length_ > 0 ? *length_ : 1;
  const auto p = static_cast<uint64_t>(static_cast<unsigned __int128>(total) * 100 / denom);
  if (p < last_ + 10) return std::nullopt;
  last_ = p;
  return "  " + std::to_string(p) + "% (" + megabytes(total) + " / " + megabytes(*length_) +
         " MB)\n";
}

fs::path temp_download_path(const fs::path& destination) {
  const std::string name = destination.filename().string();
  const auto dot = name.rfind('.');
  const std::string temp = dot == std::string::npos ? name + ".part" : name.substr(0, dot) + ".part";
  return destination.parent_path() / temp;
}

Status download_file(const std::string& url, const fs::path& destination, uint64_t min_size,
                     const DownloadOptions& opts, std::optional<std::string_view> sha256) {
  curl_init_once();
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return Err("cannot start the HTTP client");
  struct CurlGuard {
    CURL* c;
    ~CurlGuard() { curl_easy_cleanup(c); }
  } curl_guard{curl};

  Transfer t;
  t.opts = &opts;
  if (sha256) t.hash.emplace();
  char errbuf[CURL_ERROR_SIZE] = {0};
  const bool https = url.rfind("https://", 0) == 0;

  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
  // Only web addresses, and a secure address never redirects to a plain one.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, https ? "https" : "http,https");
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 65536L);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);

  const fs::path temp = temp_download_path(destination);
  // The temporary file is always a new file: an old one (or a link planted under its name) is
  // removed first and never written through.
  if (::unlink(temp.c_str()) != 0 && errno != ENOENT) return Err(errno_text(errno));
  t.fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (t.fd < 0) return Err(errno_text(errno));

  t.last_byte = std::chrono::steady_clock::now();
  const CURLcode rc = curl_easy_perform(curl);
  if (rc != CURLE_OK) {
    ::close(t.fd);
    if (t.stalled) {
      return Err("no data received for " + std::to_string(opts.stall_seconds) + " s");
    }
    if (rc == CURLE_WRITE_ERROR && !t.write_error.empty()) return Err(t.write_error);
    // Nothing of a failed request is kept; a body cut short stays for the next attempt to
    // overwrite.
    if (t.total == 0) ::unlink(temp.c_str());
    return Err(errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc)));
  }
  if (::fsync(t.fd) != 0 || ::close(t.fd) != 0) return Err(errno_text(errno));

  if (t.total < min_size) {
    ::unlink(temp.c_str());
    return Err("file too small (" + std::to_string(t.total) + " bytes, expected \u2265 " +
               std::to_string(min_size) + ")");
  }
  if (sha256) {
    const std::string got = t.hash->hex_digest();
    if (got != *sha256) {
      ::unlink(temp.c_str());
      return Err("checksum mismatch (sha256 " + got + ", expected " + std::string(*sha256) + ")");
    }
  }
  if (::rename(temp.c_str(), destination.c_str()) != 0) return Err(errno_text(errno));
  emit(opts, "  done (" + megabytes(t.total) + " MB)\n");
  return {};
}

Status download_model(const fs::path& dir, const ModelSpec& spec, const DownloadOptions& opts) {
  if (auto st = create_dir(dir); !st) return st;
  for (const ModelFile& f : spec.files) {
    if (file_present(dir, f.name, f.min_size)) continue;
    emit(opts, "downloading " + std::string(f.name) + " \u2026\n");
    const std::string url = file_url(f);
    if (auto st = download_file(url, dir / f.name, f.min_size, opts); !st) {
      return Err("download " + url + ": " + st.error());
    }
  }
  return {};
}

Status install_onnxruntime(const fs::path& dir, const DownloadOptions& opts) {
  const std::optional<fs::path> exe_dir =
      opts.search_beside_exe ? executable_dir() : std::nullopt;
  if (onnx::onnxruntime_present(dir, exe_dir)) return {};
  if (auto st = create_dir(dir); !st) return st;
  emit(opts, "downloading onnxruntime " + std::string(kOnnxRuntimeVersion) + " \u2026\n");
  if (auto st = fetch_runtime(dir, opts); !st) return st;
  auto size = file_size_of(dir / kOnnxRuntimeLibrary);
  if (size && *size > kOnnxRuntimeLibraryMinSize) {
    emit(opts, "  onnxruntime ready.\n");
    return {};
  }
  return Err("onnxruntime download did not produce " + std::string(kOnnxRuntimeLibrary));
}

Status download_core_models(const fs::path& dir, const DownloadOptions& opts) {
  if (auto st = install_onnxruntime(dir, opts); !st) return st;
  for (const ModelSpec* spec : core_set()) {
    if (auto st = download_model(dir, *spec, opts); !st) return st;
  }
  if (needs_text_tower(dir)) {
    emit(opts,
         "custom taxonomy.json detected \u2014 fetching the MobileCLIP2 text tower to embed its "
         "prompts\n");
    if (auto st = download_model(dir, mobileclip2_text_spec(), opts); !st) return st;
  }
  return {};
}

Status download_labeler_model(const fs::path& dir, const DownloadOptions& opts) {
  if (auto st = install_onnxruntime(dir, opts); !st) return st;
  return download_model(dir, labeler_spec(), opts);
}

}  // namespace vesk::models
