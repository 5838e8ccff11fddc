// GIF on giflib (decoders.h): the first frame on the logical screen, as 8-bit RGB.
//
// The screen starts black. The frame's pixels are drawn in its rectangle, except those of the
// transparent index (set by a graphic control extension before the frame) and those whose index
// lies past the colour table, which stay black. When the screen names a background index other
// than 0, the screen outside the frame takes that colour of the global table. A frame reaching
// past the screen grows the screen to hold it (as the common readers do; the program's header
// reader reports the grown size, so the pixel and memory bounds apply to it). A frame without a
// colour table and image data that ends before the frame is full are errors. Only the records up to the first frame's data are read, through giflib's
// low-level calls, so later frames cost nothing.
#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "decoders.h"

namespace vesk::codecs {

namespace {

struct Input {
  const uint8_t* data;
  size_t size;
  size_t pos;
};

int read_input(GifFileType* gif, GifByteType* buf, int n) {
  auto* in = static_cast<Input*>(gif->UserData);
  if (n <= 0) return 0;
  size_t k = std::min(size_t(n), in->size - in->pos);
  std::memcpy(buf, in->data + in->pos, k);
  in->pos += k;
  return int(k);
}

struct GifClose {
  void operator()(GifFileType* gif) const {
    int error = 0;
    DGifCloseFile(gif, &error);
  }
};

int gif_fail(const VeskImageSink& sink, int error) {
  const char* text = GifErrorString(error);
  return fail(sink, text ? text : "decode failed");
}

}  // namespace

int decode_gif(const uint8_t* data, size_t size, const VeskImageSink& sink) {
  Input in{data, size, 0};
  int error = 0;
  std::unique_ptr<GifFileType, GifClose> file(DGifOpen(&in, read_input, &error));
  if (!file) return gif_fail(sink, error);
  GifFileType* gif = file.get();

  int transparent = -1;
  for (;;) {
    GifRecordType record;
    if (DGifGetRecordType(gif, &record) == GIF_ERROR) return gif_fail(sink, gif->Error);
    if (record == TERMINATE_RECORD_TYPE) return fail(sink, "no image in file");
    if (record == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* block = nullptr;
      if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) return gif_fail(sink, gif->Error);
      // A graphic control extension of the usual length: the transparent index, if flagged.
      if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] == 4)
        transparent = (block[1] & 1) ? block[4] : -1;
      while (block)
        if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) return gif_fail(sink, gif->Error);
      continue;
    }
    if (record != IMAGE_DESC_RECORD_TYPE) continue;  // giflib skips what it does not know
    if (DGifGetImageDesc(gif) == GIF_ERROR) return gif_fail(sink, gif->Error);
    const GifImageDesc& frame = gif->Image;
    if (frame.Left < 0 || frame.Top < 0 || frame.Width < 0 || frame.Height < 0)
      return fail(sink, "bad frame");
    const uint32_t sw = uint32_t(std::max({gif->SWidth, frame.Left + frame.Width, 0}));
    const uint32_t sh = uint32_t(std::max({gif->SHeight, frame.Top + frame.Height, 0}));
    if (!sink.accept(sink.context, sw, sh)) return 1;
    const ColorMapObject* colours = frame.ColorMap ? frame.ColorMap : gif->SColorMap;
    if (!colours) return fail(sink, "no colour table");

    auto* out = static_cast<uint8_t*>(storage(sink, sw, sh, VESK_SAMPLES_U8));
    if (!out) return fail(sink, "out of memory");
    const ColorMapObject* global = gif->SColorMap;
    const int bg = gif->SBackGroundColor;
    if (bg > 0 && global && bg < global->ColorCount) {
      const GifColorType& c = global->Colors[bg];
      const size_t fw = size_t(frame.Width), fl = size_t(frame.Left);
      for (size_t y = 0; y < sh; ++y) {
        const bool in_rows = y >= size_t(frame.Top) && y < size_t(frame.Top) + size_t(frame.Height);
        for (size_t x = 0; x < sw; ++x) {
          if (in_rows && x >= fl && x < fl + fw) continue;
          uint8_t* p = out + (y * sw + x) * 3;
          p[0] = c.Red, p[1] = c.Green, p[2] = c.Blue;
        }
      }
    }
    if (frame.Width == 0 || frame.Height == 0) return 0;

    // Rows in the order the file stores them: four passes when interlaced.
    std::vector<GifPixelType> line(size_t(frame.Width));
    static const int kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
    const int passes = frame.Interlace ? 4 : 1;
    for (int pass = 0; pass < passes; ++pass) {
      const int start = frame.Interlace ? kStart[pass] : 0, step = frame.Interlace ? kStep[pass] : 1;
      for (int y = start; y < frame.Height; y += step) {
        if (DGifGetLine(gif, line.data(), frame.Width) == GIF_ERROR) return gif_fail(sink, gif->Error);
        uint8_t* row = out + (size_t(frame.Top + y) * sw + size_t(frame.Left)) * 3;
        for (int x = 0; x < frame.Width; ++x) {
          const int index = line[size_t(x)];
          if (index == transparent || index >= colours->ColorCount) continue;
          const GifColorType& c = colours->Colors[index];
          row[3 * x] = c.Red, row[3 * x + 1] = c.Green, row[3 * x + 2] = c.Blue;
        }
      }
    }
    return 0;
  }
}

}  // namespace vesk::codecs
