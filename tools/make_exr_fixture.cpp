// Writes tests/data/images/exr_bands.exr (run by hand; the file is committed): a 1500 x 1000
// OpenEXR picture, ZIP-compressed, whose data window starts at (-2, 5); pixel (x, y) of the
// window is (y / 1024, 0.25, (x % 8) / 8) with alpha 1. Large enough to be read in several
// bands of rows.
//   g++ -std=c++17 -I/usr/include/OpenEXR -I/usr/include/Imath tools/make_exr_fixture.cpp \
//       $(pkg-config --libs OpenEXR) -o /tmp/make_exr_fixture && /tmp/make_exr_fixture tests/data/images/exr_bands.exr
#include <ImfRgbaFile.h>
#include <ImfHeader.h>
#include <cstddef>
#include <vector>

int main(int, char** argv) {
  const int w = 1500, h = 1000, x0 = -2, y0 = 5;
  Imath::Box2i dw(Imath::V2i(x0, y0), Imath::V2i(x0 + w - 1, y0 + h - 1));
  Imf::Header header(dw, dw);
  header.compression() = Imf::ZIP_COMPRESSION;
  Imf::RgbaOutputFile file(argv[1], header, Imf::WRITE_RGBA);
  std::vector<Imf::Rgba> px(size_t(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      px[size_t(y) * w + x] = Imf::Rgba(half(float(y) / 1024), half(0.25f), half(float(x % 8) / 8), half(1.0f));
  // The library adds the data window's coordinates to the base.
  file.setFrameBuffer(px.data() - x0 - ptrdiff_t(y0) * w, 1, w);
  file.writePixels(h);
}
