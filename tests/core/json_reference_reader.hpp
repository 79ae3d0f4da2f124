/*
 * Declares a JSON parser that walks NUL-terminated text with a single cursor and builds a tree of
 * plain nodes. The nodes hold raw pointers and free nothing, so ReferenceResult hands back the
 * root together with the arena.
 */
#pragma once
// The strict reader as it was before its speed work, for the tests only (see the .cpp).
#include <cstdint>
#include <memory>
#include <memory_resource>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/error.hpp"
#include "core/json/value.hpp"

namespace orv::json::reference {

// Declared ahead because RefValue only points to members, while RefMember holds a RefValue by
// value and so needs that type complete.
struct RefMember;

struct RefValue {
  Kind kind_ = Kind::null;
  NumberClass cls_ = NumberClass::unsigned_int;
  std::uint32_t len_ = 0;
  std::uint32_t begin_ = 0;
  std::uint32_t end_ = 0;
  // Owns nothing: copying a RefValue copies the str, arr or obj pointer, not what it points to.
  union {
    bool b;
    std::uint64_t u;
    std::int64_t i;
    double d;
    const char* str;
    const RefValue* arr;
    const RefMember* obj;
  } u_{};
};

struct RefMember {
  const char* key_ = nullptr;
  std::uint32_t key_len_ = 0;
  std::uint32_t key_end_ = 0;
  RefValue value;
};

class ReferenceParser {
 public:
  ReferenceParser(std::string_view text, std::pmr::memory_resource& arena,
                  std::uint32_t recursion_limit);
  void restart(std::string_view text, std::uint32_t recursion_limit);
  bool parse_value(RefValue& out, std::uint32_t depth);
  bool parse_string(const char*& out, std::uint32_t& len);

  // Has no end check: the terminating NUL is not one of the four characters, so it stops the loop.
  void skip_ws() {
    while (*p_ == ' ' || *p_ == '\n' || *p_ == '\t' || *p_ == '\r') ++p_;
  }
  bool at_end() const { return p_ == end_; }
  std::size_t pos() const { return static_cast<std::size_t>(p_ - base_); }
  bool fail_at(ErrorCode code, std::size_t offset);
  // Reports the offset just past the byte under the cursor, capped at the end: in a 5-byte text,
  // position 2 gives 3 but position 5 stays 5.
  bool fail_peek(ErrorCode code) { return fail_at(code, at_end() ? pos() : pos() + 1); }
  bool fail_message(ErrorCode code, std::string message, std::size_t offset);
  Error take_error() { return std::move(error_); }

  const RefValue* store(const RefValue* v, std::size_t n);
  const RefMember* store(const RefMember* m, std::size_t n);
  static RefValue make_object(const RefMember* m, std::uint32_t n, std::uint32_t begin,
                              std::uint32_t end);
  static RefValue make_array(const RefValue* v, std::uint32_t n, std::uint32_t begin,
                             std::uint32_t end);

 private:
  bool parse_number(RefValue& v);
  bool parse_literal(const char* rest);
  bool parse_unicode_escape();
  bool hex4(unsigned& n);

  std::string_view text_;
  std::pmr::memory_resource* arena_;
  const char* base_;
  const char* p_;
  const char* end_;
  std::uint32_t limit_;
  Error error_;

  struct Frame {
    bool object;
    std::uint32_t begin;
    std::uint32_t start;
  };
  std::vector<Frame> frames_;
  std::vector<RefValue> vals_;
  std::vector<RefMember> mems_;
  std::string scratch_;
};

// A whole document as parse() read it: the root (when ok) or the error.
struct ReferenceResult {
  bool ok = false;
  RefValue root;
  Error error;
  // A monotonic_buffer_resource can be neither copied nor moved. Behind a pointer it keeps its
  // address when the result is moved.
  std::unique_ptr<std::pmr::monotonic_buffer_resource> arena;
};
// `text` must be a std::string: its terminating NUL bounds the scan.
ReferenceResult reference_parse(const std::string& text, std::uint32_t recursion_limit = 128);

}  // namespace orv::json::reference
