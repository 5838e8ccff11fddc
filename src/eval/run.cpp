#include "eval/run.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <vector>

#include "eval/manifest.h"
#include "eval/markdown.h"

namespace vesk::eval {
namespace {

constexpr size_t kProgressPathWidth = 60;

// Strict UTF-8: shortest forms only, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view s) {
  size_t i = 0, n = s.size();
  while (i < n) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      ++i;
      continue;
    }
    size_t len;
    unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
    if (b >= 0xC2 && b <= 0xDF) {
      len = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      len = 3;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      len = 4;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    if (n - i < len) return false;
    auto b1 = static_cast<unsigned char>(s[i + 1]);
    if (b1 < lo || b1 > hi) return false;
    for (size_t k = 2; k < len; ++k) {
      auto bk = static_cast<unsigned char>(s[i + k]);
      if (bk < 0x80 || bk > 0xBF) return false;
    }
    i += len;
  }
  return true;
}

size_t count_scalars(std::string_view s) {
  size_t count = 0;
  for (char c : s) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  }
  return count;
}

void put(std::FILE* f, std::string_view s) {
  if (f != nullptr && !s.empty()) std::fwrite(s.data(), 1, s.size(), f);
}

// Creates or replaces the file at `path` with `text`; the error is the system's text alone.
Status write_file(const std::string& path, std::string_view text) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return Err(std::strerror(errno));
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  int saved = errno;
  if (std::fclose(f) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  if (!ok) return Err(std::strerror(saved));
  return {};
}

// The folder relative item paths resolve against. A bare file name has an empty parent, and
// joining to it keeps the item path as it is: relative to the current folder.
std::filesystem::path base_folder(std::string_view manifest_path) {
  return std::filesystem::path(manifest_path).parent_path();
}

}  // namespace

std::optional<ItemKind> parse_item_kind(std::string_view kind) {
  if (kind == "file") return ItemKind::File;
  if (kind == "image") return ItemKind::Image;
  if (kind == "string") return ItemKind::String;
  return std::nullopt;
}

std::string pad_right(std::string_view s, size_t width) {
  std::string out(s);
  size_t chars = count_scalars(s);
  if (chars < width) out.append(width - chars, ' ');
  return out;
}

Result<std::string> read_utf8_file(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return Err("read " + path + ": " + std::strerror(errno));
  std::string text;
  char buf[1 << 16];
  size_t got;
  while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, got);
  bool failed = std::ferror(f) != 0;
  int saved = errno;
  std::fclose(f);
  if (failed) return Err("read " + path + ": " + std::strerror(saved));
  if (!is_valid_utf8(text)) return Err("read " + path + ": stream did not contain valid UTF-8");
  return text;
}

Result<EvalReport> run_eval(std::string_view manifest_path, std::optional<uint64_t> limit,
                            const ClassifyFn& classify, std::FILE* progress) {
  auto text = read_utf8_file(std::string(manifest_path));
  if (!text) return Err(text.error());
  auto manifest = parse_manifest(*text);
  if (!manifest) return Err("parse manifest: " + manifest.error());
  const std::filesystem::path base = base_folder(manifest_path);

  uint64_t n = manifest->items.size();
  if (limit && *limit < n) n = *limit;

  std::vector<EvalRow> rows;
  rows.reserve(n);
  for (uint64_t i = 0; i < n; ++i) {
    const ManifestItem& item = manifest->items[i];
    std::string resolved = (base / item.path).string();
    auto kind = parse_item_kind(item.kind);
    if (!kind) return Err(item.path + ": unknown kind " + item.kind);
    put(progress, "\r  [" + std::to_string(i + 1) + "/" + std::to_string(n) + "] " +
                      pad_right(item.path, kProgressPathWidth));
    auto record = classify(resolved, *kind);
    if (!record) return Err(record.error());
    rows.push_back(build_row(item, *record));
  }
  put(progress, "\n");
  return aggregate_rows(std::move(rows));
}

std::string eval_title(std::string_view manifest_path, uint64_t items, bool ml, bool ocr) {
  std::string title = "vesk eval \u2014 ";
  title += manifest_path;
  title += " (" + std::to_string(items) + " items, ml=" + (ml ? "true" : "false") +
           ", ocr=" + (ocr ? "true" : "false") + ")";
  return title;
}

Status run_eval_command(const EvalCommand& cmd, const ClassifyFn& classify, std::FILE* out,
                        std::FILE* err) {
  const auto start = std::chrono::steady_clock::now();
  auto report = run_eval(cmd.manifest, cmd.limit, classify, err);
  if (!report) return Err(report.error());

  std::string markdown = render_eval_markdown(
      *report, eval_title(cmd.manifest, report->items, cmd.ml, cmd.ocr));
  std::string printed = markdown + "\n";
  if (std::fwrite(printed.data(), 1, printed.size(), out) != printed.size() ||
      std::fflush(out) != 0) {
    return Err(std::strerror(errno));
  }

  const auto elapsed = std::chrono::steady_clock::now() - start;
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - secs);
  const double seconds = static_cast<double>(secs.count()) +
                         static_cast<double>(nanos.count()) / 1e9;
  char line[64];
  std::snprintf(line, sizeof line, "eval wall time: %.1fs\n", seconds);
  put(err, line);

  if (cmd.report) {
    if (auto st = write_file(*cmd.report, markdown); !st) return st;
    put(err, "report written to " + *cmd.report + "\n");
  }
  if (cmd.json) {
    if (auto st = write_file(*cmd.json, eval_report_to_json(*report)); !st) return st;
    put(err, "json written to " + *cmd.json + "\n");
  }
  return {};
}

}  // namespace vesk::eval
