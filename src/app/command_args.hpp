#pragma once
// Decoding one command argument from its JSON value through the JSON library's codecs, so a
// mismatch is described the way the library describes it ("invalid type: string \"a\", expected
// i64", "invalid value: integer `256`, expected u8"). Text, booleans, integers, floats, UUIDs,
// times, lists, pairs, maps, records, any JSON value (nlohmann::ordered_json) and a value kept
// as its text (json::RawValue) all come with the library.
#include <expected>
#include <string>
#include <string_view>

#include "core/json/any.hpp"
#include "core/json/codec.hpp"
#include "core/json/value.hpp"

namespace orv::app {

// The argument as T (read by codec C), or the description of why it is not one. `source` is the
// text of the document that holds `v`, so a RawValue keeps the text as sent.
template <typename T, typename C = json::Codec<T>>
std::expected<T, std::string> decode_arg(const json::Value& v, std::string_view source) {
  json::Decoder decoder(json::Positions::never, source);
  T out{};
  if (!C::read(v, out, decoder)) return std::unexpected(decoder.error().text());
  return out;
}

}  // namespace orv::app
