/*
 * Converts parsed JSON values to C++ values and words the failure when a value does not fit. Each
 * reader checks the kind first, then the range or syntax, and writes its output only on success;
 * otherwise it returns the result of a Decoder reporting method, which is false. Those methods
 * build a message and end in fail, which keeps the first failure, so callers can simply pass false
 * upwards and read the error at the top. The write functions at the end go the other way, handing
 * the text of UUIDs and times to the Writer.
 */
#include "core/json/decoder.hpp"

#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "core/json/codec.hpp"
#include "core/json/number_format.hpp"
#include "core/json/writer.hpp"
#include "core/text.hpp"

namespace orv::json {

bool Decoder::fail(ErrorCode code, std::string message, std::size_t offset) {
  // Later failures are dropped, so the error tells where decoding first went wrong even if a
  // caller carries on after a false.
  if (failed_) return false;
  failed_ = true;
  error_.code = code;
  error_.message = std::move(message);
  // When this does not hold, line stays 0, which Error::text takes as no position. Under text_only
  // the failures recorded here carry none either.
  if (positions_ == Positions::always && !source_.empty()) {
    LineColumn lc = line_column(source_, offset);
    error_.line = lc.line;
    error_.column = lc.column;
  }
  return false;
}

bool Decoder::invalid_type(const Value& found, std::string_view expected) {
  return fail(ErrorCode::invalid_type,
              fmt::format("invalid type: {}, expected {}", describe(found), expected),
              report_offset(found));
}

bool Decoder::invalid_value(const Value& found, std::string_view expected) {
  return fail(ErrorCode::invalid_value,
              fmt::format("invalid value: {}, expected {}", describe(found), expected),
              report_offset(found));
}

bool Decoder::invalid_type_text(std::string_view unexpected, std::string_view expected,
                                std::size_t offset) {
  return fail(ErrorCode::invalid_type,
              fmt::format("invalid type: {}, expected {}", unexpected, expected), offset);
}

bool Decoder::invalid_value_text(std::string_view unexpected, std::string_view expected,
                                 std::size_t offset) {
  return fail(ErrorCode::invalid_value,
              fmt::format("invalid value: {}, expected {}", unexpected, expected), offset);
}

bool Decoder::invalid_length(std::size_t length, std::string_view expected, std::size_t offset) {
  return fail(ErrorCode::invalid_length,
              fmt::format("invalid length {}, expected {}", length, expected), offset);
}

bool Decoder::missing_field(std::string_view key, std::size_t offset) {
  return fail(ErrorCode::missing_field, fmt::format("missing field `{}`", key), offset);
}

bool Decoder::duplicate_field(std::string_view key, std::size_t offset) {
  return fail(ErrorCode::duplicate_field, fmt::format("duplicate field `{}`", echoed(key)), offset);
}

bool Decoder::unknown_variant(std::string_view tag, std::string_view expected_list,
                              std::size_t offset) {
  // one_of returns an empty string for zero names, so an empty list here means there is nothing to
  // expect and the text must not end in a bare "expected".
  if (expected_list.empty())
    return fail(ErrorCode::unknown_variant,
                fmt::format("unknown variant `{}`, there are no variants", echoed(tag)), offset);
  return fail(ErrorCode::unknown_variant,
              fmt::format("unknown variant `{}`, expected {}", echoed(tag), expected_list), offset);
}

bool Decoder::custom(std::string message, std::size_t offset) {
  return fail(ErrorCode::custom, std::move(message), offset);
}

std::size_t report_offset(const Value& v) {
  return v.is_array() || v.is_object() ? v.begin_offset() : v.end_offset();
}

std::string describe(const Value& v) {
  switch (v.kind()) {
    case Kind::null:
      return "null";
    case Kind::boolean:
      return v.as_bool() ? "boolean `true`" : "boolean `false`";
    case Kind::number:
      switch (v.number_class()) {
        case NumberClass::unsigned_int:
          return fmt::format("integer `{}`", v.as_u64());
        case NumberClass::negative_int:
          return fmt::format("integer `{}`", v.as_i64());
        case NumberClass::floating:
          return fmt::format("floating point `{}`", f64_text(v.as_double()));
      }
      // Reached only for a class outside the three above; the description is then empty.
      break;
    case Kind::string:
      // echoed runs before quote, so the escapes are added to its result and are not themselves
      // altered by it.
      return "string " + quote(echoed(v.as_string()));
    case Kind::array:
      return "sequence";
    case Kind::object:
      return "map";
  }
  return {};
}

std::string one_of(const std::string* names, std::size_t count) {
  std::string out;
  if (count == 0) return out;
  if (count == 1) return fmt::format("`{}`", names[0]);
  if (count == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
  out = "one of ";
  for (std::size_t i = 0; i < count; ++i) {
    if (i) out += ", ";
    out += '`';
    out += names[i];
    out += '`';
  }
  return out;
}

std::string element_count(std::size_t n) {
  return n == 1 ? "1 element" : fmt::format("{} elements", n);
}

bool read_string(const Value& v, std::string& out, Decoder& d) {
  if (!v.is_string()) return d.invalid_type(v, "a string");
  // Copies the characters, so the result does not depend on the document staying alive.
  out.assign(v.as_string());
  return true;
}

bool read_bool(const Value& v, bool& out, Decoder& d) {
  if (!v.is_bool()) return d.invalid_type(v, "a boolean");
  out = v.as_bool();
  return true;
}

bool read_unsigned(const Value& v, std::uint64_t max, std::string_view type_name,
                   std::uint64_t& out, Decoder& d) {
  if (!v.is_integer()) return d.invalid_type(v, type_name);
  // The class is tested first so that a negative number is never read as unsigned. With a max of
  // 255, both -1 and 256 end as "invalid value", while 255 passes.
  if (v.number_class() == NumberClass::negative_int || v.as_u64() > max)
    return d.invalid_value(v, type_name);
  out = v.as_u64();
  return true;
}

bool read_signed(const Value& v, std::int64_t min, std::int64_t max, std::string_view type_name,
                 std::int64_t& out, Decoder& d) {
  if (!v.is_integer()) return d.invalid_type(v, type_name);
  if (v.number_class() == NumberClass::unsigned_int) {
    // The bound is compared as unsigned because a cast done first would turn 9223372036854775808
    // negative and let it through. This needs max to be zero or more; min is not consulted here,
    // so it must not be above zero.
    if (v.as_u64() > static_cast<std::uint64_t>(max)) return d.invalid_value(v, type_name);
    out = static_cast<std::int64_t>(v.as_u64());
    return true;
  }
  // A negative integer can only miss the lower bound. With a min of -128, -128 passes and -129 is
  // refused.
  if (v.as_i64() < min) return d.invalid_value(v, type_name);
  out = v.as_i64();
  return true;
}

bool read_f64(const Value& v, double& out, Decoder& d) {
  if (!v.is_number()) return d.invalid_type(v, "f64");
  // Integers beyond 2^53 in magnitude may be rounded to a nearby double; that is not reported as a
  // failure.
  out = v.as_double();
  return true;
}

bool read_f32(const Value& v, float& out, Decoder& d) {
  if (!v.is_number()) return d.invalid_type(v, "f32");
  const double x = v.as_double();
  const float f = static_cast<float>(x);
  // Tests the rounded result, not x: 1e39 becomes infinity and is refused, while a value just
  // above the largest float that rounds down to it is kept. Values too small for a float become
  // zero or a subnormal and are accepted.
  if (std::isinf(f)) return d.invalid_value(v, "f32");
  out = f;
  return true;
}

bool read_uuid(const Value& v, Uuid& out, Decoder& d) {
  if (!v.is_string()) return d.invalid_type(v, "a UUID string");
  auto u = Uuid::parse(v.as_string());
  // The wrong kind is an invalid_type failure, but a string that does not parse is a custom one
  // carrying the reason Uuid::parse gave, placed just past the string.
  if (!u) return d.custom("UUID parsing failed: " + u.error(), v.end_offset());
  out = *u;
  return true;
}

// A key arrives as bare text with no Value to take an offset from, so the caller passes its end.
// The failure is worded as in read_uuid.
bool read_uuid_key(std::string_view key, std::size_t key_end, Uuid& out, Decoder& d) {
  auto u = Uuid::parse(key);
  if (!u) return d.custom("UUID parsing failed: " + u.error(), key_end);
  out = *u;
  return true;
}

bool read_time(const Value& v, SysTime& out, Decoder& d) {
  if (!v.is_string()) return d.invalid_type(v, "an RFC 3339 date-time string");
  auto t = parse_rfc3339(v.as_string());
  if (!t) return d.custom(t.error(), v.end_offset());
  out = *t;
  return true;
}

// ---- codec helpers ----

bool expect_array(const Value& v, std::string_view expected, Decoder& d) {
  // The right side runs only when the kind is wrong; it records the failure and yields false, so
  // the whole expression is true just for an array.
  return v.is_array() || d.invalid_type(v, expected);
}

bool expect_object(const Value& v, Decoder& d) {
  return v.is_object() || d.invalid_type(v, "a map");
}

namespace detail {
bool expect_fixed_array(const Value& v, std::size_t n, std::string_view what, Decoder& d) {
  if (!v.is_array()) return d.invalid_type(v, what);
  // Too few elements are reported against the description in what, too many against the bare
  // count: three elements for n = 2 give "invalid length 3, expected 2 elements in sequence". Both
  // point at the end of the array, not at its start as report_offset would.
  if (v.size() < n) return d.invalid_length(v.size(), what, v.end_offset());
  if (v.size() > n)
    return d.invalid_length(v.size(), element_count(n) + " in sequence", v.end_offset());
  return true;
}
}  // namespace detail

void Codec<Uuid>::write(Writer& w, const Uuid& u) {
  w.string(u.str());
}
// Goes through key, not string, because the text is written as a member name.
void KeyCodec<Uuid>::write(Writer& w, const Uuid& k) {
  w.key(k.str());
}
void Codec<SysTime>::write(Writer& w, const SysTime& t) {
  w.string(format_rfc3339(t));
}

}  // namespace orv::json
