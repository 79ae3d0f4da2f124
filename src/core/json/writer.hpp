#pragma once
// Streaming JSON writer into one growing std::string, with no tree in between.
//
//   std::string out;
//   orv::json::Writer w(out);
//   w.begin_object();
//   w.member("type", "banned_singers");   // key, then a value through its Codec
//   w.key("singers");
//   w.begin_array(); w.string("A"); w.end_array();
//   w.end_object();                      // {"type":"banned_singers","singers":["A"]}
//
// Commas and colons are placed by the writer. Strings get minimal escaping: only ", \ and
// U+0000..U+001F (as \b \t \n \f \r, or \u00xx in lower case); the solidus and non-ASCII
// characters are written as they are. Ill-formed UTF-8 in a string is replaced by U+FFFD, so
// writing never fails. Non-finite floats are written as null.
//
// A writer over a ValueSink hands the same calls to the sink instead of writing text: that is
// how a value reaches another value model (any.hpp) without being written out and read back.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orv::json {

template <class T>
struct Codec;

struct WriteOptions {
  // 0: compact (no whitespace at all). N > 0: one member or element per line, indented by N
  // spaces per level, ": " after keys (serde_json's pretty form with N = 2).
  int indent = 0;
};

// What a writer writes, as calls rather than text. Every string is well-formed UTF-8 by then;
// f32 and f64 are finite (the writer gives null for the others).
class ValueSink {
 public:
  virtual void begin_object() = 0;
  virtual void end_object() = 0;
  virtual void begin_array() = 0;
  virtual void end_array() = 0;
  virtual void key(std::string_view k) = 0;
  virtual void null() = 0;
  virtual void boolean(bool b) = 0;
  virtual void u64(std::uint64_t v) = 0;
  virtual void i64(std::int64_t v) = 0;
  virtual void f64(double v) = 0;
  // The text of a float as the writer writes it (its shortest form at 32 bits).
  virtual void f32(std::string_view text) = 0;
  virtual void string(std::string_view s) = 0;
  virtual void raw(std::string_view json) = 0;

 protected:
  ~ValueSink() = default;
};

class Writer {
 public:
  explicit Writer(std::string& out, WriteOptions options = {})
      : out_(&out), indent_(options.indent) {}
  explicit Writer(ValueSink& sink) : sink_(&sink) {}

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  void key(std::string_view k);

  void null();
  void boolean(bool b);
  void u64(std::uint64_t v);
  void i64(std::int64_t v);
  void f64(double v);
  void f32(float v);
  void string(std::string_view s);
  // An already written JSON value, appended as it is.
  void raw(std::string_view json);

  template <class T>
  void value(const T& v) {
    Codec<T>::write(*this, v);
  }
  void value(const char* s) { string(s); }
  template <class T>
  void member(std::string_view k, const T& v) {
    key(k);
    value(v);
  }

  // The text written so far (a writer over a string).
  std::string& out() { return *out_; }

 private:
  void before_value();
  void newline();

  std::string* out_ = nullptr;
  ValueSink* sink_ = nullptr;
  int indent_ = 0;
  bool after_key_ = false;
  std::vector<std::uint8_t> open_;  // per open container: has it an element yet
};

// Appends `s` as a JSON string (quotes included) with the escaping described above.
void append_string(std::string& out, std::string_view s);
// The same as a new string.
std::string quote(std::string_view s);

}  // namespace orv::json
