// Throughput of the whole deterministic text analysis of one text: rule votes, credentials,
// content tags, the single-value test and personal data, as the text stages run them.
//
//   cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVESK_BUILD_BENCH=ON
//   cmake --build build/bench --target stage_a_bench && build/bench/stage_a_bench
//
// Targets on one core: 20,000 short items per second; 10 MB/s on a 1 MB mixed document.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "text/pii.h"
#include "text/rules.h"
#include "text/secrets.h"
#include "text/tags.h"
#include "text/text_scan.h"

namespace {

// Small deterministic generator so every run sees the same corpus.
struct Rng {
  uint64_t s = 0x9E3779B97F4A7C15ull;
  uint64_t next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  }
  size_t below(size_t n) { return static_cast<size_t>(next() % n); }
  std::string digits(size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += static_cast<char>('0' + below(10));
    return out;
  }
  std::string alnum(size_t n) {
    static constexpr char kAlnum[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string out;
    for (size_t i = 0; i < n; ++i) out += kAlnum[below(62)];
    return out;
  }
};

const char* kWords[] = {"the",   "meeting", "notes",  "project", "deadline", "send",  "review",
                        "budget", "draft",  "tomorrow", "client", "update",  "invoice", "team",
                        "weekly", "plan",   "ideas",   "für",     "café",    "résumé"};

std::string words(Rng& r, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    if (i) out += ' ';
    out += kWords[r.below(sizeof(kWords) / sizeof(kWords[0]))];
  }
  return out;
}

// One clipboard-like item: URLs, codes, keys, prose, log lines, JSON, addresses and more.
std::string clipboard_item(Rng& r) {
  switch (r.below(16)) {
    case 0: return "https://example.com/" + r.alnum(8) + "?q=" + r.alnum(5);
    case 1: return r.digits(6);
    case 2: return "Your verification code is " + r.digits(6);
    case 3: return "AKIA" + std::string("IOSFODNN7EXAMPLE");
    case 4: return "ghp_" + r.alnum(36);
    case 5: return words(r, 8 + r.below(20)) + ".";
    case 6:
      return "2024-05-17 10:11:" + r.digits(2) + " ERROR worker " + r.digits(3) +
             " failed: connection reset";
    case 7: return "{\"id\": " + r.digits(4) + ", \"name\": \"" + r.alnum(6) + "\", \"ok\": true}";
    case 8: return r.digits(3) + " Main Street, Springfield, IL 62704";
    case 9: return "bob." + r.alnum(4) + "@example.org";
    case 10: return "+1 (555) " + r.digits(3) + "-" + r.digits(4);
    case 11: return "def main():\n    print(self.name)\n    return 0";
    case 12: return "192.168." + std::to_string(r.below(256)) + "." + std::to_string(r.below(256));
    case 13: return "password=" + r.alnum(14);
    case 14: return "1Z999AA1" + r.digits(10);
    default: return "- [ ] " + words(r, 3) + "\n- [x] " + words(r, 4);
  }
}

// A long mixed document: prose, code, logs, JSON, contacts and a few credentials.
std::string mixed_document(size_t size) {
  Rng r;
  std::string doc;
  while (doc.size() < size) {
    switch (r.below(8)) {
      case 0:
        doc += "# " + words(r, 3) + "\n\n" + words(r, 60) + ". See https://docs.example.com/" +
               r.alnum(6) + " for [details](https://x.org).\n\n";
        break;
      case 1:
        doc += "```\nfn handle(req: &Request) -> Result<(), Error> {\n    let mut n = 0;\n"
               "    for x in req.items() { n += x; }\n    Ok(())\n}\n```\n";
        break;
      case 2:
        for (int i = 0; i < 5; ++i) {
          doc += "2024-05-17 10:11:" + r.digits(2) + " INFO request id=" + r.digits(6) +
                 " took " + r.digits(3) + "ms\n";
        }
        break;
      case 3:
        doc += "{\"user\": {\"id\": " + r.digits(5) + ", \"email\": \"ann" + r.digits(2) +
               "@example.com\", \"tags\": [\"a\", \"b\"]}}\n";
        break;
      case 4:
        doc += "Call " + words(r, 2) + " at +44 20 " + r.digits(4) + " " + r.digits(4) +
               " or write to ops@example.net. Card on file 4111 1111 1111 1111.\n";
        break;
      case 5:
        doc += "export API_KEY=" + r.alnum(24) + "\nAKIAIOSFODNN7EXAMPLE\n";
        break;
      case 6:
        doc += "- [ ] " + words(r, 5) + "\n- [x] " + words(r, 6) + "\nTODO: " + words(r, 4) + "\n";
        break;
      default:
        doc += words(r, 40) + " (tracking 1Z999AA1" + r.digits(10) + ", host 10.0." +
               std::to_string(r.below(256)) + "." + std::to_string(r.below(256)) + ").\n";
        break;
    }
  }
  doc.resize(size);
  return doc;
}

// What the text stages run for the item's own text, sharing one scan of it as they do.
size_t analyse(const std::string& text) {
  const vesk::TextScan scan(text);
  size_t n = 0;
  n += vesk::rule_votes(scan, 1.0f).size();
  n += scan.secrets().size();
  n += vesk::content_tags(scan).size();
  n += vesk::is_atomic_value(scan) ? 1 : 0;
  n += vesk::scan_pii(text).size();
  return n;
}

void BM_ShortItems(benchmark::State& state) {
  Rng r;
  std::vector<std::string> items;
  size_t bytes = 0;
  for (int i = 0; i < 10000; ++i) {
    items.push_back(clipboard_item(r));
    bytes += items.back().size();
  }
  for (auto _ : state) {
    for (const std::string& item : items) benchmark::DoNotOptimize(analyse(item));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * items.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_ShortItems)->Unit(benchmark::kMillisecond);

void BM_MixedDocument(benchmark::State& state) {
  const std::string doc = mixed_document(1 << 20);
  for (auto _ : state) benchmark::DoNotOptimize(analyse(doc));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_MixedDocument)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
