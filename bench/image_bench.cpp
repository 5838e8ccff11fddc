// Image decoding and resizing speed, and the cost of refusing a header over the pixel cap.
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "image/image.h"
#include "image_fixtures.h"

namespace {

void BM_Decode(benchmark::State& state, const char* name) {
  auto bytes = image_fixture(name);
  for (auto _ : state) {
    auto img = vesk::decode_image(bytes);
    if (!img) state.SkipWithError(img.error().c_str());
    benchmark::DoNotOptimize(img);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK_CAPTURE(BM_Decode, png_1920x1080, "screenshot_1920x1080.png");
BENCHMARK_CAPTURE(BM_Decode, jpeg_64x48, "photo_camera_exif.jpg");
BENCHMARK_CAPTURE(BM_Decode, webp_64x48, "lossy.webp");
BENCHMARK_CAPTURE(BM_Decode, qoi_16x16, "photo.qoi");

// A PNG header declaring 100,000 × 100,000 pixels: refused from the header alone.
void BM_RefuseOversizedHeader(benchmark::State& state) {
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                              0, 1, 0x86, 0xa0, 0, 1, 0x86, 0xa0, 8, 2, 0, 0, 0, 0, 0, 0, 0};
  for (auto _ : state) {
    auto img = vesk::decode_image(png);
    benchmark::DoNotOptimize(img);
  }
}
BENCHMARK(BM_RefuseOversizedHeader);

void BM_Resize(benchmark::State& state, vesk::ResizeFilter filter) {
  auto img = vesk::decode_image(image_fixture("screenshot_1920x1080.png"));
  for (auto _ : state) {
    auto out = vesk::resize(*img, 455, 256, filter);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK_CAPTURE(BM_Resize, catmull_rom_to_455x256, vesk::ResizeFilter::CatmullRom);
BENCHMARK_CAPTURE(BM_Resize, triangle_to_455x256, vesk::ResizeFilter::Triangle);

}  // namespace

BENCHMARK_MAIN();
