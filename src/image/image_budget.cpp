// The memory a file may make the decoders take (image.h, kDecodeFreePixels).
//
// Every format read here can describe a flat picture in far fewer bytes than its pixels take:
// a Huffman-coded JPEG block costs a bit or two, an arithmetic-coded one next to nothing, an LZW
// code or a deflate byte stands for thousands of pixels, a WebP lossless pixel whose prefix codes
// hold one symbol each costs no bit at all; real encoders write window screenshots and pages that
// small too. So a picture up to the free size always decodes, and only larger ones are weighed
// against their file's size. The estimate below counts what the decoder of each format
// allocates for a picture of the declared size, per pixel, plus JPEG's coefficient buffers; the
// peak memory of real pictures in every format (bench/real_pictures.py, bench/decode_rss.sh)
// was checked against it.
#include <algorithm>
#include <cstring>
#include <string>

#include "image/image_internal.h"

namespace vesk::image::detail {

namespace {

// Bytes per pixel of the image and of the decoder's whole-image buffers, by format.
uint64_t bytes_per_pixel(ImageFormat f, Bytes b) {
  switch (f) {
    case ImageFormat::Png:
      // 16-bit samples stay 16-bit; the fast decoder inflates 8-bit rows (up to four samples a
      // pixel) into the room behind the RGB samples.
      return b.size() > 24 && b[24] == 16 ? 6 : 4;
    case ImageFormat::Jpeg:
    case ImageFormat::Gif:
    case ImageFormat::Dds:
    case ImageFormat::Qoi:
      return 3;
    case ImageFormat::WebP: {
      // The RGB samples; the lossless decoder's ARGB picture, or the lossy one's alpha plane
      // (and its lossless coding's indices); an animation (flagged in the extended header)
      // adds the decoder's two RGBA canvases.
      if (b.size() > 20 && std::memcmp(b.data() + 12, "VP8X", 4) == 0 && (b[20] & 2)) return 3 + 8 + 4;
      bool lossless = false, alpha = false;
      for (size_t p = 12; p + 8 <= b.size();) {
        lossless |= std::memcmp(b.data() + p, "VP8L", 4) == 0;
        alpha |= std::memcmp(b.data() + p, "ALPH", 4) == 0;
        uint64_t size = le32(b, p + 4);
        if (size > b.size() - p - 8) break;
        p += 8 + size_t(size) + (size & 1);
      }
      return lossless ? 3 + 4 : alpha ? 3 + 2 : 3;
    }
    case ImageFormat::Tiff: {
      // The samples (or libtiff's RGBA raster and the 8-bit samples), and a tile (or the RGBA
      // reader's strip), which may hold the whole picture.
      auto h = tiff_header(b);
      uint64_t depth = h ? std::clamp<uint64_t>((h->bits_per_sample + 7) / 8, 1, 4) : 4;
      uint64_t stored = h ? std::clamp<uint64_t>(h->samples_per_pixel, 1, 8) * depth : 32;
      return std::max<uint64_t>(3 * depth, 4 + 3) + stored;
    }
    case ImageFormat::Bmp:
      return 3 + 1;  // run-length data is unpacked to indices first
    case ImageFormat::Ico:
      return 3;  // the entry's payload is checked on its own when decoded
    case ImageFormat::Pnm:
      return 3 * 2 + 4 * 4;  // up to 16-bit samples; ASCII values are parsed first (32 bits each)
    case ImageFormat::Tga:
      return 4 + 3 + 3;  // stb's samples as stored, converted to RGB, then copied
    case ImageFormat::Hdr:
      return 3 * 4;
    case ImageFormat::OpenExr:
      return 3 * 4;  // float RGB (the library's half-float RGBA is read a band at a time)
    case ImageFormat::Farbfeld:
      return 3 * 2;
  }
  return 4 * 4;
}

}  // namespace

uint64_t decode_memory(ImageFormat f, Bytes b, uint64_t width, uint64_t height) {
  uint64_t memory = width * height * bytes_per_pixel(f, b);
  if (f == ImageFormat::Jpeg) memory += jpeg_coefficient_bytes(b);
  return memory;
}

Status check_decode_memory(ImageFormat f, Bytes b, uint64_t width, uint64_t height,
                           uint64_t file_size) {
  if (width * height <= kDecodeFreePixels) return {};
  if (decode_memory(f, b, width, height) > file_size * kDecodeMemoryPerFileByte)
    return Err("image data too short for its size");
  return {};
}

}  // namespace vesk::image::detail
