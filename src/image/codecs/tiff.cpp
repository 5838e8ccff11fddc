// TIFF on libtiff (decoders.h): the first directory, as RGB samples.
//
// One picture gives the same pixels however the file stores it. Grey and RGB pictures of 1, 2,
// 4, 8 or 16-bit integers or 32-bit floats (the common ones) are read sample by sample from
// strips or tiles, their samples interleaved or in separate planes, into 8-bit, 16-bit or float
// samples. Every other kind (palette, YCbCr, CMYK, CIE Lab, other depths) goes through libtiff's
// RGBA reader, as 8-bit samples, in every layout alike. Either way:
//   - rows come in the order the file stores them: the Orientation tag is not applied (as for
//     the EXIF orientation of the other formats); libtiff's RGBA reader would turn some layouts
//     and not others, so its orientation is overridden;
//   - unassociated alpha is dropped and the colour kept as stored (the RGBA reader, which would
//     multiply the colour by it, is told the alpha is associated);
//   - associated (premultiplied) alpha is divided out, rounded to the nearest level (a pixel of
//     alpha 0 is black), as the common readers do.
// Memory: the image, and a row of a strip or one tile; the RGBA reader adds its raster of 4 bytes
// a pixel.
#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include "decoders.h"

namespace vesk::codecs {

namespace {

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

int on_error(TIFF*, void* user, const char*, const char* fmt, va_list ap) {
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

// The samples of a grey or RGB picture, and where they lie.
struct Layout {
  uint32_t width = 0, height = 0;
  uint16_t bits = 8;       // per sample
  uint16_t samples = 1;    // per pixel
  uint16_t colours = 1;    // 1 (grey) or 3 (RGB), the first samples
  int alpha = -1;          // the sample holding associated alpha, or -1
  bool separate = false;   // one plane per sample
  bool invert = false;     // 0 is white
  bool is_float = false;
  bool tiled = false;
  uint32_t block_width = 0, block_height = 0;  // of a tile, or a strip (the whole width)
  tmsize_t row_bytes = 0;                      // one row of a block (of one plane if separate)
};

// Sample `s` of pixel `x` of a row of a block, widened to 32 bits (floats by their bits). With
// separate planes the row is of the sample's own plane.
inline uint32_t raw_sample(const Layout& l, const uint8_t* row, uint32_t x, uint32_t s) {
  const uint64_t i = l.separate ? x : uint64_t(x) * l.samples + s;
  switch (l.bits) {
    case 8: return row[i];
    case 16: {
      uint16_t v;
      std::memcpy(&v, row + i * 2, 2);  // libtiff hands samples in host order
      return v;
    }
    case 32: {
      uint32_t v;
      std::memcpy(&v, row + i * 4, 4);
      return v;
    }
    default: {  // 1, 2 or 4 bits, first pixel in the high bits
      const uint64_t bit = i * l.bits;
      return (row[bit / 8] >> (8 - l.bits - bit % 8)) & ((1u << l.bits) - 1);
    }
  }
}

// A colour sample as T (1, 2 and 4 bits scaled to 8).
template <class T>
T colour_value(const Layout& l, uint32_t raw) {
  if constexpr (std::is_same_v<T, float>) {
    float f;
    std::memcpy(&f, &raw, 4);
    return f;
  } else {
    return l.bits < 8 ? T(raw * 255 / ((1u << l.bits) - 1)) : T(raw);
  }
}

// A premultiplied colour divided by its alpha (`raw` as stored), rounded; 0 where alpha is 0.
template <class T>
T divided(const Layout& l, T c, uint32_t raw) {
  if constexpr (std::is_same_v<T, float>) {
    float a;
    std::memcpy(&a, &raw, 4);
    return a > 0 ? c / a : 0.0f;
  } else {
    constexpr uint32_t kMax = std::is_same_v<T, uint8_t> ? 255 : 65535;
    const uint32_t a = l.bits < 8 ? raw * 255 / ((1u << l.bits) - 1) : raw;
    return a == 0 ? T(0) : T(std::min<uint32_t>(kMax, (uint32_t(c) * kMax + a / 2) / a));
  }
}

template <class T>
T inverted(T v) {
  if constexpr (std::is_same_v<T, float>) return 1.0f - v;
  else return T((std::is_same_v<T, uint8_t> ? 255 : 65535) - v);
}

// Calls put(y, x0, row, count) for every row of every block of plane `plane` (every sample when
// interleaved), top to bottom: the rows of strips one at a time, tiles one at a time. False on a
// read error.
template <class Put>
bool for_each_row(TIFF* tif, MemFile& file, const Layout& l, uint16_t plane, Put put) {
  if (!l.tiled) {
    std::vector<uint8_t> line(size_t(l.row_bytes));
    for (uint32_t y = 0; y < l.height; ++y) {
      if (TIFFReadScanline(tif, line.data(), y, plane) < 0 || !file.error.empty()) return false;
      put(y, 0, line.data(), l.width);
    }
    return true;
  }
  const tmsize_t tile_bytes = TIFFTileSize(tif);
  if (tile_bytes <= 0 || uint64_t(tile_bytes) < uint64_t(l.row_bytes) * l.block_height) return false;
  std::vector<uint8_t> tile(static_cast<size_t>(tile_bytes));
  for (uint32_t by = 0; by < l.height; by += l.block_height) {
    const uint32_t rows = std::min(l.block_height, l.height - by);
    for (uint32_t bx = 0; bx < l.width; bx += l.block_width) {
      const tmsize_t got = TIFFReadEncodedTile(tif, TIFFComputeTile(tif, bx, by, 0, plane), tile.data(),
                                               tile_bytes);
      if (got < tmsize_t(rows) * l.row_bytes || !file.error.empty()) return false;
      for (uint32_t r = 0; r < rows; ++r)
        put(by + r, bx, tile.data() + size_t(r) * size_t(l.row_bytes), std::min(l.block_width, l.width - bx));
    }
  }
  return true;
}

// Reads the picture into the sink's storage. Separate planes are read one after the other (the
// rows of each strip plane in turn, the order in which libtiff never goes back), alpha last.
template <class T>
int read_samples(TIFF* tif, MemFile& file, const Layout& l, int type, const VeskImageSink& sink) {
  auto failed = [&](const char* what) {
    return fail(sink, file.error.empty() ? what : file.error.c_str());
  };
  T* out = static_cast<T*>(storage(sink, l.width, l.height, type));
  if (!out) return fail(sink, "out of memory");
  auto at = [&](uint32_t y, uint32_t x) { return out + (size_t(y) * l.width + x) * 3; };
  if (!l.separate) {
    auto put = [&](uint32_t y, uint32_t x0, const uint8_t* row, uint32_t count) {
      T* o = at(y, x0);
      for (uint32_t x = 0; x < count; ++x, o += 3) {
        T c[3];
        for (uint32_t k = 0; k < l.colours; ++k) c[k] = colour_value<T>(l, raw_sample(l, row, x, k));
        if (l.alpha >= 0) {
          const uint32_t a = raw_sample(l, row, x, uint32_t(l.alpha));
          for (uint32_t k = 0; k < l.colours; ++k) c[k] = divided<T>(l, c[k], a);
        }
        for (uint32_t k = 0; k < 3; ++k) {
          const T v = c[l.colours == 1 ? 0 : k];
          o[k] = l.invert ? inverted(v) : v;
        }
      }
    };
    return for_each_row(tif, file, l, 0, put) ? 0 : failed("read error");
  }
  for (uint16_t k = 0; k < l.colours; ++k) {
    auto put = [&](uint32_t y, uint32_t x0, const uint8_t* row, uint32_t count) {
      T* o = at(y, x0);
      for (uint32_t x = 0; x < count; ++x, o += 3) {
        const T v = colour_value<T>(l, raw_sample(l, row, x, k));
        if (l.colours == 1) o[0] = o[1] = o[2] = v;
        else o[k] = v;
      }
    };
    if (!for_each_row(tif, file, l, k, put)) return failed("read error");
  }
  if (l.alpha >= 0) {
    auto put = [&](uint32_t y, uint32_t x0, const uint8_t* row, uint32_t count) {
      T* o = at(y, x0);
      for (uint32_t x = 0; x < count; ++x, o += 3) {
        const uint32_t a = raw_sample(l, row, x, uint32_t(l.alpha));
        for (uint32_t k = 0; k < 3; ++k) o[k] = divided<T>(l, o[k], a);
      }
    };
    if (!for_each_row(tif, file, l, uint16_t(l.alpha), put)) return failed("read error");
  }
  if (l.invert)
    for (size_t i = 0; i < size_t(l.width) * l.height * 3; ++i) out[i] = inverted(out[i]);
  return 0;
}

// Reads a grey or RGB picture of a common depth; -1 when it is of another kind.
int read_direct(TIFF* tif, MemFile& file, uint32_t w, uint32_t h, const VeskImageSink& sink) {
  uint16_t photometric = 0;
  if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric)) return -1;
  Layout l;
  l.width = w, l.height = h;
  l.samples = tiff_get<uint16_t>(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
  l.bits = tiff_get<uint16_t>(tif, TIFFTAG_BITSPERSAMPLE, 1);
  const uint16_t format = tiff_get<uint16_t>(tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT);
  const bool grey = photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE;
  if (!grey && photometric != PHOTOMETRIC_RGB) return -1;
  l.colours = grey ? 1 : 3;
  l.invert = photometric == PHOTOMETRIC_MINISWHITE;
  l.is_float = format == SAMPLEFORMAT_IEEEFP;
  const bool whole_bytes = (format == SAMPLEFORMAT_UINT && (l.bits == 8 || l.bits == 16)) ||
                           (l.is_float && l.bits == 32);
  const bool packed = grey && l.samples == 1 && format == SAMPLEFORMAT_UINT &&
                      (l.bits == 1 || l.bits == 2 || l.bits == 4);
  if (l.samples < l.colours || l.samples > l.colours + 1 + 3 || !(whole_bytes || packed)) return -1;
  uint16_t extra_count = 0;
  uint16_t* extra = nullptr;
  if (TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extra_count, &extra) && extra_count > 0 && extra &&
      extra[0] == EXTRASAMPLE_ASSOCALPHA && l.samples > l.colours)
    l.alpha = l.colours;
  l.separate = tiff_get<uint16_t>(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) == PLANARCONFIG_SEPARATE &&
               l.samples > 1;
  l.tiled = TIFFIsTiled(tif);
  if (l.tiled) {
    l.block_width = tiff_get<uint32_t>(tif, TIFFTAG_TILEWIDTH, 0);
    l.block_height = tiff_get<uint32_t>(tif, TIFFTAG_TILELENGTH, 0);
    l.row_bytes = TIFFTileRowSize(tif);
  } else {
    l.block_width = w;
    l.block_height = std::clamp<uint32_t>(tiff_get<uint32_t>(tif, TIFFTAG_ROWSPERSTRIP, h), 1, h);
    l.row_bytes = TIFFScanlineSize(tif);
  }
  if (l.block_width == 0 || l.block_height == 0) return fail(sink, "bad tile size");
  const uint64_t per_row = uint64_t(l.block_width) * (l.separate ? 1 : l.samples) * l.bits;
  if (l.row_bytes <= 0 || uint64_t(l.row_bytes) * 8 < per_row) return fail(sink, "bad scanline size");
  if (l.is_float) return read_samples<float>(tif, file, l, VESK_SAMPLES_F32, sink);
  if (l.bits == 16) return read_samples<uint16_t>(tif, file, l, VESK_SAMPLES_U16, sink);
  return read_samples<uint8_t>(tif, file, l, VESK_SAMPLES_U8, sink);
}

// Every other kind, through libtiff's RGBA reader (8-bit samples).
int read_rgba(TIFF* tif, MemFile& file, uint32_t w, uint32_t h, const VeskImageSink& sink) {
  auto failed = [&](const char* what) {
    return fail(sink, file.error.empty() ? what : file.error.c_str());
  };
  char msg[1024] = {};
  if (!TIFFRGBAImageOK(tif, msg)) return fail(sink, msg[0] ? msg : "unsupported layout");
  // The reader multiplies the colour by unassociated alpha: it is told the alpha is associated,
  // so the colour stays as stored; associated alpha is divided out below.
  bool associated = false;
  uint16_t extra_count = 0;
  uint16_t* extra = nullptr;
  if (TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extra_count, &extra) && extra_count > 0 && extra) {
    associated = extra[0] == EXTRASAMPLE_ASSOCALPHA;
    if (extra[0] == EXTRASAMPLE_UNASSALPHA) {
      std::vector<uint16_t> kinds(extra, extra + extra_count);
      kinds[0] = EXTRASAMPLE_ASSOCALPHA;
      TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, extra_count, kinds.data());
    }
  }
  TIFFRGBAImage img;
  if (!TIFFRGBAImageBegin(&img, tif, 0, msg)) return fail(sink, msg[0] ? msg : "unsupported layout");
  std::unique_ptr<TIFFRGBAImage, void (*)(TIFFRGBAImage*)> end(&img, TIFFRGBAImageEnd);
  // Rows as stored, whatever the Orientation tag says.
  img.orientation = ORIENTATION_TOPLEFT;
  img.req_orientation = ORIENTATION_TOPLEFT;
  const size_t n = size_t(w) * h;
  std::unique_ptr<uint32_t[]> raster(new uint32_t[n]);  // filled by libtiff
  if (!TIFFRGBAImageGet(&img, raster.get(), w, h) || !file.error.empty()) return failed("read error");
  uint8_t* out = static_cast<uint8_t*>(storage(sink, w, h, VESK_SAMPLES_U8));
  if (!out) return fail(sink, "out of memory");
  for (size_t i = 0; i < n; ++i) {
    const uint32_t px = raster[i], a = TIFFGetA(px);
    const uint32_t c[3] = {TIFFGetR(px), TIFFGetG(px), TIFFGetB(px)};
    for (int k = 0; k < 3; ++k) {
      uint32_t v = c[k];
      if (associated) v = a == 0 ? 0 : std::min<uint32_t>(255, (v * 255 + a / 2) / a);
      out[i * 3 + size_t(k)] = uint8_t(v);
    }
  }
  return 0;
}

}  // namespace

int decode_tiff(const uint8_t* data, size_t size, const VeskImageSink& sink) {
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
  if (!tif) return fail(sink, file.error.empty() ? "cannot open" : file.error.c_str());
  // Complaints while reading the directory (unknown tags and the like) are not fatal.
  file.error.clear();
  uint32_t w = 0, h = 0;
  if (!TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &w) || !TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &h))
    return fail(sink, file.error.empty() ? "missing image dimensions" : file.error.c_str());
  if (!sink.accept(sink.context, w, h)) return 1;
  const int direct = read_direct(tif.get(), file, w, h, sink);
  if (direct >= 0) return direct;
  return read_rgba(tif.get(), file, w, h, sink);
}

}  // namespace vesk::codecs
