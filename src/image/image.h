// Image decoding and the few pixel operations the image stages need.
//
// Decoding turns a file held in memory into an `Image`: red, green and blue samples, row by row,
// at the depth the file stores them (8 or 16 bits per sample, or 32-bit float for the
// high-dynamic-range formats). Grey images are expanded to three equal channels and an alpha
// channel is dropped, never blended: a transparent pixel keeps its stored colour (a colour stored
// premultiplied, as TIFF's associated alpha, is divided by its alpha first; 0 gives black). Both
// steps commute with resizing and cropping, so working on the colour channels alone gives the same
// result as carrying the original channel layout along. A GIF stores no colour for its
// transparent pixels (only the transparent index): they are black. Rows come as stored: no
// orientation tag (EXIF or TIFF) is applied. A TIFF gives the same pixels whatever its layout
// (strips, tiles, separate planes); a GIF whose first frame reaches past its screen is as large
// as the screen grown to hold the frame.
//
// Supported formats, guessed from the leading bytes: PNG, JPEG, GIF (first frame), WebP, TIFF, BMP,
// ICO (the largest entry), PNM (P1 to P7), TGA (no signature: tried last), DDS (uncompressed and
// BC1 to BC3), Radiance HDR, OpenEXR, farbfeld and QOI.
//
// Untrusted input: a header declaring more than kMaxImagePixels pixels is refused before any pixel
// memory is allocated; so are files that would make a decoder inflate or walk far more data than
// their size needs (the limits below), and files whose data cannot describe the pixels they
// declare (a JPEG with less Huffman-coded data than one code per block, a GIF frame shorter than
// LZW can code it, a GIF screen far larger than its frames, a picture past kDecodeFreePixels
// whose pixels would take more memory than its size allows: below); truncated or inconsistent files
// (a JPEG whose scan meets a marker before its end included) are errors, never partial images;
// nothing is ever printed by the decoders. (When the module holding the library decoders
// cannot be loaded, the formats it reads fail and the run's one warning says why: base/module.h.)
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace vesk {

enum class ImageFormat : uint8_t {
  Png, Jpeg, Gif, WebP, Tiff, Bmp, Ico, Pnm, Tga, Dds, Hdr, OpenExr, Farbfeld, Qoi,
};

// Lowercase short name: "png", "jpeg", ..., "openexr", "farbfeld", "qoi".
std::string_view image_format_name(ImageFormat f);

// The format a file name's extension names, in any letter case, or nothing: `extension` as
// std::filesystem::path::extension gives it (".png", ".JPG"; "" for none).
std::optional<ImageFormat> image_format_of_extension(std::string_view extension);

// The format whose signature starts `bytes`, or nothing. TGA has no signature and is never
// reported here (decode_image still tries it last).
std::optional<ImageFormat> guess_image_format(std::span<const uint8_t> bytes);

// Images whose header declares more pixels than this are treated as undecodable.
inline constexpr uint64_t kMaxImagePixels = 200'000'000;

// Limits on the work one file may ask of the decoders within the pixel cap; a file beyond them
// is undecodable.
// A PNG's image data may inflate to this many bytes past what its declared size needs.
inline constexpr uint64_t kPngExtraDataBytes = uint64_t(1) << 20;
// A JPEG may hold this many scans, and its scans together may visit this many 8 × 8 blocks
// (each block of each component a scan names counts once per scan): sixteen one-component
// scans over an image at the pixel cap.
inline constexpr uint64_t kMaxJpegScans = 256;
inline constexpr uint64_t kMaxJpegScanBlocks = 16 * (kMaxImagePixels / 64);

// Memory: a picture of up to kDecodeFreePixels pixels (8192 × 8192: 8K screens, 50-megapixel
// photos) decodes whatever the size of its file, in every format; its decoder may then take up
// to about 12 bytes a pixel (floating-point TIFF and OpenEXR; 8-bit pictures 3 to 11, the most
// for a progressive CMYK JPEG, whose coefficients are held whole). A larger picture may make its
// decoder take at most kDecodeMemoryPerFileByte bytes per byte of the file for its pixels (the
// image and the decoder's whole-image buffers, as the header declares them); a file asking for
// more is undecodable. So only pictures past 64 megapixels in small files are refused: blank or
// nearly blank pages and screens (a page of text passes).
inline constexpr uint64_t kDecodeFreePixels = uint64_t(1) << 26;
inline constexpr uint64_t kDecodeMemoryPerFileByte = 4096;

// What the header says, read without decoding any pixel data.
struct ImageInfo {
  ImageFormat format = ImageFormat::Png;
  uint32_t width = 0;
  uint32_t height = 0;
};

// Reads the format and declared dimensions. Fails on an unknown or malformed header; it does not
// apply the pixel cap (decode_image does).
Result<ImageInfo> probe_image(std::span<const uint8_t> bytes);

// The depth of an image's samples. F32 holds linear values, nominally in [0, 1].
enum class SampleType : uint8_t { U8, U16, F32 };

// An RGB image: width × height pixels of three interleaved samples, rows top to bottom.
// Exactly one of the three sample vectors is in use, the one `sample_type` names.
class Image {
 public:
  Image() = default;
  // A black image of the given size and depth.
  Image(uint32_t width, uint32_t height, SampleType type = SampleType::U8);
  // An image over existing samples (width × height × 3 of them, else the image is empty).
  Image(uint32_t width, uint32_t height, std::vector<uint8_t> samples);
  Image(uint32_t width, uint32_t height, std::vector<uint16_t> samples);
  Image(uint32_t width, uint32_t height, std::vector<float> samples);

  uint32_t width() const { return width_; }
  uint32_t height() const { return height_; }
  SampleType sample_type() const { return type_; }
  bool empty() const { return width_ == 0 || height_ == 0; }
  size_t sample_count() const { return size_t(width_) * height_ * 3; }

  // The samples of the depth in use (the others are empty).
  std::vector<uint8_t>& u8() { return u8_; }
  const std::vector<uint8_t>& u8() const { return u8_; }
  std::vector<uint16_t>& u16() { return u16_; }
  const std::vector<uint16_t>& u16() const { return u16_; }
  std::vector<float>& f32() { return f32_; }
  const std::vector<float>& f32() const { return f32_; }

  bool operator==(const Image&) const = default;

 private:
  uint32_t width_ = 0;
  uint32_t height_ = 0;
  SampleType type_ = SampleType::U8;
  std::vector<uint8_t> u8_;
  std::vector<uint16_t> u16_;
  std::vector<float> f32_;
};

// Decodes a whole image file held in memory, the format guessed from its bytes.
Result<Image> decode_image(std::span<const uint8_t> bytes);

// The module of the decoders that come from shared libraries, and the PNG writer.
inline constexpr std::string_view kImageCodecsModule = "libvesk_image_codecs.so";
// Loads that module if no call has yet; the error "cannot load libvesk_image_codecs.so: {why}"
// when it cannot be used. Prints nothing.
Status image_codecs_status();

// Resampling filters (separable, applied vertically then horizontally).
enum class ResizeFilter : uint8_t {
  Triangle,    // linear, support 1
  CatmullRom,  // cubic with B = 0, C = 0.5, support 2
};

// Resizes to exactly width × height, ignoring the aspect ratio, in the image's own sample type.
// Downscaling widens the kernel by the scale factor. Results are clamped to the sample range
// ([0, 1] for floats) and rounded half away from zero for integer samples. The same size gives a
// copy; an empty source gives a black image of the target size.
Image resize(const Image& img, uint32_t width, uint32_t height, ResizeFilter filter);

// The window of `resize(img, width, height, filter)` at (x, y) of window_width × window_height
// pixels (clipped to width × height), equal to cropping the whole resize, but computed from only
// the source rows and columns the window needs: memory and time follow the window, not the
// resized size (an image 1 × 100,000 pixels resized to 256 × 25,600,000 costs no more than its
// 256 × 256 window).
Image resize_window(const Image& img, uint32_t width, uint32_t height, uint32_t x, uint32_t y,
                    uint32_t window_width, uint32_t window_height, ResizeFilter filter);

// The part of the image inside the rectangle, the rectangle first clipped to the image.
Image crop(const Image& img, uint32_t x, uint32_t y, uint32_t width, uint32_t height);

// The image with 8-bit samples: 16-bit samples as round(v × 255 / 65535), floats clamped to
// [0, 1], scaled by 255 and rounded (NaN gives 0). An 8-bit image is returned unchanged.
Image to_rgb8(const Image& img);

// The image as a PNG file (8-bit RGB; deeper images are converted with to_rgb8 first).
Result<std::vector<uint8_t>> encode_png(const Image& img);

}  // namespace vesk
