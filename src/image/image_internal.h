// Pieces shared by the image decoders (not part of the public interface).
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "image/image.h"

namespace vesk::image::detail {

using Bytes = std::span<const uint8_t>;

inline uint16_t le16(Bytes b, size_t at) { return uint16_t(b[at] | (b[at + 1] << 8)); }
inline uint32_t le32(Bytes b, size_t at) {
  return uint32_t(b[at]) | (uint32_t(b[at + 1]) << 8) | (uint32_t(b[at + 2]) << 16) |
         (uint32_t(b[at + 3]) << 24);
}
inline uint16_t be16(Bytes b, size_t at) { return uint16_t((b[at] << 8) | b[at + 1]); }
inline uint32_t be32(Bytes b, size_t at) {
  return (uint32_t(b[at]) << 24) | (uint32_t(b[at + 1]) << 16) | (uint32_t(b[at + 2]) << 8) |
         uint32_t(b[at + 3]);
}
inline bool starts_with(Bytes b, const char* sig, size_t n) {
  return b.size() >= n && std::memcmp(b.data(), sig, n) == 0;
}

// "image too large: {w}x{h}" when the pixel count exceeds the cap; also refuses empty images.
Status check_dimensions(uint64_t width, uint64_t height);

// Header readers (format already known).
Result<ImageInfo> probe_png(Bytes b);
Result<ImageInfo> probe_jpeg(Bytes b);
Result<ImageInfo> probe_gif(Bytes b);
Result<ImageInfo> probe_webp(Bytes b);
Result<ImageInfo> probe_tiff(Bytes b);
Result<ImageInfo> probe_bmp(Bytes b);
Result<ImageInfo> probe_ico(Bytes b);
Result<ImageInfo> probe_pnm(Bytes b);
Result<ImageInfo> probe_tga(Bytes b);
Result<ImageInfo> probe_dds(Bytes b);
Result<ImageInfo> probe_hdr(Bytes b);
Result<ImageInfo> probe_exr(Bytes b);
Result<ImageInfo> probe_farbfeld(Bytes b);
Result<ImageInfo> probe_qoi(Bytes b);

// TIFF's first directory: the size, and the first BitsPerSample and the SamplesPerPixel values
// (their defaults when absent).
struct TiffHeader {
  uint64_t width = 0, height = 0;
  uint64_t bits_per_sample = 1, samples_per_pixel = 1;
};
Result<TiffHeader> tiff_header(Bytes b);

// The rectangle of a GIF's first frame, if the file holds one. The screen grows to hold it: a
// GIF's size is its screen's or, where the first frame reaches past it, the frame's far edges.
struct GifRect {
  uint64_t left = 0, top = 0, width = 0, height = 0;
};
std::optional<GifRect> gif_first_frame(Bytes b);

// Radiance HDR header: declared size and where the raster starts.
struct HdrHeader {
  uint64_t width = 0, height = 0;
  size_t data = 0;
};
Result<HdrHeader> hdr_header(Bytes b);

// OpenEXR header facts needed before handing the file to the library.
struct ExrHeader {
  uint64_t width = 0, height = 0;
  uint8_t compression = 0;
  bool tiled = false, multipart = false, deep = false;
  uint32_t tile_width = 0, tile_height = 0;
  size_t header_end = 0;  // where the chunk offset table starts (single-part files)
};
Result<ExrHeader> exr_header(Bytes b);

// The memory decoding the width × height pixels of file `b` (a `f` file) takes: the image and
// the decoder's buffers that grow with the image, from what the header says (an upper bound; the
// buffers of a row or a strip are left out).
uint64_t decode_memory(ImageFormat f, Bytes b, uint64_t width, uint64_t height);
// Refuses a picture of more than kDecodeFreePixels pixels whose decoding would take more than
// kDecodeMemoryPerFileByte bytes per byte of the file ("image data too short for its size").
Status check_decode_memory(ImageFormat f, Bytes b, uint64_t width, uint64_t height,
                           uint64_t file_size);
// The bytes of the whole-image coefficient buffers libjpeg sets aside for a JPEG that is coded
// in several scans (progressive, or its first scan holding fewer components than the frame):
// 64 two-byte coefficients per 8 × 8 block of each component, its blocks rounded up to whole
// MCUs. 0 for a single-scan file or a header it cannot read.
uint64_t jpeg_coefficient_bytes(Bytes b);

// Decoders. Each is called after the header passed check_dimensions.
// PNG, JPEG, GIF and TGA: the checks of image_checks.cpp, then the codec module.
Result<Image> decode_checked(Bytes b, ImageFormat f);
Result<Image> decode_webp(Bytes b);
Result<Image> decode_tiff(Bytes b);
Result<Image> decode_exr(Bytes b);
// The library calls, in the codec module (image_libs.cpp): the decoder of a PNG, JPEG, GIF or TGA
// file whose checks passed (codecs/decoders.h says which library reads which format), the
// canvas size of a WebP header, and stb's PNG writer on 8-bit RGB rows.
Result<Image> decode_library(Bytes b, ImageFormat f);
// The codec module's fast decoder for the common PNG files (codecs/png_fast.h): what
// decode_library gives for the files it takes, nullopt for the files it leaves to it.
std::optional<Result<Image>> decode_png_fast(Bytes b);
Result<ImageInfo> webp_canvas(Bytes b);
Result<std::vector<uint8_t>> encode_png_library(const uint8_t* rgb, uint32_t width, uint32_t height);
// Whether the raw deflate stream made of `chunks` with their first `skip` bytes dropped is
// complete, valid and inflates to at most `limit` bytes; false when not known.
bool deflate_stream_fits(const std::vector<Bytes>& chunks, size_t skip, uint64_t limit);
Result<Image> decode_bmp(Bytes b);
Result<Image> decode_ico(Bytes b);
Result<Image> decode_pnm(Bytes b);
Result<Image> decode_dds(Bytes b);
Result<Image> decode_hdr(Bytes b);
Result<Image> decode_farbfeld(Bytes b);
Result<Image> decode_qoi(Bytes b);

// The ICO entry chosen for decoding: its payload inside the file.
struct IcoEntry {
  size_t offset = 0;
  size_t size = 0;
};
Result<IcoEntry> pick_ico_entry(Bytes b);
// Turns an ICO's DIB payload into a complete BMP file (height halved, file header added).
Result<std::string> ico_dib_to_bmp(Bytes dib);

// Rounds x * to_max / from_max to the nearest integer (from_max > 0, x <= from_max).
inline uint32_t rescale(uint32_t x, uint32_t from_max, uint32_t to_max) {
  return uint32_t((uint64_t(x) * to_max + from_max / 2) / from_max);
}

// Where a colour channel's mask lies in a packed pixel: its lowest set bit and the run of set
// bits from there (a mask of 0 has none). Each format widens the value its own way.
struct MaskField {
  uint32_t mask = 0;
  int shift = 0, bits = 0;
  explicit MaskField(uint32_t m) : mask(m) {
    if (!m) return;
    while (!((m >> shift) & 1)) ++shift;
    while (shift + bits < 32 && ((m >> (shift + bits)) & 1)) ++bits;
  }
  uint32_t value(uint32_t px) const { return (px & mask) >> shift; }
};

}  // namespace vesk::image::detail
