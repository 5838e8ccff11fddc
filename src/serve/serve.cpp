#include "serve/serve.h"

#include <cstdint>
#include <new>
#include <string>

#include "base/fs.h"
#include "base/json.h"
#include "base/unicode.h"
#include "base/utf8.h"
#include "serve/line_reader.h"
#include "serve/request.h"
#include "settings/limits.h"

namespace vesk {
namespace {

std::string error_reply(std::string_view message) {
  json::Writer w(false);
  w.begin_object();
  w.key("error");
  w.string(message);
  w.end_object();
  return w.take();
}

}  // namespace

std::string answer_serve_request(const Pipeline& pipeline, Result<Req> req) {
  if (!req) return error_reply("bad request: " + req.error());
  ItemOptions options;
  options.label = req->label.value_or(pipeline.labeler != nullptr);
  if (req->path) {
    // An unattended host must never hang on a FIFO or a device: only regular files are read.
    Result<ClassificationRecord> record = classify_file(
        pipeline, *req->path, source_kind_hint(req->kind), options, FileRead::RegularOnly);
    if (!record) return error_reply(record.error());
    return write_record_json(*record);
  }
  if (req->text) {
    if (req->text->size() > max_item_bytes()) return error_reply("text: " + item_bound_error());
    // The text goes with its input before the record is written, not held beside it.
    const ClassificationRecord record =
        classify_item(pipeline, ItemInput{std::move(*req->text), SourceKind::String}, options);
    return write_record_json(record);
  }
  return error_reply("request needs `text` or `path`");
}

size_t request_line_bound(uint64_t max_item_bytes) {
  if (max_item_bytes >= SIZE_MAX - kRequestEnvelopeBytes) return SIZE_MAX;
  return size_t(max_item_bytes) + kRequestEnvelopeBytes;
}

Status serve_loop(const Pipeline& pipeline, std::FILE* in, const ReplySink& out,
                  const ServeOptions& options) {
  const size_t max_line_bytes =
      options.max_line_bytes.value_or(request_line_bound(max_item_bytes()));
  LineReader reader(in, max_line_bytes);
  for (;;) {
    Result<LineReader::Next> next = reader.next();
    if (!next) return Err(next.error());
    std::string reply;
    switch (*next) {
      case LineReader::Next::End:
        return {};
      case LineReader::Next::TooLong:
        reply = error_reply("bad request: request line longer than " +
                            std::to_string(max_line_bytes) + " bytes");
        break;
      case LineReader::Next::OutOfMemory:
        reply = error_reply("bad request: request line too long to hold in memory");
        break;
      case LineReader::Next::Line: {
        std::string_view line = reader.line();
        if (reader.ended_by_feed() && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!utf8::is_valid(line)) return Err("stream did not contain valid UTF-8");
        if (unicode::is_blank(line)) continue;
        try {
          Result<Req> req = parse_serve_request(line);
          reader.drop_line();  // a long line's buffer is not held while the item is classified
          reply = answer_serve_request(pipeline, std::move(req));
        } catch (const std::bad_alloc&) {
          // An item too large for the memory left fails alone; the next request is answered.
          reply = error_reply("out of memory");
        }
        break;
      }
    }
    reply += '\n';
    if (Status st = out(reply); !st) return st;
  }
}

}  // namespace vesk
