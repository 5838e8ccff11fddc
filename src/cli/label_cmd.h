// `vesk label`: an open-vocabulary title and topical tags for each item, from the local labeler.
//
// Items are labeled in a fixed order (--text, --stdin, then the paths) with one labeler, and each
// result is printed as soon as it is ready: {"item": ..., "label": {"tags": [...], "title": ...}
// or null, "raw": the completion (text items under --raw only)}. The first failing item ends the
// command with its error; results already printed stay.
//
// Each item's bytes are read once. A regular file is classed as an image or a text by its leading
// bytes and read whole at its turn, so that many large files are never held at once. A path that
// is not a regular file (a FIFO, a process substitution, /dev/stdin, a device) gives its bytes
// only once: it is read whole, up to the item bound, when it is first examined, and those bytes
// are what is classed and labeled. The paths examined to decide whether the vision tower is
// needed (up to the first image) are examined before the labeler loads, and what was read of them
// is held until their turn.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "cli/cli.h"
#include "labeler/labeler.h"

namespace vesk::cli {

Status run_label(const LabelArgs& args);

// {"tags": [...], "title": ...}
json::Value open_label_to_json(const labeler::OpenLabel& label);
// The result object of one item as printed (pretty, or on one line with `compact`), with its
// newline.
std::string format_label_result(bool compact, std::string_view item,
                                const std::optional<labeler::OpenLabel>& label,
                                const std::optional<std::string>& raw);

}  // namespace vesk::cli
