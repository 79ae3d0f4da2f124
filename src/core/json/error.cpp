/*
 * Supplies the fixed texts of grammar failures and turns byte offsets into lines and columns. The
 * parser takes both its message and its position from here, while the Decoder builds its own
 * messages and uses only line_column. Error::text joins message and position for display.
 */
#include "core/json/error.hpp"

#include <fmt/format.h>

namespace orv::json {

std::string_view display(ErrorCode code) {
  switch (code) {
    case ErrorCode::eof_while_parsing_list:
      return "EOF while parsing a list";
    case ErrorCode::eof_while_parsing_object:
      return "EOF while parsing an object";
    case ErrorCode::eof_while_parsing_string:
      return "EOF while parsing a string";
    case ErrorCode::eof_while_parsing_value:
      return "EOF while parsing a value";
    case ErrorCode::expected_colon:
      return "expected `:`";
    case ErrorCode::expected_list_comma_or_end:
      return "expected `,` or `]`";
    case ErrorCode::expected_object_comma_or_end:
      return "expected `,` or `}`";
    case ErrorCode::expected_some_ident:
      return "expected ident";
    case ErrorCode::expected_some_value:
      return "expected value";
    case ErrorCode::invalid_escape:
      return "invalid escape";
    case ErrorCode::invalid_number:
      return "invalid number";
    case ErrorCode::number_out_of_range:
      return "number out of range";
    case ErrorCode::invalid_unicode_code_point:
      return "invalid unicode code point";
    case ErrorCode::control_character_while_parsing_string:
      return "control character (\\u0000-\\u001F) found while parsing a string";
    case ErrorCode::key_must_be_a_string:
      return "key must be a string";
    // A high surrogate escape must be followed by a low one; either alone is refused.
    case ErrorCode::lone_leading_surrogate_in_hex_escape:
    case ErrorCode::unexpected_end_of_hex_escape:
      return "unpaired surrogate in hex escape";
    case ErrorCode::trailing_comma:
      return "trailing comma";
    case ErrorCode::trailing_characters:
      return "trailing characters";
    case ErrorCode::recursion_limit_exceeded:
      return "recursion limit exceeded";
    case ErrorCode::document_too_large:
      return "document too large";
    // Conversion codes end here. A new grammar code without a case would too, giving an empty
    // message, and the default keeps compilers from warning about it.
    default:
      return {};
  }
}

std::string Error::text() const {
  // Real lines count from 1, so 0 is free to mean that no position was set.
  if (line == 0) return message;
  return fmt::format("{} at line {} column {}", message, line, column);
}

LineColumn line_column(std::string_view text, std::size_t offset) {
  // Keeps the scan inside the text when an offset lies past its end.
  if (offset > text.size()) offset = text.size();
  LineColumn lc;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++lc.line;
      line_start = i + 1;
    }
  }
  lc.column = offset - line_start;
  return lc;
}

Error too_large_error() {
  Error e;
  e.code = ErrorCode::document_too_large;
  e.message = std::string(display(ErrorCode::document_too_large));
  return e;
}

}  // namespace orv::json
