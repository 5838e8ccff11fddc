#include "models/download.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include "base/env.h"
#include "base/fs.h"
#include "base/standard_error.h"
#include "base/text_format.h"
#include "base/unique_fd.h"
#include "models/curl_loader.h"
#include "models/sha256.h"
#include "onnx/library.h"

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
  uint64_t max_size = UINT64_MAX;
  bool too_large = false;  // the body ran past max_size
  std::optional<ProgressMeter> meter;
  const DownloadOptions* opts = nullptr;
  std::optional<Sha256> hash;
  std::string write_error;
  // Stall detection: when the last byte arrived (or the transfer began).
  std::chrono::steady_clock::time_point last_byte;
  bool stalled = false;
  // Rate detection, over spans of stall_seconds: when the current span began (at the first byte
  // of the headers, again at the first byte of the body, then at the end of each span that
  // received enough) and what it received. The headers count until the body begins.
  std::optional<std::chrono::steady_clock::time_point> span_start;
  uint64_t span_bytes = 0;
  bool body_started = false;
  bool too_slow = false;
};

size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t len = size * n;
  std::string_view line(data, len);
  t->last_byte = std::chrono::steady_clock::now();
  if (!t->body_started) {
    if (!t->span_start) t->span_start = t->last_byte;
    t->span_bytes += len;
  }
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
  // Nothing past the maximum reaches the disk (total never exceeds it).
  if (len > t->max_size - t->total) {
    t->too_large = true;
    return 0;
  }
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
  if (!t->body_started) {
    // The body's rate is measured from its own first byte.
    t->body_started = true;
    t->span_start = t->last_byte;
    t->span_bytes = 0;
  }
  t->span_bytes += len;
  if (auto line = t->meter->on_chunk(t->total)) emit(*t->opts, *line);
  return len;
}

// Called by libcurl at least once a second: ends a transfer that received no byte for
// stall_seconds, or less than kMinBytesPerSecond a second over a span of that length.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  const auto now = std::chrono::steady_clock::now();
  const std::chrono::seconds span(t->opts->stall_seconds);
  if (now - t->last_byte >= span) {
    t->stalled = true;
    return 1;  // abort
  }
  if (t->span_start && now - *t->span_start >= span) {
    if (t->span_bytes < kMinBytesPerSecond * t->opts->stall_seconds) {
      t->too_slow = true;
      return 1;
    }
    t->span_start = now;
    t->span_bytes = 0;
  }
  return 0;
}

// Fetches the runtime's two files into `dir`.
Status fetch_runtime(const fs::path& dir, const DownloadOptions& opts) {
  for (const ModelFile& f : onnxruntime_files()) {
    const std::string url = file_url(f);
    std::optional<std::string_view> pin;
    if (f.name == onnx::kOnnxRuntimeLibrary) pin = kOnnxRuntimeSha256;
    if (auto st = download_file(url, dir / f.name, f.min_size, max_download_size(f.min_size), opts,
                                pin);
        !st) {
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

// The cache's download lock, held while it lives: an advisory lock on a file in the cache
// folder, so that downloads into one cache, from any process or thread, run one at a time.
// Closing the file releases the lock, also when the process dies.
class CacheLock {
 public:
  // Takes the lock, waiting (with a notice) while another download holds it. A folder where
  // the lock file can be neither created nor opened cannot take a download either: then no lock
  // is taken and the download fails with its own error.
  static Result<CacheLock> acquire(const fs::path& dir, const DownloadOptions& opts) {
    const fs::path path = dir / kDownloadLockName;
    CacheLock lock;
    lock.fd_ = UniqueFd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (!lock.fd_ && (errno == EACCES || errno == EROFS)) {
      lock.fd_ = UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
      if (!lock.fd_) return lock;
    }
    if (!lock.fd_) return Err("lock " + path.string() + ": " + errno_text(errno));
    if (::flock(lock.fd_.get(), LOCK_EX | LOCK_NB) == 0) return lock;
    if (errno != EWOULDBLOCK) return Err("lock " + path.string() + ": " + errno_text(errno));
    emit(opts, "waiting for another download into " + dir.string() + " \u2026\n");
    while (::flock(lock.fd_.get(), LOCK_EX) != 0) {
      if (errno != EINTR) return Err("lock " + path.string() + ": " + errno_text(errno));
    }
    return lock;
  }

  CacheLock(CacheLock&&) noexcept = default;
  CacheLock& operator=(CacheLock&&) = delete;

 private:
  CacheLock() = default;
  UniqueFd fd_;
};

// Removes what interrupted downloads of `name` left in `dir` (their temporary files, under the
// current and the older fixed naming). Called with the cache lock held, when no download runs.
void remove_leftovers(const fs::path& dir, std::string_view name) {
  const std::string prefix = temp_download_prefix(dir / name);
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string entry = it->path().filename().string();
    if (entry.starts_with(prefix) && entry.ends_with(kTempSuffix) &&
        entry.size() >= prefix.size() + kTempSuffix.size() - 1) {
      ::unlink(it->path().c_str());
    }
  }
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

std::string temp_download_prefix(const fs::path& destination) {
  const std::string name = destination.filename().string();
  const auto dot = name.rfind('.');
  return (dot == std::string::npos ? name : name.substr(0, dot)) + ".";
}

Status download_file(const std::string& url, const fs::path& destination, uint64_t min_size,
                     uint64_t max_size, const DownloadOptions& opts,
                     std::optional<std::string_view> sha256) {
  curl_init_once();
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return Err("cannot start the HTTP client");
  struct CurlGuard {
    CURL* c;
    ~CurlGuard() { curl_easy_cleanup(c); }
  } curl_guard{curl};

  Transfer t;
  t.opts = &opts;
  t.max_size = max_size;
  if (sha256) t.hash.emplace();
  char errbuf[CURL_ERROR_SIZE] = {0};
  const bool https = url.rfind("https://", 0) == 0;

  set_curl_option(curl, CURLOPT_URL, url.c_str());
  set_curl_option(curl, CURLOPT_ERRORBUFFER, errbuf);
  set_curl_option(curl, CURLOPT_NOSIGNAL, 1L);
  set_curl_option(curl, CURLOPT_FOLLOWLOCATION, 1L);
  set_curl_option(curl, CURLOPT_MAXREDIRS, 10L);
  set_curl_option(curl, CURLOPT_FAILONERROR, 1L);
  // Only web addresses, and a secure address never redirects to a plain one.
  set_curl_option(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  set_curl_option(curl, CURLOPT_REDIR_PROTOCOLS_STR, https ? "https" : "http,https");
  set_curl_option(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  set_curl_option(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  set_curl_option(curl, CURLOPT_BUFFERSIZE, 65536L);
  set_curl_option(curl, CURLOPT_HEADERFUNCTION, on_header);
  set_curl_option(curl, CURLOPT_HEADERDATA, &t);
  set_curl_option(curl, CURLOPT_WRITEFUNCTION, on_body);
  set_curl_option(curl, CURLOPT_WRITEDATA, &t);
  set_curl_option(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
  set_curl_option(curl, CURLOPT_XFERINFODATA, &t);
  set_curl_option(curl, CURLOPT_NOPROGRESS, 0L);
  // A declared length past the maximum ends the transfer before its body (on_body stops one
  // without a declared length).
  set_curl_option(curl, CURLOPT_MAXFILESIZE_LARGE,
                  static_cast<curl_off_t>(std::min<uint64_t>(max_size, INT64_MAX)));

  // This download's own new file: no other download writes it, and only this one moves it.
  // File trouble names the file being fetched (its temporary is gone by the time it is reported).
  auto file_error = [&destination](const std::string& why) {
    return "write " + display_path(destination) + ": " + why;
  };
  Result<NewFile> created = create_unique_file(destination.parent_path(),
                                               temp_download_prefix(destination), kTempSuffix);
  if (!created) return Err(file_error(created.error()));
  // The file is closed when this function returns; only the close of a complete download is
  // checked.
  UniqueFd file = std::move(created->fd);
  t.fd = file.get();
  const fs::path temp = std::move(created->path);
  // Nothing of a failed download is kept: a later one starts afresh under a name of its own.
  auto fail = [&temp](std::string why) {
    ::unlink(temp.c_str());
    return Err(std::move(why));
  };

  t.last_byte = std::chrono::steady_clock::now();
  const CURLcode rc = curl_easy_perform(curl);
  if (rc != CURLE_OK) {
    if (t.stalled) {
      return fail("no data received for " + std::to_string(opts.stall_seconds) + " s");
    }
    if (t.too_slow) {
      return fail("less than " + std::to_string(kMinBytesPerSecond) + " bytes/s received for " +
                  std::to_string(opts.stall_seconds) + " s");
    }
    if (rc == CURLE_WRITE_ERROR && !t.write_error.empty()) return fail(file_error(t.write_error));
    if (rc == CURLE_FILESIZE_EXCEEDED && t.length) {
      return fail("file too large (" + std::to_string(*t.length) + " bytes, expected \u2264 " +
                  std::to_string(max_size) + ")");
    }
    if (t.too_large || rc == CURLE_FILESIZE_EXCEEDED) {
      return fail("file too large (more than " + std::to_string(max_size) + " bytes)");
    }
    return fail(errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc)));
  }
  if (::fsync(t.fd) != 0) return fail(file_error(errno_text(errno)));
  if (const int e = file.close(); e != 0) return fail(file_error(errno_text(e)));

  if (t.total < min_size) {
    return fail("file too small (" + std::to_string(t.total) + " bytes, expected \u2265 " +
                std::to_string(min_size) + ")");
  }
  if (sha256) {
    const std::string got = t.hash->hex_digest();
    if (got != *sha256) {
      return fail("checksum mismatch (sha256 " + got + ", expected " + std::string(*sha256) + ")");
    }
  }
  if (::rename(temp.c_str(), destination.c_str()) != 0) return fail(file_error(errno_text(errno)));
  emit(opts, "  done (" + megabytes(t.total) + " MB)\n");
  return {};
}

Status download_model(const fs::path& dir, const ModelSpec& spec, const DownloadOptions& opts) {
  if (auto st = create_dir(dir); !st) return st;
  if (is_model_downloaded(dir, spec)) return {};
  Result<CacheLock> lock = CacheLock::acquire(dir, opts);
  if (!lock) return Err(lock.error());
  // Files another download finished while this one waited are present now.
  for (const ModelFile& f : spec.files) {
    if (file_present(dir, f.name, f.min_size)) continue;
    remove_leftovers(dir, f.name);
    emit(opts, "downloading " + std::string(f.name) + " \u2026\n");
    const std::string url = file_url(f);
    if (auto st = download_file(url, dir / f.name, f.min_size, max_download_size(f.min_size), opts);
        !st) {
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
  Result<CacheLock> lock = CacheLock::acquire(dir, opts);
  if (!lock) return Err(lock.error());
  if (onnx::onnxruntime_present(dir, exe_dir)) return {};
  for (const ModelFile& f : onnxruntime_files()) remove_leftovers(dir, f.name);
  emit(opts, "downloading onnxruntime " + std::string(kOnnxRuntimeVersion) + " \u2026\n");
  if (auto st = fetch_runtime(dir, opts); !st) return st;
  auto size = file_size_of(dir / onnx::kOnnxRuntimeLibrary);
  if (size && *size > onnx::kOnnxRuntimeLibraryMinSize) {
    emit(opts, "  onnxruntime ready.\n");
    return {};
  }
  return Err("onnxruntime download did not produce " + std::string(onnx::kOnnxRuntimeLibrary));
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
