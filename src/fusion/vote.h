// Votes: every stage's opinion about an item's category.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vesk {

// Where a vote comes from. The first three are deterministic, the next two learned, the last is
// fusion itself (and the notes added after it). The order is significant.
enum class Stage : uint8_t { AText, AFile, AImage, BText, BImage, CFusion };

// "A-text", "A-file", "A-image", "B-text", "B-image", "C-fusion".
std::string_view stage_name(Stage s);
bool is_deterministic(Stage s);  // A-text, A-file, A-image
bool is_learned(Stage s);        // B-text, B-image

// One opinion: a category id (need not exist in the taxonomy), the evidence, a score normally in
// [0, 1] and the stage that produced it.
struct Vote {
  std::string category;
  std::string signal;
  float score = 0.0f;
  Stage stage = Stage::AText;

  bool operator==(const Vote&) const = default;
};

// Every producer of votes uses this.
Vote make_vote(std::string_view category, std::string_view signal, float score, Stage stage);

// One line of a record's provenance.
struct ProvenanceEntry {
  Stage stage = Stage::CFusion;
  std::string signal;
  float score = 0.0f;

  bool operator==(const ProvenanceEntry&) const = default;
};

}  // namespace vesk
