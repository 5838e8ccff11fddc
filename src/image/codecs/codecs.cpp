// The image codec module, behind the table of codecs_module.h: libjpeg-turbo, libspng and
// giflib (decoders.h says which file goes where), a fast decoder for the common PNG files
// (png_fast.h), stb_image for TGA only, libwebp, libtiff and OpenEXR, and stb's PNG writer.
// Each decoder is kept quiet: libjpeg's messages are replaced, libtiff's diagnostics go to a
// per-file handler, OpenEXR reports through exceptions, the others never print.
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
#include <tiffio.h>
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
// TIFF: the first directory. Grey and RGB images of 8 or 16 bits (or 32-bit float) in strips are
// read sample by sample; every other layout goes through libtiff's RGBA conversion.

struct MemFile {
  const uint8_t* data = nullptr;
  uint64_t size = 0;
  uint64_t pos = 0;
  std::string error;  // first error libtiff reported for this file
};

tmsize_t mem_read(thandle_t h, void* buf, tmsize_t n) {
  auto* f = static_cast<MemFile*>(h);
  if (n < 0 || f->pos >= f->size) return 0;
  uint64_t k = std::min<uint64_t>(uint64_t(n), f->size - f->pos);
  std::memcpy(buf, f->data + f->pos, k);
  f->pos += k;
  return tmsize_t(k);
}
tmsize_t mem_write(thandle_t, void*, tmsize_t) { return 0; }
toff_t mem_seek(thandle_t h, toff_t off, int whence) {
  auto* f = static_cast<MemFile*>(h);
  uint64_t base = whence == SEEK_CUR ? f->pos : whence == SEEK_END ? f->size : 0;
  uint64_t next = base + off;  // libtiff passes offsets as unsigned; wrap-around means "before 0"
  if (whence != SEEK_SET && int64_t(off) < 0 && uint64_t(-int64_t(off)) > base) return toff_t(-1);
  f->pos = next;
  return f->pos;
}
int mem_close(thandle_t) { return 0; }
toff_t mem_size(thandle_t h) { return static_cast<MemFile*>(h)->size; }
int mem_map(thandle_t, void**, toff_t*) { return 0; }
void mem_unmap(thandle_t, void*, toff_t) {}

int on_error(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
  auto* f = static_cast<MemFile*>(user);
  if (f && f->error.empty()) {
    char buf[512];
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    f->error = buf[0] ? buf : "error";
  }
  return 1;  // handled: keeps libtiff's process-wide handler (standard error) out of it
}
int on_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

void silence_global_handlers() {
  // Messages libtiff emits without a file handle would otherwise reach standard error.
  static std::once_flag once;
  std::call_once(once, [] {
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
  });
}

struct TiffClose {
  void operator()(TIFF* t) const { TIFFClose(t); }
};

template <class T>
T tiff_get(TIFF* t, ttag_t tag, T fallback) {
  T v{};
  return TIFFGetFieldDefaulted(t, tag, &v) ? v : fallback;
}

// Hands decoded samples over to the sink.
template <class T>
int deliver(const Sink& sink, uint32_t w, uint32_t h, int type, const std::vector<T>& samples) {
  return take(sink, w, h, type, samples.data());
}

int decode_tiff(const uint8_t* data, size_t size, const Sink& sink) {
  silence_global_handlers();
  MemFile file{data, size, 0, {}};
  std::unique_ptr<TIFFOpenOptions, void (*)(TIFFOpenOptions*)> opts(TIFFOpenOptionsAlloc(),
                                                                   TIFFOpenOptionsFree);
  if (!opts) return fail(sink, "out of memory");
  TIFFOpenOptionsSetErrorHandlerExtR(opts.get(), on_error, &file);
  TIFFOpenOptionsSetWarningHandlerExtR(opts.get(), on_warning, &file);
  TIFFOpenOptionsSetMaxSingleMemAlloc(opts.get(), tmsize_t(1) << 30);
  std::unique_ptr<TIFF, TiffClose> tif(TIFFClientOpenExt("memory", "rm", &file, mem_read, mem_write,
                                                         mem_seek, mem_close, mem_size, mem_map,
                                                         mem_unmap, opts.get()));
  auto failed = [&](const char* what) {
    return fail(sink, file.error.empty() ? what : file.error.c_str());
  };
  if (!tif) return failed("cannot open");
  // Complaints while reading the directory (unknown tags and the like) are not fatal.
  file.error.clear();
  uint32_t w = 0, h = 0;
  if (!TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &w) || !TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &h))
    return failed("missing image dimensions");
  if (!sink.accept(sink.context, w, h)) return 1;
  uint16_t spp = tiff_get<uint16_t>(tif.get(), TIFFTAG_SAMPLESPERPIXEL, 1);
  uint16_t bps = tiff_get<uint16_t>(tif.get(), TIFFTAG_BITSPERSAMPLE, 1);
  uint16_t photometric = 0;
  bool has_photometric = TIFFGetField(tif.get(), TIFFTAG_PHOTOMETRIC, &photometric);
  uint16_t planar = tiff_get<uint16_t>(tif.get(), TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  uint16_t format = tiff_get<uint16_t>(tif.get(), TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT);

  bool grey = photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE;
  bool rgb = photometric == PHOTOMETRIC_RGB;
  bool direct = has_photometric && !TIFFIsTiled(tif.get()) && planar == PLANARCONFIG_CONTIG &&
                ((grey && spp >= 1 && spp <= 2) || (rgb && spp >= 3 && spp <= 4)) &&
                ((format == SAMPLEFORMAT_UINT && (bps == 8 || bps == 16)) ||
                 (format == SAMPLEFORMAT_IEEEFP && bps == 32));
  if (direct) {
    int type = bps == 8 ? VESK_SAMPLES_U8 : bps == 16 ? VESK_SAMPLES_U16 : VESK_SAMPLES_F32;
    tmsize_t line = TIFFScanlineSize(tif.get());
    if (line <= 0 || uint64_t(line) < uint64_t(w) * spp * (bps / 8)) return failed("bad scanline size");
    // Buffers are reserved, not filled: memory is touched only as rows actually decode, so a
    // header promising more than the file holds costs nothing.
    std::unique_ptr<uint8_t[]> buf(new uint8_t[size_t(line)]);
    std::vector<uint8_t> s8;
    std::vector<uint16_t> s16;
    std::vector<float> s32;
    size_t total = size_t(w) * h * 3;
    if (type == VESK_SAMPLES_U8) s8.reserve(total);
    else if (type == VESK_SAMPLES_U16) s16.reserve(total);
    else s32.reserve(total);
    bool invert = photometric == PHOTOMETRIC_MINISWHITE;
    for (uint32_t y = 0; y < h; ++y) {
      if (TIFFReadScanline(tif.get(), buf.get(), y, 0) < 0 || !file.error.empty())
        return failed("read error");
      for (uint32_t x = 0; x < w; ++x) {
        for (uint32_t c = 0; c < 3; ++c) {
          size_t i = size_t(x) * spp + (grey ? 0 : c);
          if (type == VESK_SAMPLES_U8) {
            uint8_t v = buf[i];
            s8.push_back(invert ? uint8_t(255 - v) : v);
          } else if (type == VESK_SAMPLES_U16) {
            uint16_t v;
            std::memcpy(&v, &buf[i * 2], 2);  // libtiff hands samples in host order
            s16.push_back(invert ? uint16_t(65535 - v) : v);
          } else {
            float v;
            std::memcpy(&v, &buf[i * 4], 4);
            s32.push_back(invert ? 1.0f - v : v);
          }
        }
      }
    }
    if (type == VESK_SAMPLES_U8) return deliver(sink, w, h, type, s8);
    if (type == VESK_SAMPLES_U16) return deliver(sink, w, h, type, s16);
    return deliver(sink, w, h, type, s32);
  }
  char msg[1024] = {};
  if (!TIFFRGBAImageOK(tif.get(), msg)) return fail(sink, msg[0] ? msg : "unsupported layout");
  size_t n = size_t(w) * h;
  std::unique_ptr<uint32_t[]> raster(new uint32_t[n]);  // filled by libtiff
  if (!TIFFReadRGBAImageOriented(tif.get(), w, h, raster.get(), ORIENTATION_TOPLEFT, 1) ||
      !file.error.empty())
    return failed("read error");
  uint8_t* out = storage<uint8_t>(sink, w, h, VESK_SAMPLES_U8);
  if (!out) return fail(sink, "out of memory");
  for (size_t i = 0; i < n; ++i) {
    out[i * 3] = uint8_t(TIFFGetR(raster[i]));
    out[i * 3 + 1] = uint8_t(TIFFGetG(raster[i]));
    out[i * 3 + 2] = uint8_t(TIFFGetB(raster[i]));
  }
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
    // Left uninitialised: a lying header must not cost memory before the pixels arrive.
    size_t n = size_t(w * h);
    std::unique_ptr<Imf::Rgba[]> px(new Imf::Rgba[n]);
    // The frame buffer is addressed with data-window coordinates.
    // The library adds the coordinates back; computed on integers so no pointer leaves the array.
    uint64_t shift = (uint64_t(int64_t(dw.min.x)) + uint64_t(int64_t(dw.min.y)) * uint64_t(w)) *
                     sizeof(Imf::Rgba);
    auto* base = reinterpret_cast<Imf::Rgba*>(reinterpret_cast<uintptr_t>(px.get()) - shift);
    file.setFrameBuffer(base, 1, size_t(w));
    file.readPixels(dw.min.y, dw.max.y);
    float* out = storage<float>(sink, uint32_t(w), uint32_t(h), VESK_SAMPLES_F32);
    if (!out) return fail(sink, "out of memory");
    for (size_t i = 0; i < n; ++i) {
      out[i * 3] = float(px[i].r);
      out[i * 3 + 1] = float(px[i].g);
      out[i * 3 + 2] = float(px[i].b);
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
          case VESK_CODEC_TIFF: return decode_tiff(data, size, *sink);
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
