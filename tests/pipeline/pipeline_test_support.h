// Shared by the pipeline's tests: a credential in the form of its provider's documentation
// example, how a record shows it masked, and a record's signals in order.
#pragma once

#include <string>
#include <vector>

#include "record/record.h"

namespace vesk::test_support {

// A long-term access key id in the form of the provider's documentation example.
inline const std::string kAccessKeyId = "AKIAIOSFODNN7EXAMPLE";
// Its masked form: the first four characters, four bullets and the kind.
inline const std::string kMaskedKey =
    "AKIA\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2 [aws_access_key]";

// The signal of each provenance entry of a record, in the record's order.
inline std::vector<std::string> signals(const ClassificationRecord& r) {
  std::vector<std::string> out;
  for (const ProvenanceEntry& e : r.provenance) out.push_back(e.signal);
  return out;
}

}  // namespace vesk::test_support
