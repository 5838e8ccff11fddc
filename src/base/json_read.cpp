// JSON reading. The reader's messages and error positions follow the widely used serde_json
// conventions, so a message names the fault and the position marks where reading stopped:
// `error` points at the last byte consumed, `peek_error` at the next byte.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "base/json.h"
#include "base/utf8.h"

namespace vesk::json {

std::string format_f64_message(double v);  // json_write.cpp

namespace {

constexpr std::string_view kEofValue = "EOF while parsing a value";
constexpr std::string_view kEofList = "EOF while parsing a list";
constexpr std::string_view kEofObject = "EOF while parsing an object";
constexpr std::string_view kEofString = "EOF while parsing a string";
constexpr std::string_view kExpectedValue = "expected value";

bool is_digit(int c) { return c >= '0' && c <= '9'; }

constexpr uint64_t kEachByte = 0x0101010101010101ULL;

uint64_t load_word(const char* p) {
  uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// The high bit of each byte of the word that ends the plain run of a string: a quote, a
// backslash or a control character. The lowest flagged byte is exact; bytes above it may be
// flagged falsely (borrows run upwards).
uint64_t string_stops(uint64_t w) {
  constexpr uint64_t kHigh = kEachByte * 0x80;
  auto zero_bytes = [](uint64_t x) { return (x - kEachByte) & ~x & kHigh; };
  const uint64_t below_space = (w - kEachByte * 0x20) & ~w & kHigh;
  return below_space | zero_bytes(w ^ (kEachByte * '"')) | zero_bytes(w ^ (kEachByte * '\\'));
}

// The number of bytes before the first flagged one in memory order; `mask` is not 0 and exact
// at its lowest flagged byte.
size_t bytes_before(uint64_t mask) {
  if constexpr (std::endian::native == std::endian::little)
    return static_cast<size_t>(std::countr_zero(mask)) / 8;
  else
    return static_cast<size_t>(std::countl_zero(mask)) / 8;
}

// The index of the first quote, backslash or control character of `s` at or after `at`, or
// s.size(); eight bytes at a time.
size_t find_string_stop(std::string_view s, size_t at) {
  if constexpr (std::endian::native == std::endian::little) {
    for (; s.size() - at >= 8; at += 8) {
      if (const uint64_t stops = string_stops(load_word(s.data() + at)))
        return at + bytes_before(stops);
    }
  }
  for (; at < s.size(); ++at) {
    const auto c = static_cast<unsigned char>(s[at]);
    if (c == '"' || c == '\\' || c < 0x20) return at;
  }
  return at;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A string quoted the way debugging output shows it: "a\"b\n".
std::string debug_quote(std::string_view s) {
  static const char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += "\\u{";
          if (c >= 16) out += kHex[c >> 4];
          out += kHex[c & 15];
          out += '}';
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

std::string invalid_type(std::string_view unexpected, std::string_view expected) {
  std::string m = "invalid type: ";
  m += unexpected;
  m += ", expected ";
  m += expected;
  return m;
}

}  // namespace

int Reader::skip_ws_run() {
  const char* text = s_.data();
  const size_t size = s_.size();
  size_t i = i_;
  for (;;) {
    // Indentation comes in runs of spaces: up to eight at a time.
    if (size - i >= 8) {
      const uint64_t other = load_word(text + i) ^ (kEachByte * ' ');
      if (other == 0) {
        i += 8;
        continue;
      }
      i += bytes_before(other);
    }
    if (i >= size) {
      i_ = i;
      return -1;
    }
    const char c = text[i];
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') {
      i_ = i;
      return static_cast<unsigned char>(c);
    }
    ++i;
  }
}

std::string describe_unexpected(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null: return "null";
    case Value::Kind::Bool: return v.as_bool() ? "boolean `true`" : "boolean `false`";
    case Value::Kind::U64: return "integer `" + std::to_string(v.as_u64()) + "`";
    case Value::Kind::I64: return "integer `" + std::to_string(v.as_i64()) + "`";
    case Value::Kind::F64: return "floating point `" + format_f64_message(v.as_f64()) + "`";
    case Value::Kind::String: return "string " + debug_quote(v.as_string());
    case Value::Kind::List: return "sequence";
    case Value::Kind::Map: return "map";
  }
  return "null";
}

std::string ReadError::to_string() const {
  if (line == 0) return message;
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

// ---------------------------------------------------------------------------------------------
// Positions and errors

ReadError Reader::error_at(size_t index, std::string message) const {
  if (index > s_.size()) index = s_.size();
  std::string_view before = s_.substr(0, index);
  size_t nl = before.rfind('\n');
  size_t start_of_line = nl == std::string_view::npos ? 0 : nl + 1;
  size_t line = 1;
  for (size_t k = 0; k < start_of_line; ++k) line += s_[k] == '\n';
  return ReadError{std::move(message), line, index - start_of_line};
}

ReadError Reader::error(std::string message) const { return error_at(i_, std::move(message)); }

ReadError Reader::peek_error(std::string message) const {
  return error_at(std::min(s_.size(), i_ + 1), std::move(message));
}

ReadError Reader::fix_position(ReadError e) const {
  if (e.line != 0) return e;
  return error(std::move(e.message));
}

ReadStatus Reader::enter() {
  if (--remaining_depth_ == 0) {
    ++remaining_depth_;
    return tl::unexpected(peek_error("recursion limit exceeded"));
  }
  return {};
}

// ---------------------------------------------------------------------------------------------
// Tokens

ReadStatus Reader::parse_ident(std::string_view rest) {
  for (char expected : rest) {
    if (i_ >= s_.size()) return tl::unexpected(error(std::string(kEofValue)));
    char c = s_[i_++];
    if (c != expected) return tl::unexpected(error("expected ident"));
  }
  return {};
}

tl::expected<uint16_t, ReadError> Reader::decode_hex_escape() {
  if (s_.size() - i_ < 4) {
    i_ = s_.size();
    return tl::unexpected(error(std::string(kEofString)));
  }
  int v = 0;
  for (int k = 0; k < 4; ++k) {
    int h = hex_value(s_[i_++]);
    if (h < 0) return tl::unexpected(error("invalid escape"));
    v = v * 16 + h;
  }
  return static_cast<uint16_t>(v);
}

ReadStatus Reader::parse_unicode_escape(std::string& out) {
  auto n = decode_hex_escape();
  if (!n) return tl::unexpected(n.error());
  uint32_t n1 = *n;
  if (n1 >= 0xDC00 && n1 <= 0xDFFF) return tl::unexpected(error("lone leading surrogate in hex escape"));
  if (n1 < 0xD800 || n1 > 0xDBFF) {
    utf8::append(out, n1);
    return {};
  }
  // A leading surrogate must be followed by an escaped trailing one.
  if (i_ >= s_.size()) return tl::unexpected(error(std::string(kEofString)));
  if (s_[i_] != '\\') {
    ++i_;
    return tl::unexpected(error("unexpected end of hex escape"));
  }
  ++i_;
  if (i_ >= s_.size()) return tl::unexpected(error(std::string(kEofString)));
  if (s_[i_] != 'u') {
    ++i_;
    return tl::unexpected(error("unexpected end of hex escape"));
  }
  ++i_;
  auto m = decode_hex_escape();
  if (!m) return tl::unexpected(m.error());
  uint32_t n2 = *m;
  if (n2 < 0xDC00 || n2 > 0xDFFF) return tl::unexpected(error("lone leading surrogate in hex escape"));
  utf8::append(out, (((n1 - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000);
  return {};
}

ReadStatus Reader::parse_escape(std::string& out) {
  if (i_ >= s_.size()) return tl::unexpected(error(std::string(kEofString)));
  char c = s_[i_++];
  switch (c) {
    case '"': out += '"'; break;
    case '\\': out += '\\'; break;
    case '/': out += '/'; break;
    case 'b': out += '\b'; break;
    case 'f': out += '\f'; break;
    case 'n': out += '\n'; break;
    case 'r': out += '\r'; break;
    case 't': out += '\t'; break;
    case 'u': return parse_unicode_escape(out);
    default: return tl::unexpected(error("invalid escape"));
  }
  return {};
}

// Reads the rest of a string whose opening quote has been consumed.
ReadStatus Reader::parse_string_body(std::string& out) {
  out.clear();
  size_t start = i_;
  // Room for the whole string at once (escapes only shorten it), so that a long text is not
  // held twice while its copy grows.
  size_t end = i_;
  while (end < s_.size()) {
    end = find_string_stop(s_, end);
    if (end >= s_.size() || s_[end] != '\\') break;
    end += 2;
  }
  out.reserve(std::min(end, s_.size()) - start);
  for (;;) {
    i_ = find_string_stop(s_, i_);
    if (i_ == s_.size()) return tl::unexpected(error(std::string(kEofString)));
    char c = s_[i_];
    if (c == '"') {
      out.append(s_.substr(start, i_ - start));
      ++i_;
      return {};
    }
    if (c == '\\') {
      out.append(s_.substr(start, i_ - start));
      ++i_;
      if (auto st = parse_escape(out); !st) return st;
      start = i_;
      continue;
    }
    ++i_;
    return tl::unexpected(error("control character (\\u0000-\\u001F) found while parsing a string"));
  }
}

size_t Reader::plain_string_length(size_t from) const {
  const size_t stop = find_string_stop(s_, from);
  if (stop == s_.size() || s_[stop] != '"') return std::string_view::npos;
  return stop - from;
}

bool Reader::read_plain_string(std::string_view& out) {
  if (skip_ws() != '"') return false;
  const size_t length = plain_string_length(i_ + 1);
  if (length == std::string_view::npos) return false;
  out = std::string_view(s_.data() + i_ + 1, length);
  i_ += length + 2;
  return true;
}

bool Reader::read_plain_string_pair(std::string_view& first, std::string_view& second) {
  // The nesting check of `enter` would refuse the array at the last level.
  if (skip_ws() != '[' || remaining_depth_ <= 1) return false;
  const size_t start = i_++;
  if (read_plain_string(first) && skip_ws() == ',') {
    ++i_;
    if (read_plain_string(second) && skip_ws() == ']') {
      ++i_;
      return true;
    }
  }
  i_ = start;
  return false;
}

bool Reader::read_plain_u64(uint64_t& out) {
  if (!is_digit(skip_ws())) return false;
  size_t end = i_;
  uint64_t v = 0;
  while (end < s_.size() && is_digit(s_[end]) && end - i_ < 20) v = v * 10 + static_cast<uint64_t>(s_[end++] - '0');
  const size_t digits = end - i_;
  if (digits > 19 || (digits > 1 && s_[i_] == '0')) return false;
  if (end < s_.size() && (s_[end] == '.' || s_[end] == 'e' || s_[end] == 'E')) return false;
  out = v;
  i_ = end;
  return true;
}

// Reads a number; for a negative one the minus sign has been consumed.
ReadStatus Reader::parse_number(bool positive, Value& out) {
  size_t text_start = positive ? i_ : i_ - 1;
  if (i_ >= s_.size()) return tl::unexpected(error(std::string(kEofValue)));
  char first = s_[i_++];
  bool is_float = false;
  uint64_t significand = 0;
  if (first == '0') {
    if (is_digit(peek())) return tl::unexpected(peek_error("invalid number"));
  } else if (first >= '1' && first <= '9') {
    significand = static_cast<uint64_t>(first - '0');
    while (is_digit(peek())) {
      uint64_t d = static_cast<uint64_t>(s_[i_] - '0');
      if (!is_float && significand > (UINT64_MAX - d) / 10) is_float = true;  // too long for u64
      if (!is_float) significand = significand * 10 + d;
      ++i_;
    }
  } else {
    return tl::unexpected(error("invalid number"));
  }
  if (peek() == '.') {
    is_float = true;
    ++i_;
    size_t digits = 0;
    while (is_digit(peek())) {
      ++i_;
      ++digits;
    }
    if (digits == 0) {
      if (i_ < s_.size()) return tl::unexpected(peek_error("invalid number"));
      return tl::unexpected(peek_error(std::string(kEofValue)));
    }
  }
  if (peek() == 'e' || peek() == 'E') {
    is_float = true;
    ++i_;
    if (peek() == '+' || peek() == '-') ++i_;
    if (i_ >= s_.size()) return tl::unexpected(error(std::string(kEofValue)));
    char c = s_[i_++];
    if (!is_digit(c)) return tl::unexpected(error("invalid number"));
    while (is_digit(peek())) ++i_;
  }
  if (!is_float) {
    if (positive) {
      out = Value(significand);
    } else if (significand == 0) {
      out = Value(-0.0);
    } else if (significand <= (uint64_t{1} << 63)) {
      out = Value(static_cast<int64_t>(0 - significand));
    } else {
      out = Value(-static_cast<double>(significand));
    }
    return {};
  }
  std::string text(s_.substr(text_start, i_ - text_start));
  double v = std::strtod(text.c_str(), nullptr);
  if (std::isinf(v)) return tl::unexpected(error("number out of range"));
  out = Value(v);
  return {};
}

// The error for a value of the wrong kind where `expected` was due. Consumes the offending
// scalar so the position points at its last character; for a container it points before it.
ReadError Reader::peek_invalid_type(std::string_view expected) {
  int c = peek();
  std::string unexpected;
  switch (c) {
    case 'n':
      ++i_;
      if (auto st = parse_ident("ull"); !st) return st.error();
      unexpected = "null";
      break;
    case 't':
      ++i_;
      if (auto st = parse_ident("rue"); !st) return st.error();
      unexpected = "boolean `true`";
      break;
    case 'f':
      ++i_;
      if (auto st = parse_ident("alse"); !st) return st.error();
      unexpected = "boolean `false`";
      break;
    case '-':
    case '0': case '1': case '2': case '3': case '4':
    case '5': case '6': case '7': case '8': case '9': {
      bool positive = c != '-';
      if (!positive) ++i_;
      Value n;
      if (auto st = parse_number(positive, n); !st) return st.error();
      unexpected = describe_unexpected(n);
      break;
    }
    case '"': {
      ++i_;
      std::string s;
      if (auto st = parse_string_body(s); !st) return st.error();
      unexpected = "string " + debug_quote(s);
      break;
    }
    case '[': unexpected = "sequence"; break;
    case '{': unexpected = "map"; break;
    default: return peek_error(std::string(kExpectedValue));
  }
  return error(invalid_type(unexpected, expected));
}

// ---------------------------------------------------------------------------------------------
// Containers

ReadStatus Reader::end_seq() {
  int c = skip_ws();
  if (c == ']') {
    ++i_;
    return {};
  }
  if (c == ',') {
    ++i_;
    if (skip_ws() == ']') return tl::unexpected(peek_error("trailing comma"));
    return tl::unexpected(peek_error("trailing characters"));
  }
  if (c < 0) return tl::unexpected(peek_error(std::string(kEofList)));
  return tl::unexpected(peek_error("trailing characters"));
}

ReadStatus Reader::end_map() {
  int c = skip_ws();
  if (c == '}') {
    ++i_;
    return {};
  }
  if (c == ',') return tl::unexpected(peek_error("trailing comma"));
  if (c < 0) return tl::unexpected(peek_error(std::string(kEofObject)));
  return tl::unexpected(peek_error("trailing characters"));
}

namespace {

// The state of walking the elements of an array or the members of an object.
enum class Next { Item, End };

}  // namespace

struct ReaderAccess {
  // Steps over the separator before the next element of an array (`close` ']') or member of an
  // object ('}') and gives the character that starts it, or `close` at the end (left unconsumed
  // for end_seq / end_map).
  static tl::expected<int, ReadError> next_item(Reader& r, bool& first, char close) {
    int c = r.skip_ws();
    if (c == close) return c;
    if (c == ',' && !first) {
      ++r.i_;
      c = r.skip_ws();
    } else if (c >= 0) {
      if (!first) {
        return tl::unexpected(r.peek_error(close == ']' ? "expected `,` or `]`" : "expected `,` or `}`"));
      }
      first = false;
    } else {
      return tl::unexpected(r.peek_error(std::string(close == ']' ? kEofList : kEofObject)));
    }
    if (c == close) return tl::unexpected(r.peek_error("trailing comma"));
    return c;
  }

  // Positions the reader before the next array element, or reports the end.
  static tl::expected<Next, ReadError> next_element(Reader& r, bool& first) {
    auto c = next_item(r, first, ']');
    if (!c) return tl::unexpected(c.error());
    if (*c == ']') return Next::End;
    if (*c < 0) return tl::unexpected(r.peek_error(std::string(kEofValue)));
    return Next::Item;
  }

  // Reads any JSON number for a numeric field; other values are type errors.
  static ReadStatus number(Reader& r, Value& out, std::string_view expected) {
    int c = r.skip_ws();
    if (c < 0) return tl::unexpected(r.peek_error(std::string(kEofValue)));
    if (c == '-') {
      ++r.i_;
      return r.parse_number(false, out);
    }
    if (is_digit(c)) return r.parse_number(true, out);
    return tl::unexpected(r.peek_invalid_type(expected));
  }

  // Positions the reader after the colon of the next member and gives its key, or reports the
  // end (the closing brace stays unconsumed for end_map).
  static tl::expected<Next, ReadError> next_key(Reader& r, bool& first, std::string& key) {
    auto next = next_item(r, first, '}');
    if (!next) return tl::unexpected(next.error());
    int c = *next;
    if (c == '}') return Next::End;
    if (c == '"') {
      ++r.i_;
      if (auto st = r.parse_string_body(key); !st) return tl::unexpected(st.error());
      return Next::Item;
    }
    if (c < 0) return tl::unexpected(r.peek_error(std::string(kEofValue)));
    return tl::unexpected(r.peek_error("key must be a string"));
  }

  static ReadStatus colon(Reader& r) {
    int c = r.skip_ws();
    if (c == ':') {
      ++r.i_;
      return {};
    }
    if (c < 0) return tl::unexpected(r.peek_error(std::string(kEofObject)));
    return tl::unexpected(r.peek_error("expected `:`"));
  }
};

// Finishes a container: the body's error wins over the closing one, and an error made without
// a position gets the position reached after the closing attempt.
static ReadStatus finish(Reader& r, ReadStatus body, ReadStatus close) {
  if (!body) return tl::unexpected(r.fix_position(std::move(body.error())));
  if (!close) return tl::unexpected(r.fix_position(std::move(close.error())));
  return {};
}

ReadStatus Reader::read_seq(const std::function<ReadStatus(Reader&)>& element,
                            std::string_view expected) {
  int c = skip_ws();
  if (c < 0) return tl::unexpected(peek_error(std::string(kEofValue)));
  if (c != '[') return tl::unexpected(peek_invalid_type(expected));
  if (auto st = enter(); !st) return st;
  ++i_;
  ReadStatus body;
  bool first = true;
  for (;;) {
    auto next = ReaderAccess::next_element(*this, first);
    if (!next) {
      body = tl::unexpected(next.error());
      break;
    }
    if (*next == Next::End) break;
    if (auto st = element(*this); !st) {
      body = st;
      break;
    }
  }
  leave();
  ReadStatus close = end_seq();
  return finish(*this, std::move(body), std::move(close));
}

ReadStatus Reader::read_map(const std::function<ReadStatus(Reader&, std::string&)>& member,
                            std::string_view expected) {
  int c = skip_ws();
  if (c < 0) return tl::unexpected(peek_error(std::string(kEofValue)));
  if (c != '{') return tl::unexpected(peek_invalid_type(expected));
  if (auto st = enter(); !st) return st;
  ++i_;
  ReadStatus body;
  bool first = true;
  std::string key;
  for (;;) {
    auto next = ReaderAccess::next_key(*this, first, key);
    if (!next) {
      body = tl::unexpected(next.error());
      break;
    }
    if (*next == Next::End) break;
    if (auto st = ReaderAccess::colon(*this); !st) {
      body = st;
      break;
    }
    if (auto st = member(*this, key); !st) {
      body = st;
      break;
    }
  }
  leave();
  ReadStatus close = end_map();
  return finish(*this, std::move(body), std::move(close));
}

ReadStatus Reader::read_string_array(std::vector<std::string>& out) {
  out.clear();
  return read_seq([&out](Reader& r) -> ReadStatus {
    std::string s;
    if (auto st = r.read_string(s); !st) return st;
    out.push_back(std::move(s));
    return {};
  });
}

ReadStatus Reader::read_record_fields_map(const RecordShape& shape) {
  std::vector<bool> seen(shape.fields.size(), false);
  bool first = true;
  std::string key;
  for (;;) {
    auto next = ReaderAccess::next_key(*this, first, key);
    if (!next) return tl::unexpected(next.error());
    if (*next == Next::End) break;
    size_t k = 0;
    while (k < shape.fields.size() && shape.fields[k].name != key) ++k;
    if (k < shape.fields.size()) {
      if (seen[k]) return ReadFail("duplicate field `" + key + "`");
      seen[k] = true;
      if (auto st = ReaderAccess::colon(*this); !st) return st;
      if (auto st = shape.fields[k].read(*this); !st) return st;
    } else {
      if (auto st = ReaderAccess::colon(*this); !st) return st;
      if (auto st = skip_value(); !st) return st;
    }
  }
  for (size_t k = 0; k < shape.fields.size(); ++k) {
    if (shape.fields[k].required && !seen[k]) {
      return ReadFail("missing field `" + std::string(shape.fields[k].name) + "`");
    }
  }
  return {};
}

ReadStatus Reader::read_record_fields_seq(const RecordShape& shape) {
  bool first = true;
  for (size_t k = 0; k < shape.fields.size(); ++k) {
    auto next = ReaderAccess::next_element(*this, first);
    if (!next) return tl::unexpected(next.error());
    if (*next == Next::Item) {
      if (auto st = shape.fields[k].read(*this); !st) return st;
    } else if (shape.fields[k].required) {
      return ReadFail("invalid length " + std::to_string(k) + ", expected " +
                      std::string(shape.length_text));
    }
  }
  return {};
}

ReadStatus Reader::read_record(const RecordShape& shape) {
  int c = skip_ws();
  if (c < 0) return tl::unexpected(peek_error(std::string(kEofValue)));
  if (c != '[' && c != '{') return tl::unexpected(peek_invalid_type(shape.name));
  if (auto st = enter(); !st) return st;
  ++i_;
  ReadStatus body = c == '[' ? read_record_fields_seq(shape) : read_record_fields_map(shape);
  leave();
  ReadStatus close = c == '[' ? end_seq() : end_map();
  return finish(*this, std::move(body), std::move(close));
}

// ---------------------------------------------------------------------------------------------
// Scalars

ReadStatus Reader::read_string(std::string& out, std::string_view expected) {
  int c = skip_ws();
  if (c < 0) return tl::unexpected(peek_error(std::string(kEofValue)));
  if (c != '"') return tl::unexpected(peek_invalid_type(expected));
  ++i_;
  return parse_string_body(out);
}

ReadStatus Reader::read_bool(bool& out) {
  int c = skip_ws();
  if (c < 0) return tl::unexpected(peek_error(std::string(kEofValue)));
  if (c == 't' || c == 'f') {
    ++i_;
    if (auto st = parse_ident(c == 't' ? "rue" : "alse"); !st) return st;
    out = c == 't';
    return {};
  }
  return tl::unexpected(peek_invalid_type("a boolean"));
}

ReadStatus Reader::read_f32(float& out) {
  Value v;
  if (auto st = ReaderAccess::number(*this, v, "f32"); !st) return st;
  switch (v.kind()) {
    case Value::Kind::U64: out = static_cast<float>(v.as_u64()); break;
    case Value::Kind::I64: out = static_cast<float>(v.as_i64()); break;
    default: out = static_cast<float>(v.as_f64()); break;
  }
  return {};
}

static ReadStatus check_unsigned(const Reader& r, const Value& v, uint64_t max,
                                 std::string_view expected, uint64_t& out) {
  if (v.kind() == Value::Kind::U64 && v.as_u64() <= max) {
    out = v.as_u64();
    return {};
  }
  std::string m;
  if (v.kind() == Value::Kind::F64) {
    m = invalid_type(describe_unexpected(v), expected);
  } else {
    m = "invalid value: " + describe_unexpected(v) + ", expected " + std::string(expected);
  }
  return tl::unexpected(r.fix_position(ReadError{m, 0, 0}));
}

ReadStatus Reader::read_u32(uint32_t& out) {
  Value v;
  if (auto st = ReaderAccess::number(*this, v, "u32"); !st) return st;
  uint64_t u = 0;
  if (auto st = check_unsigned(*this, v, UINT32_MAX, "u32", u); !st) return st;
  out = static_cast<uint32_t>(u);
  return {};
}

tl::expected<bool, ReadError> Reader::take_null() {
  if (skip_ws() != 'n') return false;
  ++i_;
  if (auto st = parse_ident("ull"); !st) return tl::unexpected(st.error());
  return true;
}

ReadStatus Reader::read_enum(std::span<const std::string_view> names, size_t& index) {
  auto unknown = [&](const std::string& variant) {
    std::string m = "unknown variant `" + variant + "`, expected ";
    if (names.empty()) {
      m += "there are no variants";
    } else if (names.size() == 1) {
      m += "`" + std::string(names[0]) + "`";
    } else if (names.size() == 2) {
      m += "`" + std::string(names[0]) + "` or `" + std::string(names[1]) + "`";
    } else {
      m += "one of ";
      for (size_t k = 0; k < names.size(); ++k) {
        if (k) m += ", ";
        m += '`';
        m += names[k];
        m += '`';
      }
    }
    return m;
  };
  auto lookup = [&](const std::string& variant) -> ReadStatus {
    for (size_t k = 0; k < names.size(); ++k) {
      if (names[k] == variant) {
        index = k;
        return {};
      }
    }
    return tl::unexpected(error(unknown(variant)));
  };
  int c = skip_ws();
  if (c == '"') {
    ++i_;
    std::string s;
    if (auto st = parse_string_body(s); !st) return st;
    return lookup(s);
  }
  if (c == '{') {
    // The externally tagged form of a unit variant: {"name": null}.
    if (auto st = enter(); !st) return st;
    ++i_;
    std::string s;
    if (auto st = read_string(s, "variant identifier"); !st) return st;
    if (auto st = lookup(s); !st) return st;
    if (auto st = ReaderAccess::colon(*this); !st) return st;
    int v = skip_ws();
    if (v == 'n') {
      ++i_;
      if (auto st = parse_ident("ull"); !st) return st;
    } else if (v < 0) {
      return tl::unexpected(peek_error(std::string(kEofValue)));
    } else {
      return tl::unexpected(peek_invalid_type("unit variant"));
    }
    leave();
    int e = skip_ws();
    if (e == '}') {
      ++i_;
      return {};
    }
    if (e < 0) return tl::unexpected(error(std::string(kEofObject)));
    return tl::unexpected(error(std::string(kExpectedValue)));
  }
  if (c < 0) return tl::unexpected(peek_error(std::string(kEofValue)));
  return tl::unexpected(peek_error(std::string(kExpectedValue)));
}

// ---------------------------------------------------------------------------------------------
// Generic values

ReadStatus Reader::read_value(Value& out) { return read_value_inner(out); }

ReadStatus Reader::read_value_inner(Value& out) {
  int c = skip_ws();
  if (c < 0) return tl::unexpected(peek_error(std::string(kEofValue)));
  switch (c) {
    case 'n':
      ++i_;
      out = Value();
      return parse_ident("ull");
    case 't':
      ++i_;
      out = Value(true);
      return parse_ident("rue");
    case 'f':
      ++i_;
      out = Value(false);
      return parse_ident("alse");
    case '-':
      ++i_;
      return parse_number(false, out);
    case '"': {
      ++i_;
      std::string s;
      if (auto st = parse_string_body(s); !st) return st;
      out = Value(std::move(s));
      return {};
    }
    case '[': {
      Array items;
      ReadStatus st = read_seq([&items](Reader& r) -> ReadStatus {
        Value item;
        if (auto inner = r.read_value_inner(item); !inner) return inner;
        items.push_back(std::move(item));
        return {};
      });
      if (!st) return st;
      out = Value(std::move(items));
      return {};
    }
    case '{': {
      Object members;
      ReadStatus st = read_map([&members](Reader& r, std::string& key) -> ReadStatus {
        Value item;
        if (auto inner = r.read_value_inner(item); !inner) return inner;
        members.insert_or_assign(std::move(key), std::move(item));
        return {};
      });
      if (!st) return st;
      out = Value(std::move(members));
      return {};
    }
    default:
      if (is_digit(c)) return parse_number(true, out);
      return tl::unexpected(peek_error(std::string(kExpectedValue)));
  }
}

// Skips one value without recursion: open containers are kept on an explicit stack, one byte
// each, and count towards the nesting limit as they open.
ReadStatus Reader::skip_value() {
  std::vector<char> stack;  // open containers: '[' or '{'
  int base_depth = remaining_depth_;
  std::string scratch;
  auto restore = [&] { remaining_depth_ = base_depth; };
  for (;;) {
    // A value is due here.
    int c = skip_ws();
    if (c < 0) {
      restore();
      return tl::unexpected(peek_error(std::string(kEofValue)));
    }
    bool opened = false;
    ReadStatus st;
    switch (c) {
      case 'n': ++i_; st = parse_ident("ull"); break;
      case 't': ++i_; st = parse_ident("rue"); break;
      case 'f': ++i_; st = parse_ident("alse"); break;
      case '"': ++i_; st = parse_string_body(scratch); break;
      case '-': {
        ++i_;
        Value n;
        st = parse_number(false, n);
        break;
      }
      case '[':
      case '{':
        st = enter();
        if (st) {
          ++i_;
          stack.push_back(static_cast<char>(c));
          opened = true;
        }
        break;
      default:
        if (is_digit(c)) {
          Value n;
          st = parse_number(true, n);
        } else {
          st = tl::unexpected(peek_error(std::string(kExpectedValue)));
        }
    }
    if (!st) {
      restore();
      return st;
    }
    // After a value (or an opening bracket): close finished containers, then find the next
    // value's place.
    bool accept_comma = !opened;
    for (;;) {
      if (stack.empty()) return {};
      char frame = stack.back();
      int d = skip_ws();
      if (d == ',' && accept_comma) {
        ++i_;
        break;
      }
      if ((d == ']' && frame == '[') || (d == '}' && frame == '{')) {
        ++i_;
        stack.pop_back();
        leave();
        accept_comma = true;
        continue;
      }
      if (d < 0) {
        restore();
        return tl::unexpected(peek_error(std::string(frame == '[' ? kEofList : kEofObject)));
      }
      if (accept_comma) {
        restore();
        return tl::unexpected(peek_error(frame == '[' ? "expected `,` or `]`" : "expected `,` or `}`"));
      }
      break;
    }
    if (stack.back() == '{') {
      int k = skip_ws();
      if (k == '"') {
        ++i_;
        if (auto s = parse_string_body(scratch); !s) {
          restore();
          return s;
        }
      } else {
        restore();
        return tl::unexpected(
            peek_error(k < 0 ? std::string(kEofObject) : std::string("key must be a string")));
      }
      if (auto s = ReaderAccess::colon(*this); !s) {
        restore();
        return s;
      }
    }
  }
}

ReadStatus Reader::end() {
  if (skip_ws() >= 0) return tl::unexpected(peek_error("trailing characters"));
  return {};
}

Status parse_document(std::string_view text, const std::function<ReadStatus(Reader&)>& read) {
  Reader r(text);
  ReadStatus st = read(r);
  if (st) st = r.end();
  if (!st) return Err(r.fix_position(std::move(st.error())).to_string());
  return {};
}

Result<Value> parse(std::string_view text) {
  Value v;
  Status st = parse_document(text, [&v](Reader& r) { return r.read_value(v); });
  if (!st) return Err(st.error());
  return v;
}

}  // namespace vesk::json
