// JSON writing: scalars, the streaming writer and value trees.
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "base/json.h"

namespace vesk::json {
namespace {

// Parses to_chars' scientific output ("-1.2345e-07") into digits and exponent.
template <class F>
ShortestDecimal shortest(F v) {
  // With no precision given, to_chars writes the fewest digits that read back as the same F, so a
  // float 0.1 gives "1e-01". The buffer is far longer than any float or double needs in this form,
  // so ec is left unchecked.
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  ShortestDecimal d;
  const char* p = buf;
  if (*p == '-') {
    d.negative = true;
    ++p;
  }
  for (; p < end && *p != 'e'; ++p) {
    // Dropping the point leaves it implied after the first digit: "-1.2345e-07" becomes negative,
    // digits "12345", exponent -7.
    if (*p != '.') d.digits += *p;
  }
  if (p < end && *p == 'e') {
    ++p;
    bool neg = *p == '-';
    ++p;  // to_chars always writes a sign
    int e = 0;
    for (; p < end; ++p) e = e * 10 + (*p - '0');
    d.exponent = neg ? -e : e;
  }
  // Trailing zeros never carry information in the shortest form, except a lone "0".
  while (d.digits.size() > 1 && d.digits.back() == '0') d.digits.pop_back();
  return d;
}

// Lays out shortest digits: plain notation for exponents in [lo, hi], otherwise scientific.
void layout(std::string& out, const ShortestDecimal& d, int lo, int hi, bool plus_sign) {
  // The sign is kept apart from the digits, so negative zero comes out as "-0.0".
  if (d.negative) out += '-';
  const std::string& g = d.digits;
  int e = d.exponent;
  int n = static_cast<int>(g.size());
  if (e >= lo && e <= hi) {
    if (e >= 0) {
      // All digits lie left of the point: "12" with e = 3 gets two zeros and becomes "1200.0". The
      // ".0" keeps a whole number recognisable as floating point.
      if (n <= e + 1) {
        out += g;
        out.append(static_cast<size_t>(e + 1 - n), '0');
        out += ".0";
      } else {
        // The point falls inside the digits: "12345" with e = 2 splits after three of them, giving
        // "123.45".
        out.append(g, 0, static_cast<size_t>(e + 1));
        out += '.';
        out.append(g, static_cast<size_t>(e + 1));
      }
    } else {
      // The first digit sits -e places after the point, so -e - 1 zeros precede it: "12" with e =
      // -3 becomes "0.0012".
      out += "0.";
      out.append(static_cast<size_t>(-e - 1), '0');
      out += g;
    }
    return;
  }
  // Scientific form: "15" with e = 20 becomes "1.5e+20", or "1.5e20" without plus_sign. A single
  // digit takes no point, as in "1e-7".
  out += g[0];
  if (n > 1) {
    out += '.';
    out.append(g, 1);
  }
  out += 'e';
  if (e < 0) {
    out += '-';
  } else if (plus_sign) {
    out += '+';
  }
  out += std::to_string(e < 0 ? -e : e);
}

}  // namespace

ShortestDecimal shortest_f32(float v) { return shortest(v); }

void write_string(std::string& out, std::string_view s) {
  static const char kHex[] = "0123456789abcdef";
  out += '"';
  size_t run = 0;  // start of the pending run of bytes copied unchanged
  for (size_t i = 0; i < s.size(); ++i) {
    // The unsigned cast matters where char is signed: UTF-8 bytes from 0x80 up would otherwise be
    // negative and fail the >= 0x20 test below.
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    // Flush the unchanged bytes before this one, then start the next run after it.
    out.append(s, run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
  }
  out.append(s, run, s.size() - run);
  out += '"';
}

void write_u64(std::string& out, uint64_t v) {
  // The longest results, the largest uint64_t and the smallest int64_t, take 20 characters, so the
  // conversion cannot run out of room.
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, end);
}

void write_i64(std::string& out, int64_t v) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, end);
}

void write_f32(std::string& out, float v) {
  // JSON has no spelling for NaN or infinity.
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  // 1e12 is written "1000000000000.0" but 1e13 as "1e+13"; 1e-6 is "0.000001" but 1e-7 stays
  // "1e-7".
  layout(out, shortest(v), -6, 12, true);
}

void write_f64(std::string& out, double v) {
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  // The plain range differs from the 32-bit one: 1e15 is still written out in full and 1e16
  // becomes "1e+16", while 1e-5 is plain and 1e-6 is scientific.
  layout(out, shortest(v), -5, 15, true);
}

std::string format_f32(float v) {
  std::string s;
  write_f32(s, v);
  return s;
}

std::string format_f64(double v) {
  std::string s;
  write_f64(s, v);
  return s;
}

// The form used when a number is quoted in a reading error: like the 64-bit writer, but a
// positive exponent has no sign (1e20).
std::string format_f64_message(double v) {
  if (!std::isfinite(v)) return std::isnan(v) ? "NaN" : (v < 0 ? "-inf" : "inf");
  std::string s;
  layout(s, shortest(v), -5, 15, false);
  return s;
}

// ---------------------------------------------------------------------------------------------
// Writer

Writer::Writer(bool pretty) : pretty_(pretty) { out_.reserve(128); }

// Writes whatever separates the next key or value from what precedes it, so it must run exactly
// once before each. has_value_ holds one flag per open container, telling whether it has an entry
// yet; its size is the nesting depth.
void Writer::before_value() {
  // A value right after its key stays on the key's line; key() has already written the comma and
  // indentation for the pair.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (has_value_.empty()) return;
  if (has_value_.back()) out_ += ',';
  if (pretty_) {
    out_ += '\n';
    out_.append(2 * has_value_.size(), ' ');
  }
  has_value_.back() = true;
}

void Writer::open(char c) {
  // This must precede the push: the comma and indentation belong to the enclosing container, not
  // the new one.
  before_value();
  out_ += c;
  has_value_.push_back(false);
}

void Writer::close(char c) {
  // An empty container closes on the same line, as "{}" or "[]", even in pretty mode. The flag is
  // popped before indenting so that the bracket lines up with the line that opened it.
  bool had = !has_value_.empty() && has_value_.back();
  if (!has_value_.empty()) has_value_.pop_back();
  if (pretty_ && had) {
    out_ += '\n';
    out_.append(2 * has_value_.size(), ' ');
  }
  out_ += c;
}

void Writer::begin_object() { open('{'); }
void Writer::end_object() { close('}'); }
void Writer::begin_array() { open('['); }
void Writer::end_array() { close(']'); }

// The key takes the separator for the whole pair, and after_key_ makes the next before_value()
// skip its own. A value must therefore follow before another key or a close.
void Writer::key(std::string_view k) {
  before_value();
  write_string(out_, k);
  out_ += pretty_ ? ": " : ":";
  after_key_ = true;
}

void Writer::string(std::string_view s) {
  before_value();
  write_string(out_, s);
}

void Writer::u64(uint64_t v) {
  before_value();
  write_u64(out_, v);
}

void Writer::i64(int64_t v) {
  before_value();
  write_i64(out_, v);
}

void Writer::f32(float v) {
  before_value();
  write_f32(out_, v);
}

void Writer::f64(double v) {
  before_value();
  write_f64(out_, v);
}

void Writer::boolean(bool v) {
  before_value();
  out_ += v ? "true" : "false";
}

void Writer::null() {
  before_value();
  out_ += "null";
}

// The text is neither checked nor re-indented, so the caller must pass one complete JSON value.
void Writer::raw(std::string_view json) {
  before_value();
  out_ += json;
}

void write_f32_array_compact(std::span<const float> values, std::string& out) {
  out += '[';
  for (size_t i = 0; i < values.size(); ++i) {
    if (i) out += ',';
    write_f32(out, values[i]);
  }
  out += ']';
}

void write_f32_array_pretty(std::span<const float> values, Writer& w) {
  // The whole array counts as one value, so the separator logic runs once and the elements go
  // straight to the buffer. The result matches begin_array(), f32() per element and end_array().
  w.before_value();
  std::string& out = w.out_;
  if (!w.pretty_) {
    write_f32_array_compact(values, out);
    return;
  }
  if (values.empty()) {
    out += "[]";
    return;
  }
  size_t depth = w.has_value_.size();
  out += '[';
  for (size_t i = 0; i < values.size(); ++i) {
    if (i) out += ',';
    out += '\n';
    // The array is never pushed on has_value_, hence the + 1 for its elements; the closing bracket
    // uses plain depth.
    out.append(2 * (depth + 1), ' ');
    write_f32(out, values[i]);
  }
  out += '\n';
  out.append(2 * depth, ' ');
  out += ']';
}

// ---------------------------------------------------------------------------------------------
// Value trees

Value::Value(int64_t v) {
  // Non-negative integers are stored unsigned, so 5 has the same kind whether it came from a
  // signed or an unsigned source.
  if (v >= 0) {
    v_ = static_cast<uint64_t>(v);
  } else {
    v_ = v;
  }
}

Value::Value(double v) {
  // NaN and infinity are not stored; v_ keeps its default state.
  if (std::isfinite(v)) v_ = v;
}

double Value::as_f64() const {
  switch (kind()) {
    // Integers beyond 2^53 may be rounded here, since a double has 53 bits of precision.
    case Kind::U64: return static_cast<double>(std::get<uint64_t>(v_));
    case Kind::I64: return static_cast<double>(std::get<int64_t>(v_));
    case Kind::F64: return std::get<double>(v_);
    default: return 0.0;
  }
}

void Value::set(std::string key, Value v) {
  // Calling set() on anything but an object discards the old content and starts an empty object.
  if (!is_object()) v_ = Object{};
  std::get<Object>(v_).insert_or_assign(std::move(key), std::move(v));
}

// Null means either not an object or no such key; a key that holds a JSON null still gives a
// pointer. The pointer refers into this value's own map, so it lasts no longer than that entry.
const Value* Value::find(std::string_view key) const {
  if (!is_object()) return nullptr;
  const Object& o = std::get<Object>(v_);
  auto it = o.find(key);
  return it == o.end() ? nullptr : &it->second;
}

// Recurses once per nesting level, and object members come out in the iteration order of Object.
void write_value(Writer& w, const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null: w.null(); break;
    case Value::Kind::Bool: w.boolean(v.as_bool()); break;
    case Value::Kind::U64: w.u64(v.as_u64()); break;
    case Value::Kind::I64: w.i64(v.as_i64()); break;
    case Value::Kind::F64: w.f64(v.as_f64()); break;
    case Value::Kind::String: w.string(v.as_string()); break;
    case Value::Kind::List:
      w.begin_array();
      for (const Value& e : v.as_array()) write_value(w, e);
      w.end_array();
      break;
    case Value::Kind::Map:
      w.begin_object();
      for (const auto& [k, e] : v.as_object()) {
        w.key(k);
        write_value(w, e);
      }
      w.end_object();
      break;
  }
}

std::string to_json_compact(const Value& v) {
  Writer w(false);
  write_value(w, v);
  return w.take();
}

std::string to_json_pretty(const Value& v) {
  Writer w(true);
  write_value(w, v);
  return w.take();
}

}  // namespace vesk::json
