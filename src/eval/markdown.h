// The human-readable evaluation report: a markdown text with a title, a one-line summary, a
// per-category table, a table of misclassified items and a list of items lacking required tags.
// Values are inserted as they are, without markdown escaping.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "eval/report.h"

namespace vesk::eval {

// The whole report text; it ends with the line feed of its last line or blank line.
std::string render_eval_markdown(const EvalReport& report, std::string_view title);

// Rows that are not ok, in row order.
std::vector<const EvalRow*> collect_misses(const std::vector<EvalRow>& rows);

// Rows with at least one missing required tag, in row order.
std::vector<const EvalRow*> rows_with_missing_tags(const std::vector<EvalRow>& rows);

// A list of texts in bracketed, quoted form: ["receipt", "invoice"]. Inside the quotes a quote
// and a backslash are escaped, \t \r \n \0 written as such, and other unprintable characters
// as \u{hex}.
std::string quoted_list(const std::vector<std::string>& items);

}  // namespace vesk::eval
