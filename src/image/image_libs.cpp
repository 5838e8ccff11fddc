// The decoders that come from shared libraries (libjpeg-turbo, libspng, giflib, stb_image for TGA,
// libwebp, libtiff, OpenEXR) and stb's PNG writer live in the codec module, libvesk_image_codecs.so (src/image/codecs/), loaded when
// the first image needs one of them. This file loads it and adapts its table.
#include <new>
#include <optional>

#include "base/module.h"
#include "base/standard_error.h"
#include "image/codecs/codecs_module.h"
#include "image/image_internal.h"

namespace vesk::image::detail {

namespace {

// The module, loaded when the first image needs it. When it is missing, the run's one warning
// says so (the formats it decodes then fail).
ProgramModule<VeskImageCodecs>& codecs_module() {
  static ProgramModule<VeskImageCodecs> module(kImageCodecsModule, "image decoders",
                                               kImageCodecsInterface);
  return module;
}

Result<const VeskImageCodecs*> codecs_in_use() { return codecs_module().table_in_use(); }

// Receives the module's output: the pixel cap is checked here, the image allocated here. Its
// functions run inside the module, some under a library's frames that cannot unwind: nothing
// thrown leaves them (a failed allocation refuses the storage or the samples, which the module
// reports as "out of memory").
struct Decoded {
  Image image;
  std::string error;

  static int accept(void* context, uint64_t width, uint64_t height) noexcept {
    auto& self = *static_cast<Decoded*>(context);
    try {
      Status ok = check_dimensions(width, height);
      if (ok) return 1;
      self.error = ok.error();
    } catch (const std::bad_alloc&) {
      self.error.clear();  // "decode failed"
    }
    return 0;
  }
  static void* samples(void* context, uint32_t width, uint32_t height, int type) noexcept {
    auto& self = *static_cast<Decoded*>(context);
    try {
      self.image = Image(width, height, SampleType(type));
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
    switch (self.image.sample_type()) {
      case SampleType::U8: return self.image.u8().data();
      case SampleType::U16: return self.image.u16().data();
      case SampleType::F32: return self.image.f32().data();
    }
    return nullptr;
  }
  static int take(void* context, uint32_t width, uint32_t height, int type,
                  const void* samples) noexcept {
    auto& self = *static_cast<Decoded*>(context);
    const size_t n = size_t(width) * height * 3;
    // Built from the samples directly: no zero fill before the copy.
    try {
      switch (SampleType(type)) {
        case SampleType::U8: {
          const auto* p = static_cast<const uint8_t*>(samples);
          self.image = Image(width, height, std::vector<uint8_t>(p, p + n));
          break;
        }
        case SampleType::U16: {
          const auto* p = static_cast<const uint16_t*>(samples);
          self.image = Image(width, height, std::vector<uint16_t>(p, p + n));
          break;
        }
        case SampleType::F32: {
          const auto* p = static_cast<const float*>(samples);
          self.image = Image(width, height, std::vector<float>(p, p + n));
          break;
        }
      }
    } catch (const std::bad_alloc&) {
      return 0;
    }
    return 1;
  }
  static void fail(void* context, const char* message) noexcept {
    auto& self = *static_cast<Decoded*>(context);
    try {
      self.error = message;
    } catch (const std::bad_alloc&) {
      self.error.clear();  // "decode failed"
    }
  }
  // The samples and the room after them in one vector, which becomes the image's own when the
  // decoder is done (finish()); the room stays as spare capacity until the image is dropped.
  static void* samples_with_room(void* context, uint32_t width, uint32_t height,
                                 size_t room) noexcept {
    auto& self = *static_cast<Decoded*>(context);
    self.roomy_width = width;
    self.roomy_height = height;
    try {
      self.roomy.assign(size_t(width) * height * 3 + room, 0);
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
    return self.roomy.data();
  }

  std::vector<uint8_t> roomy;
  uint32_t roomy_width = 0, roomy_height = 0;
};

// Runs `codec` over the file: the module's return value (0 decoded, 1 failed, 2 left to libspng)
// with the sink's image or message.
int run_codec(int codec, Bytes b, Decoded& out) {
  Result<const VeskImageCodecs*> codecs = codecs_in_use();
  if (!codecs) {
    out.error = codecs.error();
    return 1;
  }
  const VeskImageSink sink{&out,          &Decoded::accept, &Decoded::samples,
                           &Decoded::take, &Decoded::fail,   &Decoded::samples_with_room};
  return (*codecs)->decode(codec, b.data(), b.size(), &sink);
}

Result<Image> finish(int rc, Decoded& out) {
  if (rc != 0) return Err(out.error.empty() ? std::string("decode failed") : std::move(out.error));
  if (!out.roomy.empty()) {
    out.roomy.resize(size_t(out.roomy_width) * out.roomy_height * 3);
    return Image(out.roomy_width, out.roomy_height, std::move(out.roomy));
  }
  return std::move(out.image);
}

Result<Image> decode_with(int codec, Bytes b) {
  Decoded out;
  int rc = run_codec(codec, b, out);
  return finish(rc, out);
}

}  // namespace

Result<Image> decode_library(Bytes b, ImageFormat f) {
  switch (f) {
    case ImageFormat::Png: return decode_with(VESK_CODEC_PNG, b);
    case ImageFormat::Jpeg: return decode_with(VESK_CODEC_JPEG, b);
    case ImageFormat::Gif: return decode_with(VESK_CODEC_GIF, b);
    case ImageFormat::Tga: return decode_with(VESK_CODEC_STB_TGA, b);
    default: return Err("no library decoder for " + std::string(image_format_name(f)));
  }
}

std::optional<Result<Image>> decode_png_fast(Bytes b) {
  if (!codecs_in_use()) return std::nullopt;  // decode_library says why
  Decoded out;
  int rc = run_codec(VESK_CODEC_PNG_FAST, b, out);
  if (rc == 2) return std::nullopt;
  return finish(rc, out);
}

Result<Image> decode_webp(Bytes b) { return decode_with(VESK_CODEC_WEBP, b); }

Result<Image> decode_tiff(Bytes b) { return decode_with(VESK_CODEC_TIFF, b); }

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
  return decode_with(VESK_CODEC_EXR, b);
}

Result<ImageInfo> webp_canvas(Bytes b) {
  Result<const VeskImageCodecs*> codecs = codecs_in_use();
  if (!codecs) return Err(codecs.error());
  int width = 0, height = 0;
  if ((*codecs)->webp_size(b.data(), b.size(), &width, &height) != 0) return Err("bad header");
  if (width <= 0 || height <= 0) return Err("bad header");
  return ImageInfo{ImageFormat::WebP, uint32_t(width), uint32_t(height)};
}

bool deflate_stream_fits(const std::vector<Bytes>& chunks, size_t skip, uint64_t limit) {
  Result<const VeskImageCodecs*> codecs = codecs_in_use();
  if (!codecs) return false;
  if (chunks.size() == 1 && chunks[0].size() >= skip) {
    Bytes stream = chunks[0].subspan(skip);
    return (*codecs)->deflate_fits(stream.data(), stream.size(), limit) == 1;
  }
  std::vector<uint8_t> joined;
  for (Bytes chunk : chunks) joined.insert(joined.end(), chunk.begin(), chunk.end());
  if (joined.size() < skip) return false;
  return (*codecs)->deflate_fits(joined.data() + skip, joined.size() - skip, limit) == 1;
}

namespace {

// Gathers the PNG writer's output. Called through the writer's frames, which cannot unwind: a
// failed allocation is kept and reported once the writer returns.
struct PngBytes {
  std::vector<uint8_t> bytes;
  bool out_of_memory = false;

  static void write(void* context, void* data, int size) noexcept {
    auto& self = *static_cast<PngBytes*>(context);
    if (self.out_of_memory || size <= 0) return;
    const auto* p = static_cast<const uint8_t*>(data);
    try {
      self.bytes.insert(self.bytes.end(), p, p + size);
    } catch (const std::bad_alloc&) {
      self.out_of_memory = true;
    }
  }
};

}  // namespace

Result<std::vector<uint8_t>> encode_png_library(const uint8_t* rgb, uint32_t width,
                                                uint32_t height) {
  Result<const VeskImageCodecs*> codecs = codecs_in_use();
  if (!codecs) return Err(codecs.error());
  PngBytes out;
  const int ok = (*codecs)->encode_png(rgb, int(width), int(height), &PngBytes::write, &out);
  if (out.out_of_memory) throw std::bad_alloc();
  if (!ok) return Err("PNG encoding failed");
  return std::move(out.bytes);
}

}  // namespace vesk::image::detail

namespace vesk {

Status image_codecs_status() {
  if (Result<const VeskImageCodecs*> codecs = image::detail::codecs_module().table(); !codecs) {
    return Err(codecs.error());
  }
  return {};
}

}  // namespace vesk
