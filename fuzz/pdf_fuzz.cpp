// PDF text extraction on arbitrary bytes: the checks made here and the talk with the PDF reader
// process, which reads each input under its own memory cap and is killed at the document's time
// limit, so no input costs more than that limit. (poppler, in the reader, is not instrumented.)
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "file/extract.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Answers and errors alike are dropped: the target looks for crashes, hangs and
  // sanitizer reports.
  (void)vesk::pdf_text(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
