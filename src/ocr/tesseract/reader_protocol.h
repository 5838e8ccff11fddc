// What the Tesseract module (tesseract_module.cpp) and its reader program (reader_main.cpp, the
// executable vesk_tesseract_reader built beside the module) say to each other.
//
// The module starts the reader as
//
//     vesk_tesseract_reader DATAPATH PARENT
//
// DATAPATH being the folder that holds eng.traineddata and PARENT the process id of the program
// that starts it, with a connected stream socket as its standard input and output (a
// ChildProcess, base/child_process.h), under a cap on its memory (kMemoryLimit). The reader
// opens Tesseract, answers with an end frame (result VESK_TESSERACT_DONE, or
// VESK_TESSERACT_FAILED and why), then reads one image request after another from its standard
// input and answers each with its line frames and an end frame, until its input ends.
//
// An image request: a kind byte (kImageRequest), width and height (int32), the most connected
// components (uint64), then width × height × 3 bytes of interleaved RGB pixels, rows top to
// bottom.
//
// The answers are frames (base/frames.h: a kind byte, a 4-byte length, the body). A line frame
// holds one line's text. An end frame, the last of an answer, holds the result (int32), the word boxes
// (uint64), their area (float) and an error text. Numbers are in host order: both ends run on
// the same machine.
//
// Header only; plain constants and copies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vesk::tesseract_reader {

// The program's file name, looked up in the module's own folder.
inline constexpr const char* kProgram = "vesk_tesseract_reader";

// The reader's address space is capped at this (Tesseract and its model take some 85 MiB of it
// before the first image): a read or start past it is answered with kFailedAndEnding and
// "stopped at the memory limit of 192 MiB", and the reader ends. Images of up to kMaxOcrPixels
// (ocr/ocr_limits.h) pixels fit: the reader then holds two 32-bit copies of the image at most
// (its own as it hands it to Tesseract, and Tesseract's).
inline constexpr uint64_t kMemoryLimit = uint64_t(192) << 20;

inline constexpr uint8_t kImageRequest = 1;
inline constexpr size_t kRequestSize = 1 + 2 * sizeof(int32_t) + sizeof(uint64_t);

// The result of an end frame after which the reader ends (its memory ran out): the read or start
// it answers failed (VESK_TESSERACT_FAILED), and the next one needs a fresh reader.
inline constexpr int32_t kFailedAndEnding = 0x100;

// Frame kinds (base/frames.h).
enum FrameKind : uint8_t { kLineFrame = 1, kEndFrame = 2 };
inline constexpr size_t kEndFields = sizeof(int32_t) + sizeof(uint64_t) + sizeof(float);
// No line comes near this (a side holds at most 32,767 pixels): a longer frame is broken.
inline constexpr uint32_t kMaxLine = 16u << 20;
inline constexpr size_t kMaxError = 1024;

struct ImageRequest {
  int32_t width = 0;
  int32_t height = 0;
  uint64_t max_components = 0;
};

inline void put_request(const ImageRequest& r, unsigned char (&out)[kRequestSize]) {
  out[0] = kImageRequest;
  std::memcpy(out + 1, &r.width, sizeof r.width);
  std::memcpy(out + 1 + sizeof(int32_t), &r.height, sizeof r.height);
  std::memcpy(out + 1 + 2 * sizeof(int32_t), &r.max_components, sizeof r.max_components);
}

// False when `in` is no image request.
inline bool get_request(const unsigned char (&in)[kRequestSize], ImageRequest* r) {
  if (in[0] != kImageRequest) return false;
  std::memcpy(&r->width, in + 1, sizeof r->width);
  std::memcpy(&r->height, in + 1 + sizeof(int32_t), sizeof r->height);
  std::memcpy(&r->max_components, in + 1 + 2 * sizeof(int32_t), sizeof r->max_components);
  return true;
}

// An end frame's fields, without its error text.
struct EndFields {
  int32_t result = 0;
  uint64_t word_boxes = 0;
  float box_area = 0.0f;
};

inline void put_end_fields(const EndFields& f, char (&out)[kEndFields]) {
  std::memcpy(out, &f.result, sizeof f.result);
  std::memcpy(out + sizeof f.result, &f.word_boxes, sizeof f.word_boxes);
  std::memcpy(out + sizeof f.result + sizeof f.word_boxes, &f.box_area, sizeof f.box_area);
}

inline EndFields get_end_fields(const char* body) {
  EndFields f;
  std::memcpy(&f.result, body, sizeof f.result);
  std::memcpy(&f.word_boxes, body + sizeof f.result, sizeof f.word_boxes);
  std::memcpy(&f.box_area, body + sizeof f.result + sizeof f.word_boxes, sizeof f.box_area);
  return f;
}

}  // namespace vesk::tesseract_reader
