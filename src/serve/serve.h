// The resident classification loop: one JSON request per input line, one compact JSON reply
// line per request, until the input ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "pipeline/pipeline.h"
#include "serve/request.h"

namespace vesk {

// Where reply lines go: writes the text and flushes; fails with the system's error text.
using ReplySink = std::function<Status(std::string_view)>;

// The reply to one request, as parse_serve_request read it from its line: a compact record, or
// {"error": "..."} ("bad request: {reader's message}" for a line it refused).
// The item is labeled when the request asks for it, or, when the request does not say, whenever
// the pipeline has a labeler. A `path` is read up to max_item_bytes(), as every file item is; a
// `text` of more bytes than that (counted after its escapes are decoded) is refused the same
// way: "text: larger than {bound} bytes (VESK_MAX_ITEM_BYTES sets the bound in bytes)".
std::string answer_serve_request(const Pipeline& pipeline, Result<Req> request);

// How much longer than the item bound a request line may be: 64 KiB for the request's other
// fields (`kind`, a `path` when a `text` rides along, `label`, keys the request does not know),
// the key names, quotes and white space, and the escapes a `text` is written with.
//
// The line bound is the item bound plus this allowance, not a multiple of the item bound. A
// text written with many escapes takes up to six bytes of line per byte of text (\u0001), so a
// text close to the item bound may not fit its line; it is then refused as an over-long line.
// A multiple would let one line hold six times the item bound in memory, before the decoded
// text is added on top: the item bound would no longer bound what one request can cost.
// Ordinary text needs few escapes (a line feed, a tab or a quote takes two bytes), so only a
// text near the bound is affected.
inline constexpr size_t kRequestEnvelopeBytes = size_t(64) << 10;

// The bound on one request line (line feed not counted) for an item bound: the item bound plus
// kRequestEnvelopeBytes, or SIZE_MAX when that does not fit.
size_t request_line_bound(uint64_t max_item_bytes);

// The bound on one query line of the resident embedding mode, line feed not counted.
inline constexpr size_t kDefaultMaxRequestLineBytes = size_t(1) << 30;

struct ServeOptions {
  // A longer request line is answered with one error reply and skipped. Unset means
  // request_line_bound(max_item_bytes()).
  std::optional<size_t> max_line_bytes;
};

// Reads `in` line by line and answers each non-blank line through `out`. A line over the bound,
// or too long to hold in memory, gets a "bad request" error reply and the loop goes on. Ends
// successfully at the end of input; fails with the system's message when reading fails, on a
// line that is not UTF-8 ("stream did not contain valid UTF-8") or when a reply cannot be
// written.
Status serve_loop(const Pipeline& pipeline, std::FILE* in, const ReplySink& out,
                  const ServeOptions& options = {});

}  // namespace vesk
