// The ZIP reader on arbitrary bytes: open, list, open and read every entry.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "file/zip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto zip = vesk::ZipArchive::open(bytes);
  if (!zip) return 0;
  // Answers and errors alike are dropped: the target looks for crashes, hangs and
  // sanitizer reports.
  (void)zip->names();
  for (size_t i = 0; i < zip->size() && i < 64; ++i) {
    (void)zip->open_entry(i);
    // A small limit keeps each run quick; the cut path is exercised as well.
    if (auto text = zip->read_text(i, 1 << 20)) (void)zip->find(zip->entry(i).name);
  }
  return 0;
}
