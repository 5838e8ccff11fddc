// JPEG on libjpeg-turbo (decoders.h): 8-bit RGB through the library's accurate integer IDCT and
// its smooth chroma upsampling. Grey images come out as three equal channels; CMYK and YCCK
// images (Adobe's inverted ink values) as red = C × K / 255 and so on, rounded.
//
// The library reports a fatal error by calling error_exit, which must not return: it jumps back
// (longjmp) into run_jpeg, a C-style function that holds no object with a destructor, so the jump
// skips nothing. Warnings (corrupt entropy data, stray bytes before a marker and the like) are
// counted and otherwise ignored, except the two that say the data ended early, which make the
// file truncated: running out of bytes, and a marker (such as the end of the image) met while a
// scan still needed data. The library would fill the rest of the image with grey. A progressive
// file is also truncated when its scans stop before every coefficient is complete (cut between
// two scans). Arithmetic-coded data that ends early cannot be told apart: the coder drops its
// trailing zero bytes and the decoder supplies zeros after a marker, so a cut scan is a whole
// scan of another picture.
#include <jerror.h>
#include <csetjmp>
#include <cstdio>
// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

#include <climits>

#include "decoders.h"

namespace vesk::codecs {

namespace {

struct JpegJob {
  jpeg_error_mgr err;  // first: the library's error callbacks get this pointer back as cinfo->err
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
  bool ran_out = false;  // the data ended before the end of the image
  jpeg_decompress_struct cinfo{};
  const uint8_t* data = nullptr;
  size_t size = 0;
  const VeskImageSink* sink = nullptr;
};

JpegJob& job_of(j_common_ptr cinfo) { return *reinterpret_cast<JpegJob*>(cinfo->err); }

[[noreturn]] void on_error_exit(j_common_ptr cinfo) {
  JpegJob& job = job_of(cinfo);
  (*cinfo->err->format_message)(cinfo, job.message);
  std::longjmp(job.jump, 1);
}

void on_emit_message(j_common_ptr cinfo, int level) {
  if (level >= 0) return;  // trace messages
  ++cinfo->err->num_warnings;
  const int code = cinfo->err->msg_code;
  if (code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER) job_of(cinfo).ran_out = true;
}

void on_output_message(j_common_ptr) {}

// red = C × K / 255, rounded, for Adobe's inverted ink values.
inline uint8_t ink(unsigned c, unsigned k) {
  unsigned t = c * k + 128;
  return uint8_t((t + (t >> 8)) >> 8);
}

// Whether a progressive file's scans brought every coefficient of every component down to its
// last bit. A file cut between two scans and closed with an end marker leaves some coefficients
// short (or never coded), with no warning from the library.
bool all_scans_read(const jpeg_decompress_struct* cinfo) {
  if (!cinfo->coef_bits) return false;
  for (int c = 0; c < cinfo->num_components; ++c)
    for (int k = 0; k < DCTSIZE2; ++k)
      if (cinfo->coef_bits[c][k] != 0) return false;
  return true;
}

// Everything between jpeg_create_decompress and jpeg_destroy_decompress. A fatal error of the
// library jumps back to the setjmp below; this function keeps nothing the jump could skip.
int run_jpeg(JpegJob* job) {
  const VeskImageSink& sink = *job->sink;
  jpeg_decompress_struct* cinfo = &job->cinfo;
  if (setjmp(job->jump)) {
    jpeg_destroy_decompress(cinfo);
    return fail(sink, job->message);
  }
  jpeg_create_decompress(cinfo);
  jpeg_mem_src(cinfo, job->data, static_cast<unsigned long>(job->size));
  jpeg_read_header(cinfo, TRUE);
  if (!sink.accept(sink.context, cinfo->image_width, cinfo->image_height)) {
    jpeg_destroy_decompress(cinfo);
    return 1;
  }
  bool cmyk = false;
  switch (cinfo->jpeg_color_space) {
    case JCS_GRAYSCALE:
    case JCS_YCbCr:
    case JCS_RGB: cinfo->out_color_space = JCS_RGB; break;
    case JCS_CMYK:
    case JCS_YCCK:
      cinfo->out_color_space = JCS_CMYK;
      cmyk = true;
      break;
    default:
      jpeg_destroy_decompress(cinfo);
      return fail(sink, "unsupported colour space");
  }
  jpeg_start_decompress(cinfo);  // reads every scan of a progressive file
  if (job->ran_out || (cinfo->progressive_mode && !all_scans_read(cinfo))) {
    jpeg_destroy_decompress(cinfo);
    return fail(sink, "truncated image data");
  }
  const uint32_t w = cinfo->output_width, h = cinfo->output_height;
  auto* out = static_cast<uint8_t*>(storage(sink, w, h, VESK_SAMPLES_U8));
  if (!out) {
    jpeg_destroy_decompress(cinfo);
    return fail(sink, "out of memory");
  }
  JSAMPARRAY ink_row = nullptr;
  if (cmyk) ink_row = (*cinfo->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE, w * 4, 1);
  while (cinfo->output_scanline < h && !job->ran_out) {
    uint8_t* row = out + size_t(cinfo->output_scanline) * w * 3;
    if (!cmyk) {
      JSAMPROW rows[1] = {row};
      jpeg_read_scanlines(cinfo, rows, 1);
      continue;
    }
    jpeg_read_scanlines(cinfo, ink_row, 1);
    const uint8_t* in = ink_row[0];
    for (uint32_t x = 0; x < w; ++x) {
      unsigned k = in[4 * x + 3];
      row[3 * x] = ink(in[4 * x], k);
      row[3 * x + 1] = ink(in[4 * x + 1], k);
      row[3 * x + 2] = ink(in[4 * x + 2], k);
    }
  }
  // The rest of the file (up to the end marker) is not needed: no finish, which could only warn.
  jpeg_destroy_decompress(cinfo);
  return job->ran_out ? fail(sink, "truncated image data") : 0;
}

}  // namespace

int decode_jpeg(const uint8_t* data, size_t size, const VeskImageSink& sink) {
  if (size > ULONG_MAX) return fail(sink, "file too large");
  JpegJob job;
  job.cinfo.err = jpeg_std_error(&job.err);
  job.err.error_exit = on_error_exit;
  job.err.emit_message = on_emit_message;
  job.err.output_message = on_output_message;
  job.message[0] = '\0';
  job.data = data;
  job.size = size;
  job.sink = &sink;
  return run_jpeg(&job);
}

}  // namespace vesk::codecs
