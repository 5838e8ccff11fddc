// The image codec module, behind the table of codecs_module.h: libjpeg-turbo, libspng and
// giflib (decoders.h says which file goes where), a fast decoder for the common PNG files
// (png_fast.h), stb_image for TGA only, libwebp, libtiff and OpenEXR, and stb's PNG writer.
// Each decoder is kept quiet: libjpeg's messages are replaced, libtiff's diagnostics go to a
// per-file handler (tiff.cpp), OpenEXR reports through exceptions, the others never print.
//
// The checks that bound a decoder's work on outside input (src/image/image_stb.cpp, the OpenEXR
// chunk table) run in the program before a file is handed over; the pixel cap is the sink's
// accept().
#include <ImfArray.h>
#include <ImfHeader.h>
#include <ImfIO.h>
#include <ImfRgbaFile.h>
#include <libdeflate.h>
#include <stb_image.h>
#include <stb_image_write.h>
#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/module_interface.h"
#include "codecs_module.h"
#include "decoders.h"
#include "png_fast.h"

namespace vesk::codecs {

int fail(const VeskImageSink& sink, const char* message) {
  sink.fail(sink.context, message);
  return 1;
}

void* storage(const VeskImageSink& sink, uint32_t w, uint32_t h, int type) noexcept {
  try {
    return sink.samples(sink.context, w, h, type);
  } catch (...) {
    return nullptr;
  }
}

}  // namespace vesk::codecs

namespace {

using Sink = VeskImageSink;
using vesk::codecs::fail;

// The sink's storage for w × h × 3 samples of type T (`type` names T).
template <class T>
T* storage(const Sink& sink, uint32_t w, uint32_t h, int type) {
  return static_cast<T*>(vesk::codecs::storage(sink, w, h, type));
}

// Hands finished samples over to the sink, which copies them.
int take(const Sink& sink, uint32_t w, uint32_t h, int type, const void* samples) {
  return sink.take(sink.context, w, h, type, samples) ? 0 : fail(sink, "out of memory");
}

// ---------------------------------------------------------------------------------------------
// stb_image, for TGA only, as 8-bit RGB.
//
// stb_image picks the format itself, trying JPEG, PNG, BMP, GIF, PSD, PIC, PNM and HDR before
// TGA, so a file is handed over only when none of the earlier readers can claim it: a TGA's
// second byte (its colour map type) is 0 or 1, which every other format's signature rules out.

struct StbFree {
  void operator()(void* p) const { stbi_image_free(p); }
};

int decode_tga(const uint8_t* data, size_t size, const Sink& sink) {
  if (size > size_t(INT_MAX)) return fail(sink, "file too large");
  if (size < 2 || data[1] > 1) return fail(sink, "not a TGA file");
  const int len = int(size);
  int w = 0, h = 0, comp = 0;
  std::unique_ptr<stbi_uc, StbFree> px(stbi_load_from_memory(data, len, &w, &h, &comp, 3));
  if (!px) return fail(sink, stbi_failure_reason() ? stbi_failure_reason() : "decode failed");
  if (!sink.accept(sink.context, uint64_t(w), uint64_t(h))) return 1;
  return take(sink, uint32_t(w), uint32_t(h), VESK_SAMPLES_U8, px.get());
}

// ---------------------------------------------------------------------------------------------
// WebP: still images through WebPDecodeRGBInto, animations through the demuxer (first frame).

int decode_webp(const uint8_t* data, size_t size, const Sink& sink) {
  WebPBitstreamFeatures f;
  if (WebPGetFeatures(data, size, &f) != VP8_STATUS_OK) return fail(sink, "bad header");
  if (!f.has_animation) {
    // Decoded straight into the image: no second copy of the samples.
    if (f.width <= 0 || f.height <= 0) return fail(sink, "bad header");
    const uint32_t w = uint32_t(f.width), h = uint32_t(f.height);
    if (!sink.accept(sink.context, w, h)) return 1;
    uint8_t* out = storage<uint8_t>(sink, w, h, VESK_SAMPLES_U8);
    if (!out) return fail(sink, "out of memory");
    const size_t stride = size_t(w) * 3;
    if (!WebPDecodeRGBInto(data, size, out, stride * h, int(stride))) return fail(sink, "decode failed");
    return 0;
  }
  WebPAnimDecoderOptions opts;
  if (!WebPAnimDecoderOptionsInit(&opts)) return fail(sink, "decoder unavailable");
  opts.color_mode = MODE_RGBA;
  opts.use_threads = 0;
  WebPData webp{data, size};
  std::unique_ptr<WebPAnimDecoder, void (*)(WebPAnimDecoder*)> dec(
      WebPAnimDecoderNew(&webp, &opts), WebPAnimDecoderDelete);
  if (!dec) return fail(sink, "bad animation");
  WebPAnimInfo info;
  if (!WebPAnimDecoderGetInfo(dec.get(), &info)) return fail(sink, "bad animation");
  if (!sink.accept(sink.context, info.canvas_width, info.canvas_height)) return 1;
  uint8_t* rgba = nullptr;
  int timestamp = 0;
  if (!WebPAnimDecoderGetNext(dec.get(), &rgba, &timestamp) || !rgba)
    return fail(sink, "decode failed");
  uint8_t* out = storage<uint8_t>(sink, info.canvas_width, info.canvas_height, VESK_SAMPLES_U8);
  if (!out) return fail(sink, "out of memory");
  size_t n = size_t(info.canvas_width) * info.canvas_height;
  for (size_t i = 0; i < n; ++i)
    for (size_t c = 0; c < 3; ++c) out[i * 3 + c] = rgba[i * 4 + c];
  return 0;
}

// ---------------------------------------------------------------------------------------------
// OpenEXR: RGBA (or luminance/chroma) through the RGBA interface, as linear floats.

class MemStream : public Imf::IStream {
 public:
  MemStream(const uint8_t* data, size_t size) : Imf::IStream("memory"), data_(data), size_(size) {}
  bool read(char c[], int n) override {
    if (n < 0 || pos_ > size_ || uint64_t(n) > size_ - pos_)
      throw std::runtime_error("unexpected end of file");
    std::memcpy(c, data_ + pos_, size_t(n));
    pos_ += uint64_t(n);
    return pos_ < size_;
  }
  uint64_t tellg() override { return pos_; }
  void seekg(uint64_t pos) override { pos_ = pos; }

 private:
  const uint8_t* data_;
  uint64_t size_;
  uint64_t pos_ = 0;
};

int decode_exr(const uint8_t* data, size_t size, const Sink& sink) {
  try {
    MemStream stream(data, size);
    Imf::RgbaInputFile file(stream, 1);
    const Imath::Box2i& dw = file.dataWindow();
    int64_t w = int64_t(dw.max.x) - dw.min.x + 1, h = int64_t(dw.max.y) - dw.min.y + 1;
    if (w <= 0 || h <= 0) return fail(sink, "bad data window");
    if (!sink.accept(sink.context, uint64_t(w), uint64_t(h))) return 1;
    float* out = storage<float>(sink, uint32_t(w), uint32_t(h), VESK_SAMPLES_F32);
    if (!out) return fail(sink, "out of memory");
    // Read in bands of rows, so the library's half-float RGBA takes a band, not the picture.
    const int64_t band_rows = std::max<int64_t>(1, std::min<int64_t>(h, (int64_t(1) << 20) / w));
    std::unique_ptr<Imf::Rgba[]> px(new Imf::Rgba[size_t(w * band_rows)]);
    for (int64_t y0 = 0; y0 < h; y0 += band_rows) {
      const int64_t rows = std::min(band_rows, h - y0);
      // The frame buffer is addressed with data-window coordinates: the library adds the
      // coordinates of the band's first pixel back (computed on integers so no pointer leaves
      // the array).
      uint64_t shift = (uint64_t(int64_t(dw.min.x)) + uint64_t(int64_t(dw.min.y) + y0) * uint64_t(w)) *
                       sizeof(Imf::Rgba);
      auto* base = reinterpret_cast<Imf::Rgba*>(reinterpret_cast<uintptr_t>(px.get()) - shift);
      file.setFrameBuffer(base, 1, size_t(w));
      file.readPixels(int(dw.min.y + y0), int(dw.min.y + y0 + rows - 1));
      float* o = out + size_t(y0) * size_t(w) * 3;
      for (size_t i = 0; i < size_t(w * rows); ++i) {
        o[i * 3] = float(px[i].r);
        o[i * 3 + 1] = float(px[i].g);
        o[i * 3 + 2] = float(px[i].b);
      }
    }
    return 0;
  } catch (const std::exception& e) {
    return fail(sink, e.what());
  } catch (...) {
    return fail(sink, "decode failed");
  }
}

int decode(int codec, const uint8_t* data, size_t size, const VeskImageSink* sink) noexcept {
  return vesk::catch_at_boundary(
      [&] {
        switch (codec) {
          case VESK_CODEC_STB_TGA: return decode_tga(data, size, *sink);
          case VESK_CODEC_JPEG: return vesk::codecs::decode_jpeg(data, size, *sink);
          case VESK_CODEC_PNG: return vesk::codecs::decode_png(data, size, *sink);
          case VESK_CODEC_GIF: return vesk::codecs::decode_gif(data, size, *sink);
          case VESK_CODEC_PNG_FAST: {
            int done = vesk::codecs::decode_png_fast(data, size, *sink);
            return done >= 0 ? done : 2;
          }
          case VESK_CODEC_WEBP: return decode_webp(data, size, *sink);
          case VESK_CODEC_TIFF: return vesk::codecs::decode_tiff(data, size, *sink);
          case VESK_CODEC_EXR: return decode_exr(data, size, *sink);
        }
        return fail(*sink, "unknown codec");
      },
      [&](const char* why) { return fail(*sink, why); });
}

int webp_size(const uint8_t* data, size_t size, int* width, int* height) noexcept {
  return vesk::catch_at_boundary(
      [&] {
        WebPBitstreamFeatures f;
        if (WebPGetFeatures(data, size, &f) != VP8_STATUS_OK) return 1;
        *width = f.width;
        *height = f.height;
        return 0;
      },
      [](const char*) { return 1; });
}

int encode_png(const uint8_t* rgb, int width, int height,
               void (*write)(void* context, void* data, int size), void* context) noexcept {
  return vesk::catch_at_boundary(
      [&] { return stbi_write_png_to_func(write, context, width, height, 3, rgb, width * 3); },
      [](const char*) { return 0; });
}

int deflate_fits(const uint8_t* data, size_t size, uint64_t limit) noexcept {
  return vesk::catch_at_boundary(
      [&] {
        if (limit == 0 || limit > SIZE_MAX / 2) return 0;
        std::unique_ptr<libdeflate_decompressor, void (*)(libdeflate_decompressor*)> inflater(
            libdeflate_alloc_decompressor(), libdeflate_free_decompressor);
        if (!inflater) return 0;
        // Pages of the buffer are taken only as the output reaches them.
        std::unique_ptr<void, void (*)(void*)> out(std::malloc(size_t(limit)), std::free);
        if (!out) return 0;
        size_t produced = 0;
        return libdeflate_deflate_decompress(inflater.get(), data, size, out.get(),
                                             size_t(limit), &produced) == LIBDEFLATE_SUCCESS
                   ? 1
                   : 0;
      },
      [](const char*) { return 0; });
}

const VeskImageCodecs kTable = {sizeof(VeskImageCodecs), decode, webp_size, encode_png,
                                deflate_fits};

}  // namespace

VESK_MODULE_ENTRY(kTable, kImageCodecsInterface)
