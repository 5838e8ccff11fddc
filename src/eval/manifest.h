// The evaluation manifest: a labelled corpus for `vesk eval`.
//
// One JSON document lists the corpus items in the order they are run and reported. Each item
// names a file, the source kind to classify it under and its gold answer. Every record may be
// written as an object keyed by field name or as an array of its field values in order:
//
//   {"items": [
//     {"path": "keys/cloud-key.txt", "kind": "file",
//      "gold": {"primary": "api_key", "any_of": ["secret_other"], "kelvo_tags": ["secret"]},
//      "note": "a credential in a text file"},
//     ["snippets/contact.txt", "string", ["note_prose", ["chat_message"], ["pii_present"], []]]
//   ]}
//
// Reading follows the project's JSON record rules (unknown keys skipped, duplicates refused,
// no null accepted anywhere); paths and kinds are not checked here: the run does that.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace vesk::eval {

// The expected answer for one item.
struct Gold {
  std::string primary;                  // expected primary category id
  std::vector<std::string> any_of;      // further category ids that also count as correct
  std::vector<std::string> labels;      // taxonomy labels the record must all carry
  std::vector<std::string> kelvo_tags;  // tags the record's kelvo_tags must contain

  bool operator==(const Gold&) const = default;
};

// One corpus entry.
struct ManifestItem {
  std::string path;  // as written; relative paths resolve against the manifest's folder
  std::string kind;  // "file", "image" or "string" for the run; any string is read
  Gold gold;
  std::string note;  // free text, ignored by the run

  bool operator==(const ManifestItem&) const = default;
};

struct Manifest {
  std::vector<ManifestItem> items;
};

// Parses the whole manifest text (valid UTF-8). The error is the reader's message with its
// position, for example "missing field `gold` at line 3 column 5".
Result<Manifest> parse_manifest(std::string_view text);

}  // namespace vesk::eval
