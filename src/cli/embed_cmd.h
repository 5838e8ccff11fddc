// `vesk embed`: the vector of a search query, with the text model that classification uses for
// document vectors and that model's search-query instruction in front.
//
//   vesk embed --query "tax return"     one indented object
//   vesk embed --query x --compact      the same on one line
//   vesk embed --serve                  one compact object per non-blank input line
//
// Each object holds `dim`, `model` and `vector` in that order; the vector's 32-bit values are
// written widened to 64 bits. Nothing is downloaded and no pipeline is built.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "cli/cli.h"
#include "text_head/encoder.h"

namespace vesk::cli {

Status run_embed(const EmbedArgs& args);

// The output object of one query vector, compact or indented, without a line feed.
std::string embedding_json(std::string_view model, const std::vector<float>& vector, bool compact);

// The resident loop: reads `in` line by line, skips blank lines and answers every other line
// with the compact object of its query and a line feed through `out`. Ends successfully at the
// end of input; the first read error, line that is not UTF-8, failed embedding or failed write
// ends it with that error's text.
Status embed_query_loop(const text_head::TextEncoder& encoder, std::string_view model,
                        std::FILE* in, const std::function<Status(std::string_view)>& out);

}  // namespace vesk::cli
