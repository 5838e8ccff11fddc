// WebP (libwebp), TIFF (libtiff) and OpenEXR, each kept quiet: libtiff's diagnostics go to a
// per-file handler, OpenEXR reports through exceptions, libwebp never prints.
#include <ImfArray.h>
#include <ImfHeader.h>
#include <ImfIO.h>
#include <ImfRgbaFile.h>
#include <tiffio.h>
#include <webp/decode.h>
#include <webp/demux.h>

#include <cstdarg>
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>

#include "image/image_internal.h"

namespace vesk::image_detail {

// ---------------------------------------------------------------------------------------------
// WebP: still images through WebPDecodeRGB, animations through the demuxer (first frame).

Result<Image> decode_webp(Bytes b) {
  WebPBitstreamFeatures f;
  if (WebPGetFeatures(b.data(), b.size(), &f) != VP8_STATUS_OK) return Err("bad header");
  if (!f.has_animation) {
    int w = 0, h = 0;
    uint8_t* px = WebPDecodeRGB(b.data(), b.size(), &w, &h);
    if (!px) return Err("decode failed");
    std::unique_ptr<uint8_t, void (*)(void*)> own(px, WebPFree);
    if (auto ok = check_dimensions(uint64_t(w), uint64_t(h)); !ok) return Err(ok.error());
    Image img(uint32_t(w), uint32_t(h), SampleType::U8);
    std::copy(px, px + img.sample_count(), img.u8().begin());
    return img;
  }
  WebPAnimDecoderOptions opts;
  if (!WebPAnimDecoderOptionsInit(&opts)) return Err("decoder unavailable");
  opts.color_mode = MODE_RGBA;
  opts.use_threads = 0;
  WebPData data{b.data(), b.size()};
  std::unique_ptr<WebPAnimDecoder, void (*)(WebPAnimDecoder*)> dec(
      WebPAnimDecoderNew(&data, &opts), WebPAnimDecoderDelete);
  if (!dec) return Err("bad animation");
  WebPAnimInfo info;
  if (!WebPAnimDecoderGetInfo(dec.get(), &info)) return Err("bad animation");
  if (auto ok = check_dimensions(info.canvas_width, info.canvas_height); !ok) return Err(ok.error());
  uint8_t* rgba = nullptr;
  int timestamp = 0;
  if (!WebPAnimDecoderGetNext(dec.get(), &rgba, &timestamp) || !rgba) return Err("decode failed");
  Image img(info.canvas_width, info.canvas_height, SampleType::U8);
  size_t n = size_t(info.canvas_width) * info.canvas_height;
  for (size_t i = 0; i < n; ++i)
    for (size_t c = 0; c < 3; ++c) img.u8()[i * 3 + c] = rgba[i * 4 + c];
  return img;
}

// ---------------------------------------------------------------------------------------------
// TIFF: the first directory. Grey and RGB images of 8 or 16 bits (or 32-bit float) in strips are
// read sample by sample; every other layout goes through libtiff's RGBA conversion.

namespace {

struct MemFile {
  Bytes bytes;
  uint64_t pos = 0;
  std::string error;  // first error libtiff reported for this file
};

tmsize_t mem_read(thandle_t h, void* buf, tmsize_t n) {
  auto* f = static_cast<MemFile*>(h);
  if (n < 0 || f->pos >= f->bytes.size()) return 0;
  uint64_t k = std::min<uint64_t>(uint64_t(n), f->bytes.size() - f->pos);
  std::memcpy(buf, f->bytes.data() + f->pos, k);
  f->pos += k;
  return tmsize_t(k);
}
tmsize_t mem_write(thandle_t, void*, tmsize_t) { return 0; }
toff_t mem_seek(thandle_t h, toff_t off, int whence) {
  auto* f = static_cast<MemFile*>(h);
  uint64_t base = whence == SEEK_CUR ? f->pos : whence == SEEK_END ? f->bytes.size() : 0;
  uint64_t next = base + off;  // libtiff passes offsets as unsigned; wrap-around means "before 0"
  if (whence != SEEK_SET && int64_t(off) < 0 && uint64_t(-int64_t(off)) > base) return toff_t(-1);
  f->pos = next;
  return f->pos;
}
int mem_close(thandle_t) { return 0; }
toff_t mem_size(thandle_t h) { return static_cast<MemFile*>(h)->bytes.size(); }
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

}  // namespace

Result<Image> decode_tiff(Bytes b) {
  silence_global_handlers();
  MemFile file{b, 0, {}};
  std::unique_ptr<TIFFOpenOptions, void (*)(TIFFOpenOptions*)> opts(TIFFOpenOptionsAlloc(),
                                                                   TIFFOpenOptionsFree);
  if (!opts) return Err("out of memory");
  TIFFOpenOptionsSetErrorHandlerExtR(opts.get(), on_error, &file);
  TIFFOpenOptionsSetWarningHandlerExtR(opts.get(), on_warning, &file);
  TIFFOpenOptionsSetMaxSingleMemAlloc(opts.get(), tmsize_t(1) << 30);
  std::unique_ptr<TIFF, TiffClose> tif(TIFFClientOpenExt("memory", "rm", &file, mem_read, mem_write,
                                                         mem_seek, mem_close, mem_size, mem_map,
                                                         mem_unmap, opts.get()));
  auto fail = [&](const char* what) {
    return Err(file.error.empty() ? std::string(what) : file.error);
  };
  if (!tif) return fail("cannot open");
  // Complaints while reading the directory (unknown tags and the like) are not fatal.
  file.error.clear();
  uint32_t w = 0, h = 0;
  if (!TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &w) || !TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &h))
    return fail("missing image dimensions");
  if (auto ok = check_dimensions(w, h); !ok) return Err(ok.error());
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
    SampleType type = bps == 8 ? SampleType::U8 : bps == 16 ? SampleType::U16 : SampleType::F32;
    tmsize_t line = TIFFScanlineSize(tif.get());
    if (line <= 0 || uint64_t(line) < uint64_t(w) * spp * (bps / 8)) return fail("bad scanline size");
    // Buffers are reserved, not filled: memory is touched only as rows actually decode, so a
    // header promising more than the file holds costs nothing.
    std::unique_ptr<uint8_t[]> buf(new uint8_t[size_t(line)]);
    std::vector<uint8_t> s8;
    std::vector<uint16_t> s16;
    std::vector<float> s32;
    size_t total = size_t(w) * h * 3;
    if (type == SampleType::U8) s8.reserve(total);
    else if (type == SampleType::U16) s16.reserve(total);
    else s32.reserve(total);
    bool invert = photometric == PHOTOMETRIC_MINISWHITE;
    for (uint32_t y = 0; y < h; ++y) {
      if (TIFFReadScanline(tif.get(), buf.get(), y, 0) < 0 || !file.error.empty())
        return fail("read error");
      for (uint32_t x = 0; x < w; ++x) {
        for (uint32_t c = 0; c < 3; ++c) {
          size_t i = size_t(x) * spp + (grey ? 0 : c);
          if (type == SampleType::U8) {
            uint8_t v = buf[i];
            s8.push_back(invert ? uint8_t(255 - v) : v);
          } else if (type == SampleType::U16) {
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
    if (type == SampleType::U8) return Image(w, h, std::move(s8));
    if (type == SampleType::U16) return Image(w, h, std::move(s16));
    return Image(w, h, std::move(s32));
  }
  char msg[1024] = {};
  if (!TIFFRGBAImageOK(tif.get(), msg)) return Err(msg[0] ? msg : "unsupported layout");
  size_t n = size_t(w) * h;
  std::unique_ptr<uint32_t[]> raster(new uint32_t[n]);  // filled by libtiff
  if (!TIFFReadRGBAImageOriented(tif.get(), w, h, raster.get(), ORIENTATION_TOPLEFT, 1) ||
      !file.error.empty())
    return fail("read error");
  Image img(w, h, SampleType::U8);
  for (size_t i = 0; i < n; ++i) {
    img.u8()[i * 3] = uint8_t(TIFFGetR(raster[i]));
    img.u8()[i * 3 + 1] = uint8_t(TIFFGetG(raster[i]));
    img.u8()[i * 3 + 2] = uint8_t(TIFFGetB(raster[i]));
  }
  return img;
}

// ---------------------------------------------------------------------------------------------
// OpenEXR: RGBA (or luminance/chroma) through the RGBA interface, as linear floats.

namespace {

class MemStream : public Imf::IStream {
 public:
  explicit MemStream(Bytes b) : Imf::IStream("memory"), b_(b) {}
  bool read(char c[], int n) override {
    if (n < 0 || pos_ > b_.size() || uint64_t(n) > b_.size() - pos_)
      throw std::runtime_error("unexpected end of file");
    std::memcpy(c, b_.data() + pos_, size_t(n));
    pos_ += uint64_t(n);
    return pos_ < b_.size();
  }
  uint64_t tellg() override { return pos_; }
  void seekg(uint64_t pos) override { pos_ = pos; }

 private:
  Bytes b_;
  uint64_t pos_ = 0;
};

}  // namespace

// The chunk offset table holds one 8-byte entry per chunk; a file too short for it is truncated
// (and would otherwise make the library allocate the table for nothing).
Status check_exr_table(Bytes b) {
  auto h = exr_header(b);
  if (!h) return Err(h.error());
  if (h->deep) return Err("deep images are not supported");
  if (h->multipart) return {};
  uint64_t chunks;
  if (h->tiled) {
    if (h->tile_width == 0 || h->tile_height == 0) return Err("bad tile size");
    chunks = ((h->width + h->tile_width - 1) / h->tile_width) *
             ((h->height + h->tile_height - 1) / h->tile_height);
  } else {
    static const uint64_t kLinesPerChunk[] = {1, 1, 1, 16, 32, 16, 32, 32, 32, 256};
    uint64_t lines = h->compression < 10 ? kLinesPerChunk[h->compression] : 1;
    chunks = (h->height + lines - 1) / lines;
  }
  if ((b.size() - h->header_end) / 8 < chunks) return Err("truncated chunk table");
  // Every chunk must lie inside the file; the library would otherwise make up the missing
  // pixels. A chunk starts with its coordinates (one int for scanlines, four for tiles) and the
  // size of its data.
  uint64_t table_end = h->header_end + chunks * 8;
  uint64_t size_at = h->tiled ? 16 : 4;
  for (uint64_t i = 0; i < chunks; ++i) {
    uint64_t at = uint64_t(le32(b, h->header_end + i * 8)) |
                  uint64_t(le32(b, h->header_end + i * 8 + 4)) << 32;
    if (at < table_end || at > b.size() || b.size() - at < size_at + 4) return Err("truncated chunk");
    uint64_t data = le32(b, size_t(at + size_at));
    if (data > b.size() - at - size_at - 4) return Err("truncated chunk");
  }
  return {};
}

Result<Image> decode_exr(Bytes b) {
  if (auto ok = check_exr_table(b); !ok) return Err(ok.error());
  try {
    MemStream stream(b);
    Imf::RgbaInputFile file(stream, 1);
    const Imath::Box2i& dw = file.dataWindow();
    int64_t w = int64_t(dw.max.x) - dw.min.x + 1, h = int64_t(dw.max.y) - dw.min.y + 1;
    if (w <= 0 || h <= 0) return Err("bad data window");
    if (auto ok = check_dimensions(uint64_t(w), uint64_t(h)); !ok) return Err(ok.error());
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
    Image img(uint32_t(w), uint32_t(h), SampleType::F32);
    for (size_t i = 0; i < n; ++i) {
      img.f32()[i * 3] = float(px[i].r);
      img.f32()[i * 3 + 1] = float(px[i].g);
      img.f32()[i * 3 + 2] = float(px[i].b);
    }
    return img;
  } catch (const std::exception& e) {
    return Err(e.what());
  } catch (...) {
    return Err("decode failed");
  }
}

}  // namespace vesk::image_detail
