// Lays JSON text out again with the program's own writer, in either layout, token by token:
// member order, number texts and string values are kept byte for byte, so laying out the
// indented form compactly gives back the compact bytes it was made from. Golden records are
// stored indented and compared in that layout, so a difference shows the member that changed on
// its own line. Scalars are copied as written, so placeholders such as a bare N pass through.
#pragma once

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace vesk::test_support {

// Each top-level value of `text` in the chosen layout, followed by a line feed. The text is
// returned unchanged when its brackets, keys or strings do not pair up.
inline std::string relay_json(std::string_view text, bool pretty) {
  std::string out;
  json::Writer w(pretty);
  std::vector<bool> in_object;  // one per open container
  bool want_key = false;        // inside an object, before a member's key
  auto next_char = [&](size_t from) {
    while (from < text.size() && std::strchr(" \t\r\n", text[from]) != nullptr) ++from;
    return from < text.size() ? text[from] : '\0';
  };
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (std::strchr(" \t\r\n,:", c) != nullptr) {
      ++i;
      continue;
    }
    if (c == '{' || c == '[') {
      if (want_key) return std::string(text);
      c == '{' ? w.begin_object() : w.begin_array();
      in_object.push_back(c == '{');
      want_key = c == '{';
      ++i;
      continue;
    }
    if (c == '}' || c == ']') {
      if (in_object.empty() || in_object.back() != (c == '}') || (c == '}' && !want_key)) {
        return std::string(text);
      }
      c == '}' ? w.end_object() : w.end_array();
      in_object.pop_back();
      want_key = !in_object.empty() && in_object.back();
      ++i;
    } else {
      size_t end = i;
      if (c == '"') {
        for (end = i + 1; end < text.size() && text[end] != '"'; ++end) {
          if (text[end] == '\\') ++end;
        }
        if (end >= text.size()) return std::string(text);
        ++end;
      } else {
        while (end < text.size() && std::strchr(" \t\r\n,:]}", text[end]) == nullptr) ++end;
      }
      const std::string_view token = text.substr(i, end - i);
      i = end;
      if (want_key) {
        std::string key;
        json::Reader reader(token);
        if (c != '"' || next_char(i) != ':' || !reader.read_string(key)) return std::string(text);
        w.key(key);
        want_key = false;
        continue;
      }
      w.raw(token);
      want_key = !in_object.empty() && in_object.back();
    }
    if (in_object.empty()) {
      out += w.take();
      out += '\n';
      w = json::Writer(pretty);
    }
  }
  if (!in_object.empty()) return std::string(text);
  return out;
}

}  // namespace vesk::test_support
