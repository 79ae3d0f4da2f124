#pragma once
// The strict JSON reader (RFC 8259) and its read-only document tree.
//
//   auto doc = orv::json::parse(body);            // std::expected<Document, Error>
//   if (!doc) return doc.error().text();          // "expected `,` or `}` at line 1 column 9"
//   const Value& root = doc->root();
//   if (const Value* page = root.find("page")) ...
//
// Strictness: no comments, no trailing commas, keys must be strings, whitespace is only space,
// tab, LF and CR, a byte-order mark is refused, invalid UTF-8 anywhere is refused (also inside
// strings nobody will look at), lone surrogates in \u escapes are refused, anything but
// whitespace after the value is refused, and nesting is limited (no recursion: 10,000 nested
// arrays fail cleanly). Numbers that overflow a double fail with "number out of range".
//
// Numbers keep their class the way serde_json does: an integer that fits in u64 is
// `unsigned_int`, a negative integer that fits in i64 is `negative_int`, anything else (a
// fraction, an exponent, minus zero, an integer too large for 64 bits) is `floating`.
// Objects keep their members in text order, duplicates included.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/json/error.hpp"

namespace orv::json {

enum class Kind : std::uint8_t { null, boolean, number, string, array, object };
enum class NumberClass : std::uint8_t { unsigned_int, negative_int, floating };

struct Member;
namespace detail {
class Parser;
class TaggedReader;
struct DocumentAccess;
}  // namespace detail

// One value of a document. Values are views into their Document and live as long as it does.
class Value {
 public:
  Kind kind() const { return kind_; }
  bool is_null() const { return kind_ == Kind::null; }
  bool is_bool() const { return kind_ == Kind::boolean; }
  bool is_number() const { return kind_ == Kind::number; }
  bool is_string() const { return kind_ == Kind::string; }
  bool is_array() const { return kind_ == Kind::array; }
  bool is_object() const { return kind_ == Kind::object; }

  bool as_bool() const { return u_.b; }
  NumberClass number_class() const { return cls_; }
  bool is_integer() const { return kind_ == Kind::number && cls_ != NumberClass::floating; }
  std::uint64_t as_u64() const { return u_.u; }  // when number_class() == unsigned_int
  std::int64_t as_i64() const { return u_.i; }   // when number_class() == negative_int
  double as_double() const;                      // any number, converted
  std::string_view as_string() const { return {u_.str, len_}; }  // escapes decoded

  std::span<const Value> elements() const { return {u_.arr, kind_ == Kind::array ? len_ : 0}; }
  std::span<const Member> members() const;
  std::size_t size() const { return kind_ == Kind::array || kind_ == Kind::object ? len_ : 0; }

  // The member `key` of an object; with duplicate keys the last one wins (as when an object is
  // read as a map). Null when this is not an object or has no such member.
  const Value* find(std::string_view key) const;

  // Byte offsets of the value's text within the document's text: [begin_offset, end_offset).
  std::uint32_t begin_offset() const { return begin_; }
  std::uint32_t end_offset() const { return end_; }

 private:
  friend class detail::Parser;
  friend class detail::TaggedReader;

  Kind kind_ = Kind::null;
  NumberClass cls_ = NumberClass::unsigned_int;
  std::uint32_t len_ = 0;
  std::uint32_t begin_ = 0;
  std::uint32_t end_ = 0;
  union {
    bool b;
    std::uint64_t u;
    std::int64_t i;
    double d;
    const char* str;
    const Value* arr;
    const Member* obj;
  } u_{};
};

struct Member {
  std::string_view key() const { return {key_, key_len_}; }
  // Offset just past the key's closing quote (where a repeated key is reported).
  std::uint32_t key_end_offset() const { return key_end_; }

  const char* key_ = nullptr;
  std::uint32_t key_len_ = 0;
  std::uint32_t key_end_ = 0;
  Value value;
};

inline std::span<const Member> Value::members() const {
  return {u_.obj, kind_ == Kind::object ? len_ : 0};
}

struct ParseOptions {
  // serde_json's limit: a document may nest at most recursion_limit - 1 arrays and objects, the
  // top value counting as the first (127 levels by default).
  std::uint32_t recursion_limit = 128;
};

namespace detail {
struct Storage;
}

// A parsed document: owns a copy of the text and every value. Movable; values stay valid.
class Document {
 public:
  Document();
  Document(Document&&) noexcept;
  Document& operator=(Document&&) noexcept;
  ~Document();

  const Value& root() const;
  std::string_view text() const;
  // The value's own text, as written (for numbers: their written form).
  std::string_view text_of(const Value& v) const {
    return text().substr(v.begin_offset(), v.end_offset() - v.begin_offset());
  }
  LineColumn position(std::size_t offset) const { return line_column(text(), offset); }

 private:
  friend struct detail::DocumentAccess;
  std::unique_ptr<detail::Storage> s_;
};

// Reads one whole document: one value with only whitespace around it.
std::expected<Document, Error> parse(std::string_view text, const ParseOptions& options = {});
std::expected<Document, Error> parse(std::string&& text, const ParseOptions& options = {});
inline std::expected<Document, Error> parse(const char* text, const ParseOptions& options = {}) {
  return parse(std::string_view(text), options);
}

// Reads one value and stops after it: the document holds it, `end` is the offset just past it.
// Whatever follows is left to the caller (see check_trailing).
struct Prefix {
  Document doc;
  std::size_t end = 0;
};
std::expected<Prefix, Error> parse_prefix(std::string_view text, const ParseOptions& options = {});
// "trailing characters at line L column C" unless only whitespace follows `offset`.
std::expected<void, Error> check_trailing(std::string_view text, std::size_t offset);

}  // namespace orv::json
