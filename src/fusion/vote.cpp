/*
 * Names the stages, tells deterministic from learned ones for fuse_votes, and builds votes that
 * own their strings.
 */
#include "fusion/vote.h"

namespace vesk {

std::string_view stage_name(Stage s) {
  switch (s) {
    case Stage::AText: return "A-text";
    case Stage::AFile: return "A-file";
    case Stage::AImage: return "A-image";
    case Stage::BText: return "B-text";
    case Stage::BImage: return "B-image";
    case Stage::CFusion: return "C-fusion";
  }
  return "C-fusion";
}

bool is_deterministic(Stage s) {
  return s == Stage::AText || s == Stage::AFile || s == Stage::AImage;
}

// CFusion is in neither group, so its votes add to the combined scores but cannot win outright.
bool is_learned(Stage s) { return s == Stage::BText || s == Stage::BImage; }

Vote make_vote(std::string_view category, std::string_view signal, float score, Stage stage) {
  return Vote{std::string(category), std::string(signal), score, stage};
}

}  // namespace vesk
