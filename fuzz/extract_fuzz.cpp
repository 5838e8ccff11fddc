// Office and HTML extraction and the shared clean-up on arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "file/extract.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // Answers and errors alike are dropped: the target looks for crashes, hangs and
  // sanitizer reports.
  (void)vesk::office_text(bytes);
  (void)vesk::html_to_text(bytes);
  (void)vesk::tidy_extracted_text(vesk::strip_tags_and_entities(bytes));
  return 0;
}
