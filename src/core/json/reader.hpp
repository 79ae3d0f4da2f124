#pragma once
// A reader for many documents one after another (a server thread reading message after
// message): the arena and the parser's buffers are kept between reads.
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "core/json/error.hpp"
#include "core/json/value.hpp"

namespace orv::json {

// A reader for many documents one after another, each read as parse() reads it (the same
// values, the same errors), without copying a std::string's text and with its memory kept from
// one read to the next. What a read returns lives until the next read or the reader's end, and
// points into the text, which must stay alive and unchanged as long.
class Reader {
 public:
  Reader();
  Reader(Reader&&) noexcept;
  Reader& operator=(Reader&&) noexcept;
  ~Reader();

  // The text of a std::string is read in place: its terminating NUL bounds the scan.
  std::expected<const Value*, Error> read(const std::string& text,
                                          const ParseOptions& options = {});
  // Other text is copied first, into a buffer the reader keeps.
  std::expected<const Value*, Error> read(std::string_view text, const ParseOptions& options = {});
  std::expected<const Value*, Error> read(const char* text, const ParseOptions& options = {}) {
    return read(std::string_view(text), options);
  }

  // The text of the last read, and a value's own text within it.
  std::string_view text() const;
  std::string_view text_of(const Value& v) const {
    return text().substr(v.begin_offset(), v.end_offset() - v.begin_offset());
  }

 private:
  struct State;
  std::unique_ptr<State> s_;
};

}  // namespace orv::json
