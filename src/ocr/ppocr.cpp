/*
 * Reads text from an image with two ONNX models: the first marks where text lies, the second reads
 * each marked line. load_ppocr starts the runtime before load_ppocr_files creates any session, and
 * run_ppocr then takes the loaded engine through detection, region finding, recognition of each
 * crop and joining. Both inferences go through run_planes, and grid_of checks each output's shape
 * before its values are indexed. An error at any stage ends the read without partial text.
 */
#include "ocr/ppocr.h"

#include <algorithm>
#include <string_view>

#include "base/fs.h"
#include "base/utf8.h"
#include "image/planes.h"
#include "ocr/ppocr_steps.h"
#include "onnx/runtime.h"

namespace vesk::ocr {
namespace {

std::string shape_text(const std::vector<int64_t>& shape) {
  std::string out = "[";
  for (size_t i = 0; i < shape.size(); ++i) out += (i ? ", " : "") + std::to_string(shape[i]);
  return out + "]";
}

// Runs `session` on one [1, 3, height, width] input named "x" and copies out its first output.
Result<onnx::TensorF32> run_planes(const onnx::Session& session, std::vector<float>& planes,
                                   uint32_t width, uint32_t height) {
  // The tensor's order is height before width, the reverse of this function's parameters.
  const int64_t shape[] = {1, 3, int64_t(height), int64_t(width)};
  Result<onnx::Value> input = onnx::tensor_f32(planes, shape);
  if (!input) return Err(input.error());
  const onnx::NamedInput inputs[] = {{"x", &*input}};
  Result<onnx::Outputs> outputs = session.run(inputs);
  if (!outputs) return Err(outputs.error());
  Result<const onnx::Value*> first = outputs->at(0);
  if (!first) return Err(first.error());
  return onnx::output_to_f32(**first);
}

// Dimensions `a` and `b` of an output holding at least their product of values, or an error.
Result<std::pair<size_t, size_t>> grid_of(const onnx::TensorF32& t, size_t min_rank, size_t a,
                                          size_t b, std::string_view what,
                                          std::string_view expected) {
  auto bad = [&] {
    return Err(std::string(what) + " output has shape " + shape_text(t.shape) + ", expected " +
               std::string(expected));
  };
  // The rank is tested first so that a and b are valid indices, and negative sizes are refused
  // before the unsigned casts would turn them into huge counts.
  if (t.shape.size() < min_rank || t.shape[a] < 0 || t.shape[b] < 0) return bad();
  auto rows = uint64_t(t.shape[a]), cols = uint64_t(t.shape[b]);
  // A grid without cells is empty whatever its other side says (no loop over a huge count).
  if (rows == 0 || cols == 0) return std::pair<size_t, size_t>(0, 0);
  // Dividing avoids a product that could overflow, and cols is not zero here. With 6 values and 4
  // columns, 6 / 4 is 1, so one row passes and two are refused. Surplus values are accepted.
  if (rows > t.data.size() / cols) return bad();
  return std::pair<size_t, size_t>(rows, cols);
}

}  // namespace

Result<PpOcrEngine> load_ppocr_files(const std::filesystem::path& detection,
                                     const std::filesystem::path& recognition,
                                     const std::filesystem::path& keys) {
  PpOcrEngine engine;
  Result<onnx::Session> det = onnx::create_ocr_session(detection);
  if (!det) return Err(det.error());
  Result<onnx::Session> rec = onnx::create_ocr_session(recognition);
  if (!rec) return Err(rec.error());
  Result<std::string> text = read_regular_file(keys, kMaxKeysFileBytes);
  if (!text) return Err("load " + display_path(keys) + ": " + text.error());
  if (!utf8::is_valid(*text)) {
    return Err("load " + display_path(keys) + ": stream did not contain valid UTF-8");
  }
  engine.detection = std::move(*det);
  engine.recognition = std::move(*rec);
  // A key's position is its class number, so the list has to match the recognition model's output
  // classes in order.
  engine.keys = split_keys(*text);
  engine.version = kPpOcrVersion;
  return engine;
}

Result<PpOcrEngine> load_ppocr(const std::filesystem::path& cache_dir) {
  if (Status started = onnx::onnxruntime_once(cache_dir); !started) return Err(started.error());
  return load_ppocr_files(cache_dir / kPpOcrDetectionFile, cache_dir / kPpOcrRecognitionFile,
                          cache_dir / kPpOcrKeysFile);
}

Result<OcrText> run_ppocr(const PpOcrEngine& engine, const Image& image,
                          const OcrLimits& limits) {
  // Started before the copy and detection, so their time counts against the limit although the
  // first check comes later.
  const OcrClock clock(limits.deadline);
  const std::optional<Image> copy = ocr_copy(image, limits.max_pixels);
  // An empty `copy` means the caller's image can be read as it is. From here on all coordinates
  // and areas are in pixels of `rgb`, which may be smaller than `image`.
  const Image& rgb = copy ? *copy : image;
  const uint32_t width = rgb.width(), height = rgb.height();

  // Detection on the whole image, scaled down to at most 960 pixels a side.
  const Size2 size = detection_size(width, height);
  std::vector<float> planes = normalized_planes(
      resize(rgb, size.width, size.height, ResizeFilter::Triangle), kSymmetricNorm);
  Result<onnx::TensorF32> det = run_planes(engine.detection, planes, size.width, size.height);
  if (!det) return Err(det.error());
  auto grid = grid_of(*det, 4, 2, 3, "detection", "[1, 1, H, W]");
  if (!grid) return Err(grid.error());
  const auto [map_h, map_w] = *grid;

  std::vector<uint8_t> map =
      threshold_map(std::span<const float>(det->data.data(), map_h * map_w));
  map = close_rows(map, map_h, map_w, closing_radius(map_w));
  // The scales are taken from the map's actual size, so they hold whatever resolution the model
  // outputs. An image 2000 pixels wide with a map of 960 columns gives about 2.083, which puts
  // column 480 near pixel 1000. An empty grid yields no regions, and the scales then go unused.
  const float sx = static_cast<float>(width) / static_cast<float>(map_w);
  const float sy = static_cast<float>(height) / static_cast<float>(map_h);
  std::vector<Crop> crops;
  for (const Region& region : find_regions(map, map_h, map_w)) {
    if (auto crop = region_crop(region, sx, sy, width, height)) crops.push_back(*crop);
  }
  if (crops.empty()) return OcrText{};

  // Recognition, one line per crop.
  std::vector<OcrLine> lines;
  float covered = 0.0f;
  for (const Crop& c : crops) {
    if (clock.passed()) return Err(deadline_error(limits.deadline));
    const uint32_t line_w = recognition_width(c.width, c.height);
    // Cropped from `rgb` and not from the detection input, so small text keeps the detail that the
    // detection resize discards.
    Image strip = resize(crop(rgb, c.left, c.top, c.width, c.height), line_w, kRecognitionHeight,
                         ResizeFilter::Triangle);
    std::vector<float> line_planes = normalized_planes(strip, kSymmetricNorm);
    Result<onnx::TensorF32> rec =
        run_planes(engine.recognition, line_planes, line_w, kRecognitionHeight);
    if (!rec) return Err(rec.error());
    auto steps = grid_of(*rec, 3, 1, 2, "recognition", "[1, T, C]");
    if (!steps) return Err(steps.error());
    DecodedLine line = ctc_greedy_decode(rec->data, steps->first, steps->second, engine.keys);
    // A rejected line adds neither text nor area, so noise that detection took for text does not
    // raise the density.
    if (!accept_line(line)) continue;
    // The casts to signed cannot turn negative, since both values are capped at INT32_MAX first.
    // These are the padded crop's corners, and sorting works on them.
    lines.push_back({int32_t(std::min<uint32_t>(c.top, INT32_MAX)),
                     int32_t(std::min<uint32_t>(c.left, INT32_MAX)), std::move(line.text)});
    // Padded crops can overlap and count shared pixels twice; coverage caps the resulting share at
    // 1.
    covered += static_cast<float>(c.width) * static_cast<float>(c.height);
  }

  // Catches a last line that itself ran past the limit, which the check at the head of the loop
  // cannot see.
  if (clock.passed()) return Err(deadline_error(limits.deadline));

  // Crops arrive in the order a row-by-row scan of the map meets them, so a word on the right that
  // sits slightly higher comes before the left one until this sort.
  sort_ocr_lines(lines);
  OcrText out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out.text += '\n';
    out.text += lines[i].text;
  }
  out.word_count = count_words(out.text);
  out.density = coverage(covered, width, height);
  return out;
}

}  // namespace vesk::ocr
