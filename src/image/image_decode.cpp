// Format detection, header probing and the decoding entry points.
#include <cstring>

#include "base/unicode.h"
#include "image/image.h"
#include "image/image_internal.h"

namespace vesk {

using namespace image::detail;

// The views point at string literals, so they stay valid for the life of the program. decode_image
// puts these names in front of its error messages, so changing one changes text that callers see.
std::string_view image_format_name(ImageFormat f) {
  switch (f) {
    case ImageFormat::Png: return "png";
    case ImageFormat::Jpeg: return "jpeg";
    case ImageFormat::Gif: return "gif";
    case ImageFormat::WebP: return "webp";
    case ImageFormat::Tiff: return "tiff";
    case ImageFormat::Bmp: return "bmp";
    case ImageFormat::Ico: return "ico";
    case ImageFormat::Pnm: return "pnm";
    case ImageFormat::Tga: return "tga";
    case ImageFormat::Dds: return "dds";
    case ImageFormat::Hdr: return "hdr";
    case ImageFormat::OpenExr: return "openexr";
    case ImageFormat::Farbfeld: return "farbfeld";
    case ImageFormat::Qoi: return "qoi";
  }
  return "unknown";
}

// Works on the extension alone and never looks at file contents. One leading dot is dropped and
// ASCII case is ignored, so ".JPG" becomes "jpg" and gives Jpeg, while "..png" becomes ".png" and
// matches nothing. An empty or unlisted extension gives nullopt.
std::optional<ImageFormat> image_format_of_extension(std::string_view extension) {
  if (extension.starts_with('.')) extension.remove_prefix(1);
  const std::string ext = unicode::ascii_lower(extension);
  struct Entry {
    std::string_view ext;
    ImageFormat format;
  };
  static constexpr Entry kTable[] = {
      {"png", ImageFormat::Png},      {"jpg", ImageFormat::Jpeg},     {"jpeg", ImageFormat::Jpeg},
      {"jpe", ImageFormat::Jpeg},     {"jfif", ImageFormat::Jpeg},    {"gif", ImageFormat::Gif},
      {"webp", ImageFormat::WebP},    {"tif", ImageFormat::Tiff},     {"tiff", ImageFormat::Tiff},
      {"bmp", ImageFormat::Bmp},      {"ico", ImageFormat::Ico},      {"pbm", ImageFormat::Pnm},
      {"pgm", ImageFormat::Pnm},      {"ppm", ImageFormat::Pnm},      {"pnm", ImageFormat::Pnm},
      {"pam", ImageFormat::Pnm},      {"tga", ImageFormat::Tga},      {"dds", ImageFormat::Dds},
      {"hdr", ImageFormat::Hdr},      {"exr", ImageFormat::OpenExr},  {"ff", ImageFormat::Farbfeld},
      {"qoi", ImageFormat::Qoi},
  };
  for (const Entry& e : kTable) {
    if (e.ext == ext) return e.format;
  }
  return std::nullopt;
}

// Compares the leading bytes with each format's signature, passing lengths explicitly because some
// signatures contain NUL bytes. Tga is never returned from here; probe_image tries it separately
// when this gives nullopt.
std::optional<ImageFormat> guess_image_format(std::span<const uint8_t> b) {
  if (starts_with(b, "\x89PNG\r\n\x1a\n", 8)) return ImageFormat::Png;
  if (starts_with(b, "\xff\xd8\xff", 3)) return ImageFormat::Jpeg;
  if (starts_with(b, "GIF87a", 6) || starts_with(b, "GIF89a", 6)) return ImageFormat::Gif;
  // RIFF is a container that WAV and AVI files use too, so the form type at bytes 8 to 11 has to
  // match as well; bytes 4 to 7 hold a size and are skipped. The length test keeps memcmp inside
  // the data.
  if (b.size() >= 12 && starts_with(b, "RIFF", 4) && std::memcmp(b.data() + 8, "WEBP", 4) == 0)
    return ImageFormat::WebP;
  // Either byte order, "II" little-endian or "MM" big-endian, followed by the 16-bit number 42
  // ('*') for classic TIFF or 43 ('+') for BigTIFF.
  if (starts_with(b, "II*\0", 4) || starts_with(b, "MM\0*", 4) || starts_with(b, "II+\0", 4) ||
      starts_with(b, "MM\0+", 4))
    return ImageFormat::Tiff;
  if (starts_with(b, "qoif", 4)) return ImageFormat::Qoi;
  if (starts_with(b, "farbfeld", 8)) return ImageFormat::Farbfeld;
  if (starts_with(b, "DDS ", 4)) return ImageFormat::Dds;
  if (starts_with(b, "#?RADIANCE", 10) || starts_with(b, "#?RGBE", 6)) return ImageFormat::Hdr;
  if (starts_with(b, "\x76\x2f\x31\x01", 4)) return ImageFormat::OpenExr;
  if (starts_with(b, "\0\0\1\0", 4)) return ImageFormat::Ico;
  if (starts_with(b, "BM", 2)) return ImageFormat::Bmp;
  if (b.size() >= 2 && b[0] == 'P' && b[1] >= '1' && b[1] <= '7') return ImageFormat::Pnm;
  return std::nullopt;
}

namespace image::detail {

// The product is taken in 64 bits: 65536 x 65536 would wrap to 0 in 32 bits and pass the limit.
Status check_dimensions(uint64_t width, uint64_t height) {
  if (width == 0 || height == 0) return Err("image has no pixels");
  if (width * height > kMaxImagePixels)
    return Err("image too large: " + std::to_string(width) + "x" + std::to_string(height));
  return {};
}

}  // namespace image::detail

namespace {

Result<ImageInfo> probe_as(ImageFormat f, Bytes b) {
  switch (f) {
    case ImageFormat::Png: return probe_png(b);
    case ImageFormat::Jpeg: return probe_jpeg(b);
    case ImageFormat::Gif: return probe_gif(b);
    case ImageFormat::WebP: return probe_webp(b);
    case ImageFormat::Tiff: return probe_tiff(b);
    case ImageFormat::Bmp: return probe_bmp(b);
    case ImageFormat::Ico: return probe_ico(b);
    case ImageFormat::Pnm: return probe_pnm(b);
    case ImageFormat::Tga: return probe_tga(b);
    case ImageFormat::Dds: return probe_dds(b);
    case ImageFormat::Hdr: return probe_hdr(b);
    case ImageFormat::OpenExr: return probe_exr(b);
    case ImageFormat::Farbfeld: return probe_farbfeld(b);
    case ImageFormat::Qoi: return probe_qoi(b);
  }
  // Reached only for a value outside the enumerators. With no default case above, compilers can
  // warn when a new format is not handled.
  return Err("unknown image format");
}

// The first four formats go through decode_checked, which walks the file before a library decoder
// reads it; the others go straight to their own decoder.
Result<Image> decode_as(ImageFormat f, Bytes b) {
  switch (f) {
    case ImageFormat::Png:
    case ImageFormat::Jpeg:
    case ImageFormat::Gif:
    case ImageFormat::Tga: return decode_checked(b, f);
    case ImageFormat::Bmp: return decode_bmp(b);
    case ImageFormat::WebP: return decode_webp(b);
    case ImageFormat::Tiff: return decode_tiff(b);
    case ImageFormat::Ico: return decode_ico(b);
    case ImageFormat::Pnm: return decode_pnm(b);
    case ImageFormat::Dds: return decode_dds(b);
    case ImageFormat::Hdr: return decode_hdr(b);
    case ImageFormat::OpenExr: return decode_exr(b);
    case ImageFormat::Farbfeld: return decode_farbfeld(b);
    case ImageFormat::Qoi: return decode_qoi(b);
  }
  return Err("unknown image format");
}

}  // namespace

// A matching signature settles the format: if that format's probe then fails, its error is
// returned and TGA is not tried. When the TGA probe fails too, its own error is replaced by the
// general one.
Result<ImageInfo> probe_image(std::span<const uint8_t> bytes) {
  if (auto f = guess_image_format(bytes)) return probe_as(*f, bytes);
  if (auto tga = probe_tga(bytes)) return tga;
  return Err("unknown image format");
}

// The order matters: the size is bounded by check_dimensions before check_decode_memory multiplies
// it, and both run before a decoder can allocate for the picture. Errors from the first two steps
// are passed on as they are; later ones get the format name in front, as in "png: truncated image
// data".
Result<Image> decode_image(std::span<const uint8_t> bytes) {
  auto info = probe_image(bytes);
  if (!info) return Err(info.error());
  if (auto ok = check_dimensions(info->width, info->height); !ok) return Err(ok.error());
  const std::string_view name = image_format_name(info->format);
  if (auto ok = check_decode_memory(info->format, bytes, info->width, info->height, bytes.size()); !ok)
    return Err(std::string(name) + ": " + ok.error());
  auto img = decode_as(info->format, bytes);
  if (!img) return Err(std::string(name) + ": " + img.error());
  return img;
}

Image::Image(uint32_t width, uint32_t height, SampleType type)
    : width_(width), height_(height), type_(type) {
  // Widened before multiplying: 40000 x 40000 x 3 is 4.8 billion samples, more than 32 bits hold.
  size_t n = size_t(width) * height * 3;
  // Only the vector that matches type_ is filled, with zeros, which makes a black picture; the
  // other two stay empty.
  switch (type) {
    case SampleType::U8: u8_.assign(n, 0); break;
    case SampleType::U16: u16_.assign(n, 0); break;
    case SampleType::F32: f32_.assign(n, 0.0f); break;
  }
}

namespace {

// Counts samples, not bytes, so the rule is the same for all three sample types: a 2 x 2 image
// needs exactly 12.
template <class V>
bool fits(uint32_t w, uint32_t h, const V& v) {
  return v.size() == size_t(w) * h * 3;
}

}  // namespace

// On a size mismatch the samples are dropped and the members keep their defaults, with no error
// reported, so a caller unsure of its count must check the result. Otherwise the vector is moved
// in, and type_ is set with it so that the two agree.
Image::Image(uint32_t width, uint32_t height, std::vector<uint8_t> samples) {
  if (!fits(width, height, samples)) return;
  width_ = width, height_ = height, type_ = SampleType::U8, u8_ = std::move(samples);
}

Image::Image(uint32_t width, uint32_t height, std::vector<uint16_t> samples) {
  if (!fits(width, height, samples)) return;
  width_ = width, height_ = height, type_ = SampleType::U16, u16_ = std::move(samples);
}

Image::Image(uint32_t width, uint32_t height, std::vector<float> samples) {
  if (!fits(width, height, samples)) return;
  width_ = width, height_ = height, type_ = SampleType::F32, f32_ = std::move(samples);
}

}  // namespace vesk
