// Sniffing arbitrary bytes: the detector and the file-kind decision.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "file/filekind.h"
#include "file/magic.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // Answers and errors alike are dropped: the target looks for crashes, hangs and
  // sanitizer reports.
  (void)vesk::detect_mime(bytes);
  vesk::FileSniff s = vesk::sniff_file_kind(bytes);
  if (s.votes.size() > 1) __builtin_trap();
  return 0;
}
