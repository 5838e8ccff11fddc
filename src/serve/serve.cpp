#include "serve/serve.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/fs.h"
#include "base/json.h"
#include "base/unicode.h"
#include "base/utf8.h"
#include "serve/request.h"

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

std::string answer_serve_request(const Pipeline& pipeline, std::string_view line) {
  Result<Req> req = parse_serve_request(line);
  if (!req) return error_reply("bad request: " + req.error());
  ItemOptions options;
  options.label = req->label.value_or(pipeline.labeler != nullptr);
  if (req->path) {
    // An unattended host must never hang on a FIFO or a device: only regular files are read.
    Result<std::string> bytes = read_regular_file(*req->path);
    if (!bytes) return error_reply("read " + display_path(*req->path) + ": " + bytes.error());
    return write_record_json(
        classify_bytes(pipeline, std::move(*bytes), source_kind_hint(req->kind), options));
  }
  if (req->text) {
    return write_record_json(
        classify_item(pipeline, ItemInput{*req->text, SourceKind::String}, options));
  }
  return error_reply("request needs `text` or `path`");
}

Status serve_loop(const Pipeline& pipeline, std::FILE* in, const ReplySink& out) {
  char* buf = nullptr;
  size_t cap = 0;
  Status result;
  flockfile(in);
  for (;;) {
    errno = 0;
    ssize_t n = getline(&buf, &cap, in);
    if (n < 0) {
      if (ferror(in)) result = Err(std::strerror(errno ? errno : EIO));
      break;
    }
    std::string_view line(buf, static_cast<size_t>(n));
    if (!line.empty() && line.back() == '\n') {
      line.remove_suffix(1);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    }
    if (!utf8::is_valid(line)) {
      result = Err("stream did not contain valid UTF-8");
      break;
    }
    if (unicode::is_blank(line)) continue;
    std::string reply = answer_serve_request(pipeline, line);
    reply += '\n';
    if (Status st = out(reply); !st) {
      result = st;
      break;
    }
  }
  funlockfile(in);
  std::free(buf);
  return result;
}

}  // namespace vesk
