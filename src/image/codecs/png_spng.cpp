// PNG on libspng (decoders.h), for the files the fast decoder (png_fast.h) leaves: 16-bit images
// keep their depth, every other image becomes 8-bit RGB (samples below 8 bits scaled by bit
// replication, palettes looked up, alpha dropped, no gamma applied).
//
// Read as leniently as the common readers: chunk checksums and the image data's Adler-32 are not
// checked, a broken ancillary chunk is skipped, an index past the palette is black. The image
// data must be complete and the file must reach its IEND chunk. Rows are decoded one at a time
// (interlaced images pass by pass), so no copy of the whole image is made.
#include <spng.h>

#include <cstring>
#include <memory>
#include <vector>

#include "decoders.h"

namespace vesk::codecs {

namespace {

// Text and other chunks libspng keeps while reading: bounded so metadata cannot take the memory.
constexpr size_t kMaxChunkBytes = size_t(1) << 24;    // one chunk, inflated
constexpr size_t kMaxChunkCache = size_t(1) << 26;    // all kept chunks together
constexpr int kMaxKeptChunks = 1 << 16;

struct ContextFree {
  void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};

int spng_fail(const VeskImageSink& sink, int error) { return fail(sink, spng_strerror(error)); }

uint32_t be32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// Palette images of 1, 2 or 4 bits whose palette holds more entries than their indices can
// reach are common (encoders write 16 or 256 entries whatever the depth). libspng refuses them;
// the reachable entries give the picture. Returns the file with the palette cut to those
// entries, or nothing when the file has no such palette.
std::vector<uint8_t> with_reachable_palette(const uint8_t* data, size_t size) {
  if (size < 33 || std::memcmp(data + 12, "IHDR", 4) != 0 || data[25] != 3 || data[24] >= 8) return {};
  const uint32_t reachable = 3u << data[24];  // bytes of 2^depth entries
  for (size_t p = 8; size - p >= 12;) {
    const uint32_t len = be32(data + p);
    if (len > size - p - 12) return {};
    const uint8_t* type = data + p + 4;
    if (std::memcmp(type, "IDAT", 4) == 0) return {};
    if (std::memcmp(type, "PLTE", 4) == 0) {
      if (len <= reachable || len % 3 != 0) return {};
      std::vector<uint8_t> out(data, data + p);
      const uint8_t head[8] = {0, 0, 0, uint8_t(reachable), 'P', 'L', 'T', 'E'};
      out.insert(out.end(), head, head + 8);
      out.insert(out.end(), data + p + 8, data + p + 8 + reachable);
      out.insert(out.end(), 4, 0);  // checksum (not checked)
      out.insert(out.end(), data + p + 12 + len, data + size);
      return out;
    }
    p += 12 + size_t(len);
  }
  return {};
}

}  // namespace

int decode_png(const uint8_t* data, size_t size, const VeskImageSink& sink) {
  const std::vector<uint8_t> trimmed = with_reachable_palette(data, size);
  if (!trimmed.empty()) {
    data = trimmed.data();
    size = trimmed.size();
  }
  std::unique_ptr<spng_ctx, ContextFree> ctx(spng_ctx_new(0));
  if (!ctx) return fail(sink, "out of memory");
  spng_ctx* c = ctx.get();
  spng_set_crc_action(c, SPNG_CRC_USE, SPNG_CRC_USE);  // also leaves the Adler-32 unchecked
  spng_set_chunk_limits(c, kMaxChunkBytes, kMaxChunkCache);
  spng_set_option(c, SPNG_CHUNK_COUNT_LIMIT, kMaxKeptChunks);
  if (int e = spng_set_png_buffer(c, data, size)) return spng_fail(sink, e);
  spng_ihdr ihdr;
  if (int e = spng_get_ihdr(c, &ihdr)) return spng_fail(sink, e);
  if (!sink.accept(sink.context, ihdr.width, ihdr.height)) return 1;
  const bool deep = ihdr.bit_depth == 16;
  const int fmt = deep ? SPNG_FMT_RGBA16 : SPNG_FMT_RGB8;
  if (int e = spng_decode_image(c, nullptr, 0, fmt, SPNG_DECODE_PROGRESSIVE)) return spng_fail(sink, e);

  const size_t w = ihdr.width;
  void* out = storage(sink, ihdr.width, ihdr.height, deep ? VESK_SAMPLES_U16 : VESK_SAMPLES_U8);
  if (!out) return fail(sink, "out of memory");
  // 16-bit rows arrive as RGBA and are copied without their alpha: an interlaced pass brings
  // only the pixels at its own columns (the last pass, and every row of a plain image, all).
  static const uint32_t kPassStart[7] = {0, 4, 0, 2, 0, 1, 0}, kPassStep[7] = {8, 8, 4, 4, 2, 2, 1};
  std::vector<uint16_t> rgba(deep ? w * 4 : 0);
  int e = 0;
  for (;;) {
    spng_row_info row;
    if ((e = spng_get_row_info(c, &row))) break;
    if (!deep) {
      e = spng_decode_row(c, static_cast<uint8_t*>(out) + row.row_num * w * 3, w * 3);
      if (e) break;
      continue;
    }
    e = spng_decode_row(c, rgba.data(), w * 8);
    if (e && e != SPNG_EOI) break;
    const bool whole = ihdr.interlace_method == 0 || row.pass == 6;
    const uint32_t start = whole ? 0 : kPassStart[row.pass], step = whole ? 1 : kPassStep[row.pass];
    uint16_t* dst = static_cast<uint16_t*>(out) + row.row_num * w * 3;
    for (size_t x = start; x < w; x += step) std::memcpy(dst + 3 * x, &rgba[4 * x], 3 * sizeof(uint16_t));
    if (e) break;
  }
  if (e != SPNG_EOI) return spng_fail(sink, e);
  // The chunks after the image data, up to IEND.
  if ((e = spng_decode_chunks(c))) return spng_fail(sink, e);
  return 0;
}

}  // namespace vesk::codecs
