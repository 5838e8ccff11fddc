// Image-head preprocessing beside the decoding it follows, per image: a 12-megapixel camera photo
// (4000 × 3000 JPEG) and a 1080p screenshot (PNG). The goal is preprocessing no slower than
// decoding. The whole-resize-then-crop form is measured too, for the windowed resize's gain.
#include <benchmark/benchmark.h>
#include <stb_image_write.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "image/image.h"
#include "image_fixtures.h"
#include "image_head/preprocess.h"

namespace {

// A photo-like 4000 × 3000 JPEG (smooth colour fields with grain), quality 90.
const std::vector<uint8_t>& photo_jpeg() {
  // The lambda runs once, on the first call, and the benchmarks that ask for the photo share its
  // result. The fixed generator seed gives the same picture in every run.
  static const std::vector<uint8_t> bytes = [] {
    const int w = 4000, h = 3000;
    std::vector<uint8_t> px(size_t(w) * h * 3);
    std::mt19937 rng(1);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        // Pixels are stored row by row, three bytes each, so pixel (x, y) starts at (y × 4000 + x)
        // × 3. The widening cast keeps the arithmetic in size_t.
        uint8_t* p = &px[(size_t(y) * w + x) * 3];
        // Positions are scaled to the range 0 to 1, so the waves below span the whole picture and
        // would keep their shape at another size.
        const float fx = float(x) / w, fy = float(y) / h;
        // The remainder is taken while the draw is still unsigned, giving 0 to 8; the shift then
        // centres it on zero, from -4 to 4.
        const int grain = int(rng() % 9) - 4;
        // Red swings between 30 and 210 and grain moves it by 4 at most, so it stays within 26 to
        // 214. Green and blue have narrower ranges. The clamp therefore matters only if these
        // constants are raised.
        p[0] = uint8_t(std::clamp(int(120 + 90 * std::sin(fx * 7 + fy * 3)) + grain, 0, 255));
        p[1] = uint8_t(std::clamp(int(110 + 80 * std::cos(fy * 5 - fx * 2)) + grain, 0, 255));
        p[2] = uint8_t(std::clamp(int(100 + 70 * std::sin((fx + fy) * 4)) + grain, 0, 255));
      }
    }
    std::vector<uint8_t> out;
    stbi_write_jpg_to_func(
        [](void* ctx, void* data, int size) {
          auto* o = static_cast<std::vector<uint8_t>*>(ctx);
          o->insert(o->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
        },
        &out, w, h, 3, px.data(), 90);
    return out;
  }();
  return bytes;
}

// Any name other than "photo" selects the screenshot, so a misspelt name measures the wrong image
// without an error. The references point at static data and stay valid for the whole program.
const std::vector<uint8_t>& image_bytes(const std::string& which) {
  static const std::vector<uint8_t> screenshot = image_fixture("screenshot_1920x1080.png");
  return which == "photo" ? photo_jpeg() : screenshot;
}

void BM_Decode(benchmark::State& state, const char* which) {
  // Fetched before the loop: the first request for the photo also builds and encodes it, which
  // must not count as decoding time.
  const auto& bytes = image_bytes(which);
  for (auto _ : state) {
    auto img = vesk::decode_image(bytes);
    if (!img) state.SkipWithError(img.error().c_str());
    benchmark::DoNotOptimize(img);
  }
}

// Decoding happens once, outside the loop, so this time can be set directly against BM_Decode for
// the same image.
void BM_Preprocess(benchmark::State& state, const char* which, vesk::PreprocessSpec spec) {
  auto img = vesk::decode_image(image_bytes(which));
  if (!img) {
    state.SkipWithError(img.error().c_str());
    // Leaving here matters, as the loop dereferences the decoded image.
    return;
  }
  for (auto _ : state) {
    auto t = vesk::preprocess_image(*img, spec);
    benchmark::DoNotOptimize(t);
  }
}

// The same square through a resize of the whole image, then the crop.
void BM_WholeResizeThenCrop(benchmark::State& state, const char* which) {
  auto img = vesk::decode_image(image_bytes(which));
  if (!img) {
    state.SkipWithError(img.error().c_str());
    return;
  }
  // The plan gives both the size of the whole resized image and the corner of the 256 × 256 square
  // inside it. It is computed once, so the loop times pixel work only.
  const vesk::ResizePlan p = vesk::plan_resize(img->width(), img->height(), 256);
  for (auto _ : state) {
    // This computes every pixel of the resized image, including those outside the square that the
    // crop then throws away. That surplus is what the windowed form avoids.
    auto whole = vesk::resize(*img, p.width, p.height, vesk::ResizeFilter::CatmullRom);
    auto square = vesk::crop(whole, p.left, p.top, 256, 256);
    benchmark::DoNotOptimize(square);
  }
}

// The rows for one image belong together: decoding sets the limit that the two preprocessing rows
// should stay under.
BENCHMARK_CAPTURE(BM_Decode, photo_12mp_jpeg, "photo")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Preprocess, photo_12mp_mobileclip_256, "photo", vesk::kMobileClipPreprocess)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Preprocess, photo_12mp_clip_224, "photo", vesk::kClipPreprocess)
    ->Unit(benchmark::kMillisecond);
// The square is fixed at 256, so the row to compare this with is the mobileclip_256 one, not
// clip_224.
BENCHMARK_CAPTURE(BM_WholeResizeThenCrop, photo_12mp_256, "photo")->Unit(benchmark::kMillisecond);
// The same four measurements on the smaller PNG, where both the decoder and the ratio of source to
// target size differ from the photo's.
BENCHMARK_CAPTURE(BM_Decode, screenshot_1080p_png, "screenshot")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Preprocess, screenshot_1080p_mobileclip_256, "screenshot",
                  vesk::kMobileClipPreprocess)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Preprocess, screenshot_1080p_clip_224, "screenshot", vesk::kClipPreprocess)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WholeResizeThenCrop, screenshot_1080p_256, "screenshot")
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
