#include "cli/embed_cmd.h"

#include <string>

#include "base/json.h"
#include "base/out_of_memory.h"
#include "base/unicode.h"
#include "base/utf8.h"
#include "cli/output.h"
#include "models/manifest.h"
#include "serve/line_reader.h"
#include "serve/serve.h"

namespace vesk::cli {

std::string embedding_json(std::string_view model, const std::vector<float>& vector,
                           bool compact) {
  json::Array values;
  values.reserve(vector.size());
  for (float x : vector) values.emplace_back(x);
  json::Object o;
  o.emplace("dim", json::Value(static_cast<uint64_t>(vector.size())));
  o.emplace("model", json::Value(model));
  o.emplace("vector", json::Value(std::move(values)));
  const json::Value v(std::move(o));
  return compact ? json::to_json_compact(v) : json::to_json_pretty(v);
}

Status embed_query_loop(const text_head::TextEncoder& encoder, std::string_view model,
                        std::FILE* in, const std::function<Status(std::string_view)>& out) {
  LineReader reader(in, kDefaultMaxRequestLineBytes);
  for (;;) {
    Result<LineReader::Next> next = reader.next();
    if (!next) return Err(next.error());
    switch (*next) {
      case LineReader::Next::End:
        return {};
      case LineReader::Next::TooLong:
        return Err("query line longer than " + std::to_string(kDefaultMaxRequestLineBytes) +
                   " bytes");
      case LineReader::Next::OutOfMemory:
        return Err("query line too long to hold in memory");
      case LineReader::Next::Line:
        break;
    }
    std::string_view line = reader.line();
    if (reader.ended_by_feed() && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!utf8::is_valid(line)) return Err("stream did not contain valid UTF-8");
    if (unicode::is_blank(line)) continue;
    Result<std::vector<float>> vector = text_head::embed_query(encoder, line);
    if (!vector) return Err(vector.error());
    if (Status st = out(embedding_json(model, *vector, true) + "\n"); !st) return st;
  }
}

Status run_embed(const EmbedArgs& args) {
  auto loaded = out_of_memory_as_error(
      [] { return text_head::load_query_encoder(vesk::models::models_dir()); });
  if (!loaded) return Err(loaded.error());
  const auto& [encoder, model] = *loaded;
  if (args.serve) {
    return embed_query_loop(encoder, model, stdin, [](std::string_view line) -> Status {
      if (Status st = write_stdout(line); !st) return st;
      return flush_stdout();
    });
  }
  if (!args.query) return Err("embed: pass --query or --serve");
  Result<std::vector<float>> vector = text_head::embed_query(encoder, *args.query);
  if (!vector) return Err(vector.error());
  return write_stdout(embedding_json(model, *vector, args.compact) + "\n");
}

}  // namespace vesk::cli
