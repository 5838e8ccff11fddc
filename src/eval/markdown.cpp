/*
 * Renders an EvalReport as one markdown string, built front to back by appending. The summary and
 * the per-category table print figures already computed in the report, while the two item lists
 * are picked from its rows by the collect functions, which return pointers into that same vector.
 * Missing tags are the one value passed through the quoting helpers; paths, ids and signals go in
 * raw.
 */
#include "eval/markdown.h"

#include <cstdint>
#include <cstdio>

#include <unicode/uchar.h>

#include "base/text_format.h"
#include "base/utf8.h"

namespace vesk::eval {
namespace {

// The decimal of an integer.
std::string dec(uint64_t v) { return std::to_string(v); }

// A figure of the report scaled to a percentage in single precision, one decimal.
std::string percent(float v) { return format_fixed(v * 100.0f, 1); }

// Characters shown as \u{..}: controls, format and private-use characters, unassigned code
// points, separators other than the plain space, and combining marks.
bool is_unprintable(char32_t c) {
  // The plain space has to be let through first: its category is U_SPACE_SEPARATOR, which the
  // switch below reports as unprintable.
  if (c == U' ') return false;
  auto cat = u_charType(static_cast<UChar32>(c));
  switch (cat) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_PRIVATE_USE_CHAR:
    case U_SURROGATE:
    case U_UNASSIGNED:
    case U_SPACE_SEPARATOR:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
      return true;
    default:
      return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_GRAPHEME_EXTEND) != 0;
  }
}

// Works one decoded character at a time and relies on decode giving a length of at least 1, even
// for malformed bytes, or the loop would not advance.
void append_quoted(std::string& out, std::string_view s) {
  out += '"';
  for (size_t i = 0; i < s.size();) {
    const size_t start = i;
    const utf8::Decoded d = utf8::decode(s, i);
    const char32_t c = d.cp;
    i += d.len;
    switch (c) {
      // Inside the switch, continue moves on to the next character of the loop; i was already
      // advanced above.
      case U'"': out += "\\\""; continue;
      case U'\\': out += "\\\\"; continue;
      case U'\t': out += "\\t"; continue;
      case U'\r': out += "\\r"; continue;
      case U'\n': out += "\\n"; continue;
      case U'\0': out += "\\0"; continue;
      default: break;
    }
    if (is_unprintable(c)) {
      // The longest code point, 10ffff, needs ten characters and the terminator, so 16 bytes are
      // enough.
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
      out += buf;
    } else if (!d.valid) {
      utf8::append(out, utf8::kReplacement);
    } else {
      // Valid characters are copied as their original bytes rather than encoded again.
      out.append(s.substr(start, i - start));
    }
  }
  out += '"';
}

}  // namespace

// The pointers refer to elements of the caller's vector, which must outlive them and must not be
// resized meanwhile.
std::vector<const EvalRow*> collect_misses(const std::vector<EvalRow>& rows) {
  std::vector<const EvalRow*> out;
  for (const auto& row : rows) {
    if (!row.ok) out.push_back(&row);
  }
  return out;
}

std::vector<const EvalRow*> rows_with_missing_tags(const std::vector<EvalRow>& rows) {
  std::vector<const EvalRow*> out;
  for (const auto& row : rows) {
    if (!row.missing_tags.empty()) out.push_back(&row);
  }
  return out;
}

// An empty list gives "[]".
std::string quoted_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    append_quoted(out, items[i]);
  }
  out += "]";
  return out;
}

std::string render_eval_markdown(const EvalReport& report, std::string_view title) {
  std::string md;
  md += "# ";
  md += title;
  md += "\n\n";

  // Rates are stored as fractions and scaled only here, so 0.875 prints as 87.5%; macro-F1 stays a
  // fraction with three decimals.
  md += "**" + dec(report.items) + " items** \u00b7 accuracy **" + percent(report.accuracy) +
        "%** \u00b7 macro-F1 **" + format_fixed(report.macro_f1, 3) +
        "** \u00b7 secret recall **" + percent(report.secret_recall) + "%** (" +
        dec(report.secret_items) + " items) \u00b7 label recall " + percent(report.pii_recall) +
        "% \u00b7 required-tag pass " + percent(report.tag_recall) + "% \u00b7 needs_review " +
        percent(report.needs_review_rate) + "% \u00b7 p50 " + dec(report.p50_ms) +
        " ms \u00b7 p95 " + dec(report.p95_ms) + " ms\n\n";

  md += "## Per-category\n\n"
        "| category | tp | fp | fn | precision | recall | F1 |\n"
        "|---|---|---|---|---|---|---|\n";
  for (const auto& [id, s] : report.per_category) {
    md += "| " + id + " | " + dec(s.tp) + " | " + dec(s.fp) + " | " + dec(s.fn_) + " | " +
          format_fixed(s.precision, 2) + " | " + format_fixed(s.recall, 2) + " | " +
          format_fixed(s.f1, 2) + " |\n";
  }

  auto misses = collect_misses(report.rows);
  // The heading appears even with no misses, as "Misses (0)"; only the table is left out.
  md += "\n## Misses (" + dec(misses.size()) + ")\n\n";
  if (!misses.empty()) {
    md += "| item | gold | predicted | conf | signals |\n"
          "|---|---|---|---|---|\n";
    for (const EvalRow* row : misses) {
      std::string signals;
      for (size_t i = 0; i < row->top_signals.size(); ++i) {
        if (i > 0) signals += "; ";
        signals += row->top_signals[i];
      }
      md += "| " + row->path + " | " + row->gold + " | " + row->predicted + " | " +
            format_fixed(row->confidence, 2) + " | " + signals + " |\n";
    }
  }

  auto lacking = rows_with_missing_tags(report.rows);
  // Unlike the misses, this section disappears entirely when empty. A row may be in both lists,
  // because ok does not consider tags.
  if (!lacking.empty()) {
    md += "\n## Missing required kelvo_tags (" + dec(lacking.size()) + ")\n\n";
    for (const EvalRow* row : lacking) {
      md += "- " + row->path + ": missing " + quoted_list(row->missing_tags) + "\n";
    }
  }
  return md;
}

}  // namespace vesk::eval
