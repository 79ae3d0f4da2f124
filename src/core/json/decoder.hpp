#pragma once
// Converting read values to C++ values: the context that collects the first failure, the
// serde-style failure texts, and the primitive conversions the codecs are built from.
//
//   Decoder d;                                   // no positions: command arguments
//   std::uint32_t page;
//   if (!read_unsigned(*v, UINT32_MAX, "u32", tmp, d)) return d.error().message;
//       // "invalid type: string \"a\", expected u32"
//
// Value descriptions: string "text" (escaped as the writer escapes), integer `5`, floating
// point `7.0` (shortest text as the writer writes it; an integer too large for 64 bits is a
// float), boolean `true`, null, sequence, map.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/json/error.hpp"
#include "core/json/value.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"

namespace orv::json {

class Decoder {
 public:
  // `source` is the document text the values came from; positions are computed from it when
  // `positions` is always (conversion failures never get one otherwise).
  explicit Decoder(Positions positions = Positions::never, std::string_view source = {})
      : positions_(positions), source_(source) {}

  // Each records the failure (the first one only) and returns false.
  bool invalid_type(const Value& found, std::string_view expected);
  bool invalid_value(const Value& found, std::string_view expected);
  // "invalid type: <unexpected>, expected <expected>" with a description that is not a value
  // (for instance "unit variant"); `offset` is where to report it.
  bool invalid_type_text(std::string_view unexpected, std::string_view expected,
                         std::size_t offset);
  bool invalid_value_text(std::string_view unexpected, std::string_view expected,
                          std::size_t offset);
  bool invalid_length(std::size_t length, std::string_view expected, std::size_t offset);
  bool missing_field(std::string_view key, std::size_t offset);
  bool duplicate_field(std::string_view key, std::size_t offset);
  // `expected_list` is the "one of `a`, `b`" part (see one_of).
  bool unknown_variant(std::string_view tag, std::string_view expected_list, std::size_t offset);
  bool custom(std::string message, std::size_t offset);
  bool fail(ErrorCode code, std::string message, std::size_t offset);

  bool failed() const { return failed_; }
  const Error& error() const { return error_; }
  Error take_error() { return std::move(error_); }

  Positions positions() const { return positions_; }
  std::string_view source() const { return source_; }

 private:
  Positions positions_;
  std::string_view source_;
  bool failed_ = false;
  Error error_;
};

// Where a failure about a value is reported: just past a scalar, at the start of an array or
// object (as serde_json reports them).
std::size_t report_offset(const Value& v);

// serde's description of a value: string "a", integer `5`, floating point `7.0`, ...
std::string describe(const Value& v);
// serde's list of allowed names: "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string one_of(const std::string* names, std::size_t count);
// "struct X with N elements" style counts: "1 element" / "N elements".
std::string element_count(std::size_t n);

// Primitive conversions. Integers accept only JSON integers (no fraction, no exponent) and
// check the range: out of range is "invalid value" with `type_name` ("u8") as the expected
// part, a float or any other kind is "invalid type".
bool read_string(const Value& v, std::string& out, Decoder& d);
bool read_bool(const Value& v, bool& out, Decoder& d);
bool read_unsigned(const Value& v, std::uint64_t max, std::string_view type_name,
                   std::uint64_t& out, Decoder& d);
bool read_signed(const Value& v, std::int64_t min, std::int64_t max, std::string_view type_name,
                 std::int64_t& out, Decoder& d);
// Any JSON number, integers included.
bool read_f64(const Value& v, double& out, Decoder& d);
// Any JSON number; a finite value beyond the range of f32 is "invalid value" (it would become
// infinity, which has no JSON form to write back).
bool read_f32(const Value& v, float& out, Decoder& d);
// A string in any form Uuid::parse takes; otherwise "UUID parsing failed: <reason>".
bool read_uuid(const Value& v, Uuid& out, Decoder& d);
// RFC 3339 date-time text with any offset, converted to UTC.
bool read_time(const Value& v, SysTime& out, Decoder& d);

// A map key given as text: `key_end` is the offset just past the key (Member::key_end_offset).
bool read_uuid_key(std::string_view key, std::size_t key_end, Uuid& out, Decoder& d);

}  // namespace orv::json
