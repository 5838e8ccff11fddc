// JSON reading and writing shared by every part of vesk.
//
// Writing: two layouts (compact on one line; indented by two spaces per level), fixed records
// streamed member by member through `Writer`, and generic `Value` trees whose object keys are
// kept sorted by their bytes. 32-bit floats are written in their shortest round-trip form (plain
// notation for decimal exponents -6..12, otherwise 1e-7 / 2e+13); 64-bit floats likewise with
// the plain range -5..15. Non-finite numbers are written as null.
//
// Reading: `Reader` reads exactly one JSON value into fixed records or value trees. Its messages
// and positions follow one well-known convention: "<message> at line L column C", where the
// column counts bytes from 1 and marks where reading stopped. Records are accepted as objects
// (exact keys, unknown keys skipped, duplicates refused) or as arrays of their field values.
// Nesting is limited to 127 levels, the document's outermost value counting as the first, and
// the values of unknown keys count as much as the values read. Nothing recurses without bound.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.h"

namespace vesk::json {

// ---------------------------------------------------------------------------------------------
// Scalars

// Appends `s` as a JSON string: quote, backslash and the control characters are escaped
// (\b \t \n \f \r, others as \u00XX); every other byte, non-ASCII UTF-8 included, is copied.
void write_string(std::string& out, std::string_view s);
void write_u64(std::string& out, uint64_t v);
void write_i64(std::string& out, int64_t v);
// Shortest round-trip decimal of a 32-bit float; plain for exponents -6..12 ("1.0", "0.000001"),
// else scientific with a signed exponent ("1e-7", "2e+13"). NaN and infinities give "null".
void write_f32(std::string& out, float v);
// The same for 64-bit floats, plain for exponents -5..15.
void write_f64(std::string& out, double v);

std::string format_f32(float v);
std::string format_f64(double v);

// Shortest decimal digits of a finite value: v = 0.d1d2d3... x 10^(exponent+1), i.e. `exponent`
// is the power of ten of the leading digit. Zero gives digits "0" and exponent 0.
struct ShortestDecimal {
  bool negative = false;
  std::string digits;
  int exponent = 0;
};
ShortestDecimal shortest_f32(float v);

// ---------------------------------------------------------------------------------------------
// Streaming writer for fixed records, in either layout.
//
//   Writer w(/*pretty=*/true);
//   w.begin_object();
//   w.key("model"); w.string("bge");
//   w.key("dim"); w.u64(384);
//   w.end_object();
//   std::string doc = w.take();
class Writer {
 public:
  explicit Writer(bool pretty);

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  // Starts an object member; the next value call writes its value.
  void key(std::string_view k);

  void string(std::string_view s);
  void u64(uint64_t v);
  void i64(int64_t v);
  void f32(float v);
  void f64(double v);
  void boolean(bool v);
  void null();
  // Writes an already formatted JSON value (a number or a literal) as the next value.
  void raw(std::string_view json);

  bool pretty() const { return pretty_; }
  std::string& buffer() { return out_; }
  std::string take() { return std::move(out_); }

 private:
  friend void write_f32_array_pretty(std::span<const float> values, Writer& w);
  void before_value();
  void open(char c);
  void close(char c);

  bool pretty_;
  std::string out_;
  std::vector<bool> has_value_;  // one flag per open container
  bool after_key_ = false;
};

// Appends `values` as one compact array: "[1.0,0.5,null]" ("[]" when empty).
void write_f32_array_compact(std::span<const float> values, std::string& out);
// Writes `values` as the next value of `w` in w's layout; in the indented layout each element
// stands on its own line one level deeper, and an empty list is "[]".
void write_f32_array_pretty(std::span<const float> values, Writer& w);

// ---------------------------------------------------------------------------------------------
// Value trees

class Value;
using Array = std::vector<Value>;
using Object = std::map<std::string, Value, std::less<>>;

// A generic JSON value. Numbers are held as an unsigned integer, a negative signed integer or a
// 64-bit float; a float made from NaN or an infinity becomes null. A 32-bit float is widened
// exactly (0.85f is written 0.8500000238418579).
class Value {
 public:
  // In the order of the held alternatives; a List holds an Array, a Map an Object.
  enum class Kind { Null, Bool, U64, I64, F64, String, List, Map };

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : v_(b) {}
  Value(int v) : Value(static_cast<int64_t>(v)) {}
  Value(unsigned v) : v_(static_cast<uint64_t>(v)) {}
  Value(uint64_t v) : v_(v) {}
  Value(int64_t v);
  Value(float v) : Value(static_cast<double>(v)) {}
  Value(double v);
  Value(const char* s) : v_(std::string(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(Array a) : v_(std::move(a)) {}
  Value(Object o) : v_(std::move(o)) {}

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool is_null() const { return kind() == Kind::Null; }
  bool is_object() const { return kind() == Kind::Map; }
  bool is_string() const { return kind() == Kind::String; }
  bool is_array() const { return kind() == Kind::List; }
  bool is_number() const {
    Kind k = kind();
    return k == Kind::U64 || k == Kind::I64 || k == Kind::F64;
  }

  bool as_bool() const { return std::get<bool>(v_); }
  uint64_t as_u64() const { return std::get<uint64_t>(v_); }
  int64_t as_i64() const { return std::get<int64_t>(v_); }
  // Any number as a double (integers converted).
  double as_f64() const;
  const std::string& as_string() const { return std::get<std::string>(v_); }
  const Array& as_array() const { return std::get<Array>(v_); }
  Array& as_array() { return std::get<Array>(v_); }
  const Object& as_object() const { return std::get<Object>(v_); }
  Object& as_object() { return std::get<Object>(v_); }

  // Object member access; `set` inserts or replaces. `find` gives nullptr when absent or when
  // this is not an object.
  void set(std::string key, Value v);
  const Value* find(std::string_view key) const;

  bool operator==(const Value& o) const = default;

 private:
  std::variant<std::nullptr_t, bool, uint64_t, int64_t, double, std::string, Array, Object> v_;
};

std::string to_json_compact(const Value& v);
std::string to_json_pretty(const Value& v);
// Writes `v` as the next value of a streaming writer.
void write_value(Writer& w, const Value& v);

// ---------------------------------------------------------------------------------------------
// Reading

// A reading error. `line` 0 means "not positioned yet": the reader attaches the position where
// the error surfaces (see Reader::fix_position).
struct ReadError {
  std::string message;
  size_t line = 0;
  size_t column = 0;
  // "<message> at line L column C"
  std::string to_string() const;
};

// What a read step returns; like Status, it may not be dropped.
using ReadStatus = Result<void, ReadError>;

inline tl::unexpected<ReadError> ReadFail(std::string message) {
  return tl::unexpected<ReadError>(ReadError{std::move(message), 0, 0});
}

class Reader;

// One field of a fixed record. `read` reads the field's value (it is called with the reader
// positioned before the value). Fields with a default are not `required`; their target keeps
// whatever default the caller put there when the field is absent.
struct Field {
  std::string_view name;
  bool required;
  std::function<ReadStatus(Reader&)> read;
};

// A fixed record: its name for type errors ("struct Category"), its length text for arrays that
// end early ("struct Category with 6 elements") and its fields in declaration order.
struct RecordShape {
  std::string_view name;
  std::string_view length_text;
  std::vector<Field> fields;
};

// A pull reader over one JSON text. Each read_* call skips white space, reads one value and
// fails with a positioned error. Errors made by callers (ReadFail) get their position from
// the reader at the point where they are returned through it.
class Reader {
 public:
  static constexpr int kMaxDepth = 128;

  explicit Reader(std::string_view text) : s_(text) {}

  ReadStatus read_string(std::string& out, std::string_view expected = "a string");
  ReadStatus read_bool(bool& out);
  ReadStatus read_f32(float& out);
  ReadStatus read_u32(uint32_t& out);
  ReadStatus read_string_array(std::vector<std::string>& out);
  // Reads an array, calling `element` once per element with the reader before the element.
  ReadStatus read_seq(const std::function<ReadStatus(Reader&)>& element,
                      std::string_view expected = "a sequence");
  // Reads a string that must be one of `names` (a unit enumeration); `index` gets its position.
  ReadStatus read_enum(std::span<const std::string_view> names, size_t& index);
  // Reads an object, calling `member` once per member in file order with its key (a buffer
  // reused between calls, which `member` may move from) and the reader before the member's
  // value. Duplicate keys are passed on as they come.
  ReadStatus read_map(const std::function<ReadStatus(Reader&, std::string& key)>& member,
                      std::string_view expected = "a map");
  // Reads a record in object or array form.
  ReadStatus read_record(const RecordShape& shape);
  // Reads any value into a tree.
  ReadStatus read_value(Value& out);
  // Skips one well-formed value of any kind, iteratively; its arrays and objects count towards
  // the nesting limit (kMaxDepth levels in all).
  ReadStatus skip_value();
  // The first byte of the next value after white space (-1 at the end), consuming only the
  // white space: for readers that pick how to read a value by its kind.
  int peek_value() { return skip_ws(); }
  // Fast forms for readers of large tables. Each reads the next value only when it has the
  // plain form named and returns true; otherwise it consumes only the white space before the
  // value and returns false, so the general reading above takes over from there (with its
  // errors and positions).
  // A string without escapes, as a view into the text.
  bool read_plain_string(std::string_view& out);
  // An array of exactly two plain strings, views into the text; nested as one level.
  bool read_plain_string_pair(std::string_view& first, std::string_view& second);
  // An unsigned integer of at most 19 digits, written without fraction or exponent.
  bool read_plain_u64(uint64_t& out);
  // For optional fields: consumes `null` and returns true when the next value is null.
  tl::expected<bool, ReadError> take_null();
  // After the document's value: only white space may follow.
  ReadStatus end();

  // Attaches the current position to an unpositioned error.
  ReadError fix_position(ReadError e) const;

 private:
  friend struct ReaderAccess;
  int peek() const { return i_ < s_.size() ? static_cast<unsigned char>(s_[i_]) : -1; }
  // The next byte that is not white space (-1 at the end), consumed up to it.
  int skip_ws() {
    if (i_ < s_.size() && static_cast<unsigned char>(s_[i_]) > ' ')
      return static_cast<unsigned char>(s_[i_]);
    return skip_ws_run();
  }
  int skip_ws_run();
  // The length of the plain string body (no escape or control character) that starts at
  // `from`, up to its closing quote; npos when the body is not plain or not closed.
  size_t plain_string_length(size_t from) const;
  ReadError error_at(size_t index, std::string message) const;
  ReadError error(std::string message) const;       // at the last consumed byte
  ReadError peek_error(std::string message) const;  // at the next byte
  ReadError peek_invalid_type(std::string_view expected);
  ReadStatus parse_ident(std::string_view rest);
  ReadStatus parse_string_body(std::string& out);
  ReadStatus parse_escape(std::string& out);
  ReadStatus parse_unicode_escape(std::string& out);
  tl::expected<uint16_t, ReadError> decode_hex_escape();
  ReadStatus parse_number(bool positive, Value& out);
  ReadStatus enter();  // nesting check before an opening bracket or brace
  void leave() { ++remaining_depth_; }
  ReadStatus end_seq();
  ReadStatus end_map();
  ReadStatus read_record_fields_map(const RecordShape& shape);
  ReadStatus read_record_fields_seq(const RecordShape& shape);
  ReadStatus read_value_inner(Value& out);

  std::string_view s_;
  size_t i_ = 0;
  int remaining_depth_ = kMaxDepth;
};

// Reads a whole document: `read` reads its one value, then only white space may follow.
// The error, if any, is rendered with its position.
Status parse_document(std::string_view text, const std::function<ReadStatus(Reader&)>& read);

// Parses any JSON text into a value tree (nesting limited as above).
Result<Value> parse(std::string_view text);

// The description of a value met where another was expected, as used in "invalid type" messages:
// null, boolean `true`, integer `3`, floating point `1.5`, string "x", sequence, map.
std::string describe_unexpected(const Value& v);

}  // namespace vesk::json
