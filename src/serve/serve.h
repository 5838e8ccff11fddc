// The resident classification loop: one JSON request per input line, one compact JSON reply
// line per request, until the input ends.
#pragma once

#include <cstddef>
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

// The default bound on one request line, line feed not counted.
inline constexpr size_t kDefaultMaxRequestLineBytes = size_t(1) << 30;

struct ServeOptions {
  // A longer request line is answered with one error reply and skipped.
  size_t max_line_bytes = kDefaultMaxRequestLineBytes;
};

// Reads `in` line by line and answers each non-blank line through `out`. A line over the bound,
// or too long to hold in memory, gets a "bad request" error reply and the loop goes on. Ends
// successfully at the end of input; fails with the system's message when reading fails, on a
// line that is not UTF-8 ("stream did not contain valid UTF-8") or when a reply cannot be
// written.
Status serve_loop(const Pipeline& pipeline, std::FILE* in, const ReplySink& out,
                  const ServeOptions& options = {});

}  // namespace vesk
