// Helpers for the tests that run the built program the way a user does: a fresh home directory
// per test, whole runs, and records compared with their clock-dependent members normalised.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../support/process.h"
#include "support/json_layout.h"
#include "support/regex_match.h"
#include "support/temp_dir.h"
#include "support/text_files.h"

namespace vesk::e2e {

namespace fs = std::filesystem;

using vesk::test_support::lines_of;
using vesk::test_support::read_whole_file;
using vesk::test_support::Child;
using vesk::test_support::ProcessResult;
using vesk::test_support::TempDir;
using vesk::test_support::write_file;

// The system's wording of an error number, as the program reports it (never hard-coded).
inline std::string os_text(int errnum) { return std::strerror(errnum); }

inline fs::path data_path(const std::string& relative) { return fs::path(VESK_TEST_DATA) / relative; }

// The module rows of a `doctor` report when the PDF reader starts and the program's two modules
// load.
inline const std::string kDoctorModulesLoaded =
    "  vesk_pdf_reader          loaded\n"
    "  libvesk_image_codecs.so  loaded\n"
    "  libvesk_tesseract.so     loaded\n";
inline const std::vector<std::string> kProgramModules = {"libvesk_image_codecs.so",
                                                         "libvesk_tesseract.so"};
inline const std::string kPdfReaderFile = "vesk_pdf_reader";

// Writes a stand-in for the PDF reader at `path` that answers its start as a reader of interface
// `version` would, then waits for its input to end.
inline void write_pdf_reader_of_interface(const fs::path& path, uint32_t version) {
  std::string ready = "\\001\\004\\000\\000\\000";
  for (int byte = 0; byte < 4; ++byte) {
    const unsigned value = (version >> (8 * byte)) & 0xFF;
    ready += "\\" + std::to_string(value >> 6) + std::to_string((value >> 3) & 7) + std::to_string(value & 7);
  }
  write_file(path, "#!/bin/sh\nprintf '" + ready + "'\nexec cat >/dev/null\n");
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
}

// A user's home for the program: KELVO_VESK_HOME points at a fresh directory, so nothing touches
// the real model cache. The models directory inside it is not created.
class Home {
 public:
  const fs::path& path() const { return dir_.path(); }
  fs::path models() const { return dir_.path() / "models"; }
  // A time zone far from UTC, so that a record time taken in local time shows.
  std::map<std::string, std::string> env() const {
    // No runtime library named from outside either: the build's own layout decides.
    return {{"KELVO_VESK_HOME", path().string()}, {"TZ", "XYZ-5:30"}, {"ORT_DYLIB_PATH", ""}};
  }

  ProcessResult run(const std::vector<std::string>& args, const std::string& input = "",
                    std::map<std::string, std::string> extra_env = {}) const {
    return run_with(VESK_BINARY, args, input, std::move(extra_env));
  }
  ProcessResult run_with(const std::string& program, const std::vector<std::string>& args,
                         const std::string& input = "",
                         std::map<std::string, std::string> extra_env = {}) const {
    std::map<std::string, std::string> env = this->env();
    // `extra_env` adds to the home's variables and overrides them.
    for (auto& [name, value] : extra_env) env[name] = std::move(value);
    return vesk::test_support::run_process(program, args, input, env);
  }

 private:
  TempDir dir_;
};

// Seconds since the epoch of an RFC 3339 UTC time "YYYY-MM-DDTHH:MM:SS[.frac]Z" (fraction
// ignored), or -1 when the text does not have that form.
inline int64_t utc_seconds(const std::string& t) {
  const auto m = vesk::test_support::whole_match(
      R"((\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})(\.\d*[1-9])?Z)", t);
  if (!m) return -1;
  std::tm tm{};
  tm.tm_year = std::stoi((*m)[1]) - 1900;
  tm.tm_mon = std::stoi((*m)[2]) - 1;
  tm.tm_mday = std::stoi((*m)[3]);
  tm.tm_hour = std::stoi((*m)[4]);
  tm.tm_min = std::stoi((*m)[5]);
  tm.tm_sec = std::stoi((*m)[6]);
  return static_cast<int64_t>(timegm(&tm));
}

// Checks the clock-dependent members of records and replaces them by fixed tokens:
// `created_at` must be an RFC 3339 UTC time within a few minutes of now, with at most nine
// fraction digits and no trailing zero; `timing_ms` must list `stage_a` first and `total` last
// with only known stages between them, the parts summing to no more than the total. The
// normalised `timing_ms` keeps `stage_a` and `total` only, because whether a sub-millisecond
// step such as an extraction appears depends on the machine.
// Works on the compact form (`"key":value`) and on the indented form (`"key": value`).
inline std::string normalise_records(const std::string& text) {
  std::string out;
  // created_at
  static const RE2 created(R"rx("created_at": ?"([^"]*)")rx");
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  std::string rest = text;
  while (auto m = vesk::test_support::search(created, rest)) {
    const std::string value = m->groups[1];
    const int64_t t = utc_seconds(value);
    EXPECT_NE(t, -1) << "created_at has the wrong form: " << value;
    if (t != -1) {
      EXPECT_LE(std::llabs(t - now), 300) << "created_at is not the current UTC time: " << value;
    }
    const std::string::size_type frac = value.find('.');
    if (frac != std::string::npos) {
      EXPECT_LE(value.size() - frac - 2, 9u) << value;
    }
    out += m->prefix;
    out += m->groups[0].find(": ") != std::string::npos ? "\"created_at\": \"<created_at>\""
                                                        : "\"created_at\":\"<created_at>\"";
    rest = m->suffix;
  }
  out += rest;

  // timing_ms
  static const RE2 timing(R"rx("timing_ms": ?\{([^}]*)\})rx");
  static const RE2 member(R"rx("(\w+)": ?(\d+))rx");
  static const std::vector<std::string> order = {"stage_a", "extract", "ocr", "stage_b", "enrichment",
                                                 "total"};
  std::string result;
  rest = out;
  while (auto m = vesk::test_support::search(timing, rest)) {
    const std::string body = m->groups[1];
    std::vector<std::pair<std::string, int64_t>> members;
    for (auto it = vesk::test_support::search(member, body); it;
         it = vesk::test_support::search(member, it->suffix)) {
      members.emplace_back(it->groups[1], std::stoll(it->groups[2]));
    }
    EXPECT_GE(members.size(), 2u) << body;
    if (members.size() >= 2) {
      EXPECT_EQ(members.front().first, "stage_a") << body;
      EXPECT_EQ(members.back().first, "total") << body;
      size_t pos = 0;
      int64_t parts = 0;
      for (size_t i = 0; i < members.size(); ++i) {
        auto found = std::find(order.begin() + static_cast<long>(pos), order.end(), members[i].first);
        EXPECT_NE(found, order.end()) << "unknown or misplaced timing member in " << body;
        if (found != order.end()) pos = static_cast<size_t>(found - order.begin()) + 1;
        const bool optional = i != 0 && i + 1 != members.size();
        if (optional) {
          EXPECT_GT(members[i].second, 0) << "a zero optional timing is left out: " << body;
        }
        if (i + 1 != members.size()) parts += members[i].second;
      }
      EXPECT_LE(parts, members.back().second) << "stages add up to more than the total: " << body;
    }
    result += m->prefix;
    const bool pretty = m->groups[0].find('\n') != std::string::npos;
    result += pretty ? "\"timing_ms\": {\n    \"stage_a\": N,\n    \"total\": N\n  }"
                     : "\"timing_ms\":{\"stage_a\":N,\"total\":N}";
    rest = m->suffix;
  }
  result += rest;
  return result;
}

// Compares `actual` with the golden file tests/data/e2e/<name>. Outputs in the indented layout
// are compared byte for byte. Compact records (one per line) are stored indented: they are
// compared in that layout, so a difference shows the member that changed, and then byte for byte
// with the compact form laid out from the stored file. With VESK_BLESS=1 in the environment the
// file is (re)written instead; review every blessed file by hand.
inline void expect_golden(const std::string& name, const std::string& actual) {
  const fs::path p = data_path("e2e/" + name);
  const bool compact = actual.find("\n ") == std::string::npos;
  const std::string stored = compact ? vesk::test_support::relay_json(actual, true) : actual;
  if (const char* bless = std::getenv("VESK_BLESS"); bless && std::string(bless) == "1") {
    fs::create_directories(p.parent_path());
    write_file(p, stored);
    return;
  }
  ASSERT_TRUE(fs::exists(p)) << "missing golden file " << p;
  const std::string golden = read_whole_file(p);
  EXPECT_EQ(stored, golden) << "golden " << name;
  if (compact && stored == golden) {
    EXPECT_EQ(actual, vesk::test_support::relay_json(golden, false)) << "golden " << name;
  }
}

// A size as the doctor report shows it: megabytes with one decimal.
inline std::string megabytes(uintmax_t bytes) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f", static_cast<double>(bytes) / 1'000'000.0);
  return buf;
}

// The BLAKE3 item id of `bytes` as computed by the system's b3sum tool.
inline std::string b3sum_id(const std::string& bytes) {
  TempDir dir;
  write_file(dir / "in", bytes);
  ProcessResult r = vesk::test_support::run_process("/usr/bin/b3sum", {"--no-names", (dir / "in").string()});
  std::string hex = r.out.substr(0, 64);
  return "blake3:" + hex;
}

}  // namespace vesk::e2e
