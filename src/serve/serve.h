// The resident classification loop: one JSON request per input line, one compact JSON reply
// line per request, until the input ends.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "pipeline/pipeline.h"

namespace vesk {

// Where reply lines go: writes the text and flushes; fails with the system's error text.
using ReplySink = std::function<Status(std::string_view)>;

// The reply to one request line (without its line feed): a compact record, or {"error": "..."}.
// The item is labeled when the request asks for it, or, when the request does not say, whenever
// the pipeline has a labeler.
std::string answer_serve_request(const Pipeline& pipeline, std::string_view line);

// Reads `in` line by line and answers each non-blank line through `out`. Ends successfully at
// the end of input; fails on a read error, on a line that is not UTF-8 ("stream did not contain
// valid UTF-8") or when a reply cannot be written.
Status serve_loop(const Pipeline& pipeline, std::FILE* in, const ReplySink& out);

}  // namespace vesk
