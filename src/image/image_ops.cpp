// Resizing, cropping, depth conversion and PNG encoding.
#include <algorithm>
#include <cmath>

#include "image/image.h"
#include "image/image_internal.h"

namespace vesk {

namespace {

// Resampling runs in two passes: make_taps turns a kernel into source indices and normalised
// weights for an output position, the vertical pass sums source rows into a float buffer, and the
// horizontal pass sums that buffer and quantizes into the sample type. resize and resize_window
// pick the template instance from the image's sample type, and resize_window turns into a plain
// crop when the sizes already match. Samples are interleaved RGB, hence the factor 3 in the index
// arithmetic. encode_png narrows to 8 bits through to_rgb8 before it calls the codec module.
float triangle_kernel(float x) {
  float a = std::fabs(x);
  return a < 1.0f ? 1.0f - a : 0.0f;
}

// Mitchell–Netravali family with B = 0, C = 0.5.
float catmull_rom_kernel(float x) {
  // With these values the pieces are (9a³ − 15a² + 6) / 6 and (−3a³ + 15a² − 24a + 12) / 6: 1 at a
  // = 0, 0 at a = 1 and a = 2, and −0.0625 at a = 1.5. The negative lobe lets a weighted sum leave
  // the range of its inputs, so results need the clamp in quantize.
  const float b = 0.0f, c = 0.5f;
  float a = std::fabs(x);
  float k;
  if (a < 1.0f) {
    k = (12.0f - 9.0f * b - 6.0f * c) * (a * a * a) + (-18.0f + 12.0f * b + 6.0f * c) * (a * a) +
        (6.0f - 2.0f * b);
  } else if (a < 2.0f) {
    k = (-b - 6.0f * c) * (a * a * a) + (6.0f * b + 30.0f * c) * (a * a) +
        (-12.0f * b - 48.0f * c) * a + (8.0f * b + 24.0f * c);
  } else {
    k = 0.0f;
  }
  return k / 6.0f;
}

// The taps of one output position: the first source index and the normalised weights.
struct Taps {
  uint32_t first = 0;
  std::vector<float> weights;
};

// The taps of the output positions first .. first + count - 1 of a resize from `src` to `dst`
// positions; each position's taps depend only on src, dst and the position itself.
std::vector<Taps> make_taps(uint32_t src, uint32_t dst, ResizeFilter filter, uint32_t first,
                            uint32_t count) {
  float (*kernel)(float) = filter == ResizeFilter::Triangle ? triangle_kernel : catmull_rom_kernel;
  // The support is the distance at which the chosen kernel reaches 0; it must change together with
  // the kernel.
  float support = filter == ResizeFilter::Triangle ? 1.0f : 2.0f;
  float ratio = float(src) / float(dst);
  // When shrinking, the kernel is stretched by the ratio so that every source sample counts; when
  // enlarging it keeps its own width. For 4 to 2 positions with the triangle filter, output 0 has
  // its centre at 1.0 and reaches 2 either way: sources 0, 1, 2 get 0.75, 0.75, 0.25, then each is
  // divided by 1.75.
  float sratio = ratio < 1.0f ? 1.0f : ratio;
  float src_support = support * sratio;
  std::vector<Taps> taps(count);
  for (uint32_t k = 0; k < count; ++k) {
    const uint32_t out = first + k;
    float centre = (float(out) + 0.5f) * ratio;
    int64_t left = int64_t(std::floor(centre - src_support));
    // The two clamps keep the taps inside the source and leave at least one of them. They need src
    // >= 1, which the public functions ensure by returning early for empty images.
    left = std::clamp<int64_t>(left, 0, int64_t(src) - 1);
    int64_t right = int64_t(std::ceil(centre + src_support));
    right = std::clamp<int64_t>(right, left + 1, int64_t(src));
    // Moves from edge coordinates, where sample i covers i to i + 1, to index coordinates, where
    // its middle is i.
    centre -= 0.5f;
    Taps& t = taps[k];
    t.first = uint32_t(left);
    float sum = 0.0f;
    for (int64_t i = left; i < right; ++i) {
      float w = kernel((float(i) - centre) / sratio);
      t.weights.push_back(w);
      sum += w;
    }
    // Makes the weights add up to 1, so a flat area keeps its value even where the border cuts
    // taps off.
    for (float& w : t.weights) w /= sum;
  }
  return taps;
}

std::vector<Taps> make_taps(uint32_t src, uint32_t dst, ResizeFilter filter) {
  return make_taps(src, dst, filter, 0, dst);
}

// Lets the templates reach the image's own vector by sample type. The type must match
// img.sample_type().
template <class S>
std::vector<S>& samples(Image& img);
template <>
std::vector<uint8_t>& samples<uint8_t>(Image& img) { return img.u8(); }
template <>
std::vector<uint16_t>& samples<uint16_t>(Image& img) { return img.u16(); }
template <>
std::vector<float>& samples<float>(Image& img) { return img.f32(); }
template <class S>
const std::vector<S>& samples(const Image& img) { return samples<S>(const_cast<Image&>(img)); }

// Brings an accumulated value back into the sample range: 0 to 1 for floats, 0 to the type's
// maximum with rounding for integers. A NaN passes through the clamp because it compares false
// with both bounds; integers need the separate test, since converting NaN to an integer is
// undefined.
template <class S>
S quantize(float v) {
  if constexpr (std::is_same_v<S, float>) {
    return std::clamp(v, 0.0f, 1.0f);
  } else {
    constexpr float top = float(std::numeric_limits<S>::max());
    float c = std::clamp(v, 0.0f, top);
    if (std::isnan(c)) return 0;
    return S(std::round(c));
  }
}

// Vertical pass into floats, then horizontal pass back into the sample type.
template <class S>
void resize_into(const Image& src, Image& dst, ResizeFilter filter) {
  uint32_t w = src.width(), h = src.height(), nw = dst.width(), nh = dst.height();
  const auto& in = samples<S>(src);
  std::vector<Taps> vt = make_taps(h, nh, filter);
  // Source width by output height. It stays in float and unclamped, so overshoot and fractions
  // from the vertical pass survive until the final quantize.
  std::vector<float> mid(size_t(w) * nh * 3);
  for (uint32_t y = 0; y < nh; ++y) {
    const Taps& t = vt[y];
    for (uint32_t x = 0; x < w; ++x) {
      float acc[3] = {0.0f, 0.0f, 0.0f};
      for (size_t i = 0; i < t.weights.size(); ++i) {
        const S* p = &in[(size_t(t.first + i) * w + x) * 3];
        for (int c = 0; c < 3; ++c) acc[c] += float(p[c]) * t.weights[i];
      }
      float* o = &mid[(size_t(y) * w + x) * 3];
      o[0] = acc[0], o[1] = acc[1], o[2] = acc[2];
    }
  }
  std::vector<Taps> ht = make_taps(w, nw, filter);
  auto& out = samples<S>(dst);
  for (uint32_t x = 0; x < nw; ++x) {
    const Taps& t = ht[x];
    for (uint32_t y = 0; y < nh; ++y) {
      float acc[3] = {0.0f, 0.0f, 0.0f};
      for (size_t i = 0; i < t.weights.size(); ++i) {
        const float* p = &mid[(size_t(y) * w + t.first + i) * 3];
        for (int c = 0; c < 3; ++c) acc[c] += p[c] * t.weights[i];
      }
      S* o = &out[(size_t(y) * nw + x) * 3];
      for (int c = 0; c < 3; ++c) o[c] = quantize<S>(acc[c]);
    }
  }
}

// The window (x0, y0, w × h) of resize_into's result, computed from the source rows and columns
// that window's taps reach. Every value is accumulated from the same samples, weights and order
// as in resize_into, so the window equals the same part of the whole resize bit for bit. The
// loops run tap by tap over contiguous rows, which keeps each value's summation order.
template <class S>
void resize_window_into(const Image& src, uint32_t nw, uint32_t nh, uint32_t x0, uint32_t y0,
                        Image& dst, ResizeFilter filter) {
  const uint32_t w = src.width(), h = src.height(), ow = dst.width(), oh = dst.height();
  const auto& in = samples<S>(src);
  // Passing y0 and x0 yields the taps the whole resize has at those positions; nw and nh are the
  // size of that whole resize, not of the window.
  std::vector<Taps> vt = make_taps(h, nh, filter, y0, oh);
  std::vector<Taps> ht = make_taps(w, nw, filter, x0, ow);
  // The source columns the horizontal taps reach.
  uint32_t c0 = w, c1 = 0;
  // For a 4 to 2 triangle resize and a window holding just column 1, the taps are sources 1 to 3,
  // so c0 = 1, c1 = 4 and three columns are kept in `mid`.
  for (const Taps& t : ht) {
    c0 = std::min(c0, t.first);
    c1 = std::max(c1, t.first + uint32_t(t.weights.size()));
  }
  const size_t cols = c1 > c0 ? size_t(c1 - c0) : 0;
  const size_t row_len = cols * 3;
  std::vector<float> mid(size_t(oh) * row_len);
  for (uint32_t y = 0; y < oh; ++y) {
    const Taps& t = vt[y];
    float* o = &mid[size_t(y) * row_len];
    for (size_t i = 0; i < t.weights.size(); ++i) {
      const S* p = &in[(size_t(t.first + i) * w + c0) * 3];
      const float wt = t.weights[i];
      // Relies on `mid` starting as zeros: each tap adds one weighted source row to the output
      // row.
      for (size_t j = 0; j < row_len; ++j) o[j] += float(p[j]) * wt;
    }
  }
  auto& out = samples<S>(dst);
  for (uint32_t y = 0; y < oh; ++y) {
    const float* row = &mid[size_t(y) * row_len];
    S* o = &out[size_t(y) * ow * 3];
    for (uint32_t x = 0; x < ow; ++x) {
      const Taps& t = ht[x];
      float acc[3] = {0.0f, 0.0f, 0.0f};
      for (size_t i = 0; i < t.weights.size(); ++i) {
        // `mid` starts at source column c0, so tap indices are rebased; c0 is the smallest first
        // index, so the difference cannot wrap.
        const float* p = &row[(t.first - c0 + i) * 3];
        for (int c = 0; c < 3; ++c) acc[c] += p[c] * t.weights[i];
      }
      for (int c = 0; c < 3; ++c) o[size_t(x) * 3 + c] = quantize<S>(acc[c]);
    }
  }
}

}  // namespace

Image resize(const Image& img, uint32_t width, uint32_t height, ResizeFilter filter) {
  if (width == img.width() && height == img.height()) return img;
  Image out(width, height, img.sample_type());
  // Must come before the taps are made: they divide by the target size and clamp against the
  // source size.
  if (img.empty() || width == 0 || height == 0) return out;
  switch (img.sample_type()) {
    case SampleType::U8: resize_into<uint8_t>(img, out, filter); break;
    case SampleType::U16: resize_into<uint16_t>(img, out, filter); break;
    case SampleType::F32: resize_into<float>(img, out, filter); break;
  }
  return out;
}

Image resize_window(const Image& img, uint32_t width, uint32_t height, uint32_t x, uint32_t y,
                    uint32_t window_width, uint32_t window_height, ResizeFilter filter) {
  // The offset is clipped before the extent, so width - x cannot wrap. A window that sticks out is
  // cut: width 100, x 90 and window width 20 give 10 columns, and x at or past the width gives an
  // empty image.
  x = std::min(x, width);
  y = std::min(y, height);
  window_width = std::min(window_width, width - x);
  window_height = std::min(window_height, height - y);
  if (width == img.width() && height == img.height()) {
    return crop(img, x, y, window_width, window_height);
  }
  Image out(window_width, window_height, img.sample_type());
  if (img.empty() || out.empty()) return out;
  switch (img.sample_type()) {
    case SampleType::U8: resize_window_into<uint8_t>(img, width, height, x, y, out, filter); break;
    case SampleType::U16: resize_window_into<uint16_t>(img, width, height, x, y, out, filter); break;
    case SampleType::F32: resize_window_into<float>(img, width, height, x, y, out, filter); break;
  }
  return out;
}

Image crop(const Image& img, uint32_t x, uint32_t y, uint32_t width, uint32_t height) {
  // Same clipping order as in resize_window: the result may be smaller than asked for, or empty.
  x = std::min(x, img.width());
  y = std::min(y, img.height());
  width = std::min(width, img.width() - x);
  height = std::min(height, img.height() - y);
  Image out(width, height, img.sample_type());
  auto copy = [&](const auto& in, auto& o) {
    for (uint32_t r = 0; r < height; ++r) {
      // Three samples per pixel: in an image 10 wide, the crop at x = 2, y = 3 starts at sample (3
      // * 10 + 2) * 3 = 96.
      auto from = in.begin() + (ptrdiff_t(y + r) * img.width() + x) * 3;
      std::copy(from, from + ptrdiff_t(width) * 3, o.begin() + ptrdiff_t(r) * width * 3);
    }
  };
  switch (img.sample_type()) {
    case SampleType::U8: copy(img.u8(), out.u8()); break;
    case SampleType::U16: copy(img.u16(), out.u16()); break;
    case SampleType::F32: copy(img.f32(), out.f32()); break;
  }
  return out;
}

Image to_rgb8(const Image& img) {
  if (img.sample_type() == SampleType::U8) return img;
  Image out(img.width(), img.height(), SampleType::U8);
  size_t n = img.sample_count();
  if (img.sample_type() == SampleType::U16) {
    // 65535 is 255 * 257, so this is a division by 257 rounded to nearest: 128 gives 0, 129 gives
    // 1 and 65535 gives 255.
    for (size_t i = 0; i < n; ++i) out.u8()[i] = uint8_t((uint32_t(img.u16()[i]) + 128) / 257);
  } else {
    for (size_t i = 0; i < n; ++i) {
      float v = img.f32()[i];
      // Values outside 0 to 1 are clamped and NaN becomes 0, as it has no integer conversion; 0.5
      // gives 127.5, rounded to 128.
      out.u8()[i] = std::isnan(v) ? 0 : uint8_t(std::round(std::clamp(v, 0.0f, 1.0f) * 255.0f));
    }
  }
  return out;
}

Result<std::vector<uint8_t>> encode_png(const Image& img) {
  if (img.empty()) return Err("cannot encode an empty image as PNG");
  // The library call takes its sizes as int; dividing by 3 also keeps a row's byte count within an
  // int.
  if (img.width() > uint32_t(INT32_MAX / 3) || img.height() > uint32_t(INT32_MAX))
    return Err("image too large to encode as PNG");
  Image rgb = to_rgb8(img);
  return image::detail::encode_png_library(rgb.u8().data(), rgb.width(), rgb.height());
}

}  // namespace vesk
