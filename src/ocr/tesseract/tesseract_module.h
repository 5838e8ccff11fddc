// The interface of the second OCR engine's module, libvesk_tesseract.so (tesseract_module.cpp
// beside this file), which the program loads with the first Tesseract engine
// (src/ocr/second_ocr.cpp). See base/module_interface.h for how a module offers its table.
#pragma once

#include <stddef.h>
#include <stdint.h>

// The interface version of the table below.
inline constexpr uint32_t kTesseractModuleInterface = 2;

extern "C" {

// What VeskTesseractModule::read returns.
enum VeskTesseractResult {
  VESK_TESSERACT_DONE = 0,
  VESK_TESSERACT_REFUSED = 1,  // the input is refused (message in `error`)
  VESK_TESSERACT_FAILED = 2,   // recognition failed (message in `error`)
  VESK_TESSERACT_DEADLINE = 3, // the time ran out
  VESK_TESSERACT_NOT_STARTED = 4,  // the reader did not start (message in `error`)
};

struct VeskTesseractModule {
  uint32_t size;  // sizeof(VeskTesseractModule)

  // Makes an engine for Tesseract on the "eng" model in `datapath` (a folder holding
  // eng.traineddata), with automatic page segmentation and no orientation detection, read in a
  // reader process of its own (the program vesk_tesseract_reader beside the module) that starts
  // at the engine's first read or `start`, whichever comes first. Returns the engine, or null
  // with a message in `error`.
  void* (*open)(const char* datapath, char* error, size_t error_size);

  // Ends an engine `open` returned, and its reader process.
  void (*close)(void* engine);

  // Starts the engine's reader now, unless one runs, and waits for Tesseract to be up in it.
  // Returns VESK_TESSERACT_DONE, or VESK_TESSERACT_NOT_STARTED with a message in `error`.
  int (*start)(void* engine, char* error, size_t error_size);

  // Reads one image of width × height interleaved 8-bit RGB pixels, rows top to bottom. Hands
  // each text line, as Tesseract renders it, to `line` in Tesseract's reading order; stores the
  // number of word boxes and the sum of their areas. An image whose black-and-white rendering
  // holds more than `max_components` connected components is refused before layout analysis.
  // The read runs in the engine's reader process, which is killed at `deadline_ms` milliseconds
  // whatever step it is in (the next read starts a fresh one, within its own time); `line` may
  // have been called before a read that then stops. A read with no reader running starts one
  // within its own time (VESK_TESSERACT_NOT_STARTED when it cannot). Returns a
  // VeskTesseractResult. One engine reads one image at a time.
  int (*read)(void* engine, const unsigned char* rgb, int width, int height,
              void (*line)(void* context, const char* utf8, size_t length), void* context,
              uint64_t* word_boxes, float* box_area, int64_t deadline_ms,
              uint64_t max_components, char* error, size_t error_size);
};

}  // extern "C"
