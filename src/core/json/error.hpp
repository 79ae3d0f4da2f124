#pragma once
// Errors of the strict JSON reader and of the conversions built on it. The texts follow the
// well-known serde_json wording ("missing field `x` at line 1 column 20") because peers and
// stored files are judged by them.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace orv::json {

enum class ErrorCode : std::uint8_t {
  // Grammar (always found while the text is read).
  eof_while_parsing_list,
  eof_while_parsing_object,
  eof_while_parsing_string,
  eof_while_parsing_value,
  expected_colon,
  expected_list_comma_or_end,
  expected_object_comma_or_end,
  expected_some_ident,
  expected_some_value,
  invalid_escape,
  invalid_number,
  number_out_of_range,
  invalid_unicode_code_point,
  control_character_while_parsing_string,
  key_must_be_a_string,
  lone_leading_surrogate_in_hex_escape,
  trailing_comma,
  trailing_characters,
  unexpected_end_of_hex_escape,
  recursion_limit_exceeded,
  document_too_large,
  // Conversion of a read value to a C++ type.
  invalid_type,
  invalid_value,
  invalid_length,
  unknown_variant,
  missing_field,
  duplicate_field,
  custom,
};

// The fixed text of a grammar code ("EOF while parsing a value"); empty for conversion codes,
// whose texts are built from their parts.
std::string_view display(ErrorCode code);

// Which failures carry " at line L column C":
//  always     every failure, conversions included (the session file);
//  text_only  only failures found while the text is read: grammar, trailing characters and the
//             tag of an internally tagged enum (the show link);
//  never      none (converting values that did not come from a text, e.g. command arguments).
enum class Positions : std::uint8_t { always, text_only, never };

struct Error {
  ErrorCode code = ErrorCode::custom;
  std::string message;
  std::size_t line = 0;  // 0: the error carries no position
  std::size_t column = 0;

  bool has_position() const { return line != 0; }
  // "<message> at line L column C", or the message alone when there is no position.
  std::string text() const;
};

inline std::string display(const Error& e) {
  return e.text();
}

// The failure of a text too long for a document (its offsets are 32-bit).
Error too_large_error();

// Line (from 1) and column of a byte offset: the column counts the bytes between the last line
// feed before `offset` and `offset`, so a failure at the first byte of a line is column 1 when
// the reader has consumed that byte and column 0 when it has not.
struct LineColumn {
  std::size_t line = 1;
  std::size_t column = 0;
};
LineColumn line_column(std::string_view text, std::size_t offset);

}  // namespace orv::json
