// The interface of the image codec module, libvesk_image_codecs.so (codecs.cpp beside this
// file); base/module_interface.h says how a module offers its table. The module holds the decoders that come from shared libraries (libjpeg-turbo, libspng,
// giflib, stb_image for TGA, libwebp, libtiff, OpenEXR: decoders.h says which file goes
// where), a fast decoder for the common PNG files, stb's PNG writer and a fast inflater
// (libdeflate); the program loads it when the first image needs one (src/image/image_libs.cpp),
// so runs that decode no image do not load those libraries at all.
//
// The module allocates nothing the caller must free: pixels go into storage the caller's sink
// hands out, and failures are reported as text through the sink. The sink's functions do not
// throw (a library may call them through frames that cannot unwind).
#pragma once

#include <stddef.h>
#include <stdint.h>

// The interface version of the table below.
inline constexpr uint32_t kImageCodecsInterface = 1;

extern "C" {

// The codecs VeskImageCodecs::decode reads.
enum VeskCodec {
  // 0 was stb_image's BMP reader: the program reads BMP itself.
  VESK_CODEC_PNG = 1,      // libspng: 16-bit samples when the file has them
  VESK_CODEC_WEBP = 2,     // first frame of an animation
  VESK_CODEC_TIFF = 3,     // first directory
  VESK_CODEC_EXR = 4,      // RGBA interface, linear floats
  // PNG through the fast decoder for the common files (png_fast.h), which gives what
  // VESK_CODEC_PNG gives for the files it takes and leaves the others (see below).
  VESK_CODEC_PNG_FAST = 5,
  VESK_CODEC_JPEG = 6,     // libjpeg-turbo, 8-bit samples
  VESK_CODEC_GIF = 7,      // giflib: the first frame, 8-bit samples
  VESK_CODEC_STB_TGA = 8,  // stb_image, 8-bit samples; refuses what stb_image could take for
                           // another format
};

// Sample types, in the order of vesk::SampleType.
enum VeskSampleType { VESK_SAMPLES_U8 = 0, VESK_SAMPLES_U16 = 1, VESK_SAMPLES_F32 = 2 };

struct VeskImageSink {
  void* context;
  // Whether an image of width × height may be decoded; 0 refuses it (the sink keeps the reason).
  int (*accept)(void* context, uint64_t width, uint64_t height);
  // Storage for width × height × 3 samples of `type`, rows top to bottom, or null.
  void* (*samples)(void* context, uint32_t width, uint32_t height, int type);
  // Hands over width × height × 3 finished samples of `type` (copied: they stay the module's).
  // Returns 0 when they cannot be kept.
  int (*take)(void* context, uint32_t width, uint32_t height, int type, const void* samples);
  // Why decoding failed.
  void (*fail)(void* context, const char* message);
  // Storage for width × height × 3 8-bit samples, rows top to bottom, followed by `room` bytes the
  // decoder may use as scratch space until it returns (they are not part of the image), or null.
  void* (*samples_with_room)(void* context, uint32_t width, uint32_t height, size_t room);
};

struct VeskImageCodecs {
  uint32_t size;  // sizeof(VeskImageCodecs)

  // Decodes data[0, size) with `codec` into the sink. Returns 0 when the samples were written, 1
  // when decoding failed (the sink has been told why), and for VESK_CODEC_PNG_FAST 2 when the
  // file is left to VESK_CODEC_PNG (whatever the sink was given or told is then to be dropped).
  int (*decode)(int codec, const uint8_t* data, size_t size, const VeskImageSink* sink);

  // The canvas size a WebP header declares. Returns 0 when the header is readable.
  int (*webp_size)(const uint8_t* data, size_t size, int* width, int* height);

  // Encodes 8-bit RGB rows as a PNG file, handed to `write` in pieces. Returns 0 on failure.
  int (*encode_png)(const uint8_t* rgb, int width, int height,
                    void (*write)(void* context, void* data, int size), void* context);

  // Whether the raw deflate stream in data[0, size) is complete and valid and inflates to at most
  // `limit` bytes: 1 when it certainly is, 0 when that is not known (broken, too long, no memory).
  int (*deflate_fits)(const uint8_t* data, size_t size, uint64_t limit);
};

}  // extern "C"
