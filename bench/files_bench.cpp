// Sniffing and document extraction over a folder of mixed files: files per second and MB per
// second. The folder is tests/data/files plus generated documents, images, archives, binaries and
// text; set VESK_BENCH_FILES to a folder to measure real files instead.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "file/extract.h"
#include "file/filekind.h"
#include "file/zip.h"

namespace {

namespace fs = std::filesystem;

// A file that cannot be opened comes back as an empty string, with no error raised.
std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// With the variable set, the result holds just the files found under that folder. Otherwise seven
// generated members follow the fixtures. The directory iterator throws if the folder does not
// exist.
std::vector<std::string> load_folder() {
  std::vector<std::string> files;
  const char* env = std::getenv("VESK_BENCH_FILES");
  // Two parent_path steps lead from bench/files_bench.cpp to the source root, so the default works
  // from any working directory as long as the compiler recorded a usable path in __FILE__.
  fs::path dir = env ? fs::path(env) : fs::path(__FILE__).parent_path().parent_path() / "tests/data/files";
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    if (!env && e.path().filename() == "bomb.docx") continue;  // measured on its own below
    files.push_back(read_all(e.path()));
  }
  if (env) return files;

  // Generated members of the mix.
  std::mt19937 rng(7);
  // Takes the low byte of each draw. The generator is captured by reference with a fixed seed, so
  // every run builds the same bytes, but each call continues the sequence: reordering or resizing
  // the calls below changes the content of the later members.
  auto random_bytes = [&](size_t n) {
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(rng());
    return s;
  };
  std::string prose;
  for (int i = 0; i < 400; ++i) prose += "Line " + std::to_string(i) + " of a plain text note about nothing much.\n";
  std::string html = "<!DOCTYPE html><html><head><script>var x = 1;</script></head><body>";
  for (int i = 0; i < 300; ++i) html += "<p>Paragraph " + std::to_string(i) + " with <b>bold</b> &amp; text.</p>\n";
  html += "</body></html>";
  files.push_back(prose);
  files.push_back(html);
  // From here on only the leading signature is real and the body is noise, so these members
  // exercise recognition by first bytes and not decoding.
  files.push_back("\x89PNG\r\n\x1a\n" + random_bytes(200000));
  files.push_back("\xFF\xD8\xFF\xE0" + random_bytes(300000));
  // The literal is split because E is a hex digit: written together, the escape would swallow it
  // and read as \x7FE.
  files.push_back("\x7F" "ELF" + random_bytes(500000));
  // No signature at all: the case where the sniffer has only noise to judge by.
  files.push_back(random_bytes(250000));
  files.push_back("\x1F\x8B\x08" + random_bytes(100000));
  return files;
}

const std::vector<std::string>& folder() {
  // Loaded once, on the first call, and shared by the benchmarks. They call this before their
  // timing loop, so disk reads and generation stay out of the figures.
  static const std::vector<std::string> files = load_folder();
  return files;
}

size_t total_bytes(const std::vector<std::string>& files) {
  size_t n = 0;
  for (const auto& f : files) n += f.size();
  return n;
}

void report(benchmark::State& state, const std::vector<std::string>& files) {
  // This counter flag multiplies the value by the iteration count and divides by the measured
  // time: 20 files over 100 iterations in 2 seconds show as 1000 files/s.
  state.counters["files/s"] = benchmark::Counter(static_cast<double>(files.size()), benchmark::Counter::kIsIterationInvariantRate);
  // Unlike the counter above, this call expects the total for the whole run, hence the explicit
  // multiplication.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * total_bytes(files)));
}

void BM_Sniff(benchmark::State& state) {
  const auto& files = folder();
  for (auto _ : state)
    for (const auto& f : files) benchmark::DoNotOptimize(vesk::sniff_file_kind(f));
  report(state, files);
}
BENCHMARK(BM_Sniff)->Unit(benchmark::kMillisecond);

void BM_SniffAndExtract(benchmark::State& state) {
  const auto& files = folder();
  for (auto _ : state) {
    for (const auto& f : files) {
      vesk::FileSniff s = vesk::sniff_file_kind(f);
      // Kinds without a case cost just the sniff, and plain text costs the HTML check on top.
      // Their bytes still count in the reported MB/s, so that figure describes the mix and not the
      // extractors alone.
      switch (s.kind) {
        case vesk::FileKind::Pdf: benchmark::DoNotOptimize(vesk::pdf_text(f)); break;
        case vesk::FileKind::Office: benchmark::DoNotOptimize(vesk::office_text(f)); break;
        case vesk::FileKind::Text:
          if (vesk::looks_like_html(f)) benchmark::DoNotOptimize(vesk::html_to_text(f));
          break;
        default: break;
      }
    }
  }
  report(state, files);
}
BENCHMARK(BM_SniffAndExtract)->Unit(benchmark::kMillisecond);

// A member that expands past the 64 MiB cap: time and peak memory stay bounded.
void BM_ZipBombOfficeText(benchmark::State& state) {
  std::string bomb = read_all(fs::path(__FILE__).parent_path().parent_path() / "tests/data/files/bomb.docx");
  for (auto _ : state) benchmark::DoNotOptimize(vesk::office_text(bomb));
  // Counts the compressed size of the document, not the expanded one, so the MB/s here cannot be
  // compared with the mixed-folder figures.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bomb.size()));
}
// A fixed count replaces the library's own search for one, which keeps this slow case short.
BENCHMARK(BM_ZipBombOfficeText)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
