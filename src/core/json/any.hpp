#pragma once
// Any JSON value, kept as it came: as nlohmann::json (objects then hold their members in
// ascending byte order of the keys, a repeated key keeps its later value; an integer that fits
// in 64 bits stays an integer, any other number is a double), as nlohmann::ordered_json
// (members in text order), or as the exact text of the value (RawValue).
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <utility>
#include <vector>

#include "core/json/codec.hpp"

namespace orv::json {

// Converts a read value (no limit beyond the reader's nesting limit). No object's members are
// searched one by one for each new key: an ordered object of n members takes time in
// proportion to n.
nlohmann::json to_nlohmann(const Value& v);
nlohmann::ordered_json to_ordered_nlohmann(const Value& v);
// An ordered object of these members, in their order and in time in proportion to their number:
// a repeated key keeps the place of its first member and takes the later value, as building it
// with ordered_json's operator[] gives (which searches every member before each new key).
nlohmann::ordered_json ordered_object(
    std::vector<std::pair<std::string, nlohmann::ordered_json>> members);
// The same value in the other model (members in ascending key order).
nlohmann::json to_nlohmann(const nlohmann::ordered_json& j);

namespace detail {
nlohmann::ordered_json write_ordered(void (*write)(Writer&, const void*), const void* x);
}

// `x` as its codec writes it, built directly as an ordered nlohmann value: the value that
// reading json::write(x) back would give (floats of 32 bits as their written digits, integers
// from zero up unsigned, ill-formed UTF-8 replaced, a repeated key in its first place with its
// later value), without the text in between.
template <class T, class OrderedJson = nlohmann::ordered_json>
OrderedJson to_ordered_json(const T& x) {
  return detail::write_ordered([](Writer& w, const void* p) { w.value(*static_cast<const T*>(p)); },
                               &x);
}

// Writes an nlohmann value with this library's string and number forms.
void write_nlohmann(Writer& w, const nlohmann::json& j);
void write_nlohmann(Writer& w, const nlohmann::ordered_json& j);

template <>
struct Codec<nlohmann::json> {
  static bool read(const Value& v, nlohmann::json& out, Decoder& d);
  static void write(Writer& w, const nlohmann::json& j) { write_nlohmann(w, j); }
};

template <>
struct Codec<nlohmann::ordered_json> {
  static bool read(const Value& v, nlohmann::ordered_json& out, Decoder& d);
  static void write(Writer& w, const nlohmann::ordered_json& j) { write_nlohmann(w, j); }
};

// The exact text of a value as it stood in the document, written back unchanged. Reading it
// needs the document's text: a Decoder without a source keeps a compact rewrite instead.
struct RawValue {
  std::string text;
  friend bool operator==(const RawValue&, const RawValue&) = default;
};

template <>
struct Codec<RawValue> {
  static bool read(const Value& v, RawValue& out, Decoder& d);
  static void write(Writer& w, const RawValue& r) { w.raw(r.text.empty() ? "null" : r.text); }
};

// Writes a read value back in compact form (members in text order, duplicates kept).
void write_value(Writer& w, const Value& v);

}  // namespace orv::json
