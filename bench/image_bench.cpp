// Image decoding and resizing speed, and the cost of refusing a header over the pixel cap.
#include <benchmark/benchmark.h>
#include <stb_image_write.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "image/image.h"
#include "image_fixtures.h"

namespace {

// The name arrives through BENCHMARK_CAPTURE, so one body serves every format. Throughput is
// counted in encoded bytes, which means that a well-compressed file shows a low MB/s for the same
// number of pixels.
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

// A 12-megapixel (4000 × 3000) photo-like JPEG at quality 90: smooth light over several scales of
// texture, with sensor-like grain, so the entropy data is as dense as a camera's.
std::vector<uint8_t> photo_like_jpeg() {
  const int w = 4000, h = 3000;
  // The cast comes first so that the product is computed in size_t; here it is 36,000,000 bytes.
  std::vector<uint8_t> rgb(size_t(w) * h * 3);
  uint32_t seed = 12345;
  auto grain = [&] {
    // A xorshift step: the state must never be zero, or it would stay zero and the grain would
    // become a constant.
    seed ^= seed << 13, seed ^= seed >> 17, seed ^= seed << 5;
    // The remainder is 0 to 12, so the grain runs from -6 to 6.
    return int(seed % 13) - 6;
  };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // The waves add at most 0.35 either way around 0.5, and the last term darkens the picture by
      // up to 0.15 towards the bottom. That term multiplies by a double before dividing by h, so
      // no integer division flattens it.
      double v = 0.5 + 0.2 * std::sin(x * 0.0031 + std::sin(y * 0.0017) * 3) +
                 0.1 * std::sin(x * 0.021 + y * 0.013) * std::cos(y * 0.029 - x * 0.007) +
                 0.05 * std::sin(x * 0.13 + std::cos(y * 0.11) * 2) - 0.15 * y / h;
      for (int c = 0; c < 3; ++c) {
        // The factor (c - 1) is -1, 0 and 1, so red and blue drift in separate patterns while
        // green keeps the plain brightness.
        double tint = v + 0.06 * (c - 1) * std::sin(x * 0.0011 * (c + 1) + y * 0.0023);
        // Clamping happens in int, before the narrowing: a value of 4 with grain -6 gives -2,
        // which becomes 0 where a bare cast would wrap to 254.
        rgb[(size_t(y) * w + x) * 3 + c] = uint8_t(std::clamp(int(tint * 255) + grain(), 0, 255));
      }
    }
  std::vector<uint8_t> out;
  // The writer hands over its output in pieces, so each call appends. The lambda captures nothing,
  // because it must convert to a plain C function pointer; the vector travels through ctx.
  auto sink = [](void* ctx, void* data, int size) {
    auto* o = static_cast<std::vector<uint8_t>*>(ctx);
    o->insert(o->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
  };
  stbi_write_jpg_to_func(sink, &out, w, h, 3, rgb.data(), 90);
  return out;
}

void BM_DecodePhoto12Mp(benchmark::State& state) {
  // The library may call this function several times while it settles on an iteration count; the
  // static keeps the costly encoding to a single run.
  static const std::vector<uint8_t> bytes = photo_like_jpeg();
  for (auto _ : state) {
    auto img = vesk::decode_image(bytes);
    if (!img) state.SkipWithError(img.error().c_str());
    benchmark::DoNotOptimize(img);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_DecodePhoto12Mp)->Unit(benchmark::kMillisecond);

// A PNG header declaring 100,000 × 100,000 pixels: refused from the header alone.
void BM_RefuseOversizedHeader(benchmark::State& state) {
  // After the signature come the IHDR length, 13, and its name. Width and height are big-endian:
  // 0x000186a0 is 65,536 + 34,464 = 100,000. Together that is 10 billion pixels, more than a
  // 32-bit product can hold.
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                              0, 1, 0x86, 0xa0, 0, 1, 0x86, 0xa0, 8, 2, 0, 0, 0, 0, 0, 0, 0};
  // A failed decode is the expected result here, so it is not reported as an error.
  for (auto _ : state) {
    auto img = vesk::decode_image(png);
    benchmark::DoNotOptimize(img);
  }
}
BENCHMARK(BM_RefuseOversizedHeader);

void BM_Resize(benchmark::State& state, vesk::ResizeFilter filter) {
  // Decoded before the loop, so the timing covers the resize alone.
  auto img = vesk::decode_image(image_fixture("screenshot_1920x1080.png"));
  for (auto _ : state) {
    // The target keeps the screenshot's proportions with a short side of 256: 1920 × 256 / 1080 is
    // about 455.
    auto out = vesk::resize(*img, 455, 256, filter);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK_CAPTURE(BM_Resize, catmull_rom_to_455x256, vesk::ResizeFilter::CatmullRom);
BENCHMARK_CAPTURE(BM_Resize, triangle_to_455x256, vesk::ResizeFilter::Triangle);

}  // namespace

BENCHMARK_MAIN();
