#pragma once
// Codec<T>: how a C++ type is read from a Value and written to a Writer. Built in: std::string,
// bool, the integer types (u8 u16 u32 u64 i8 i16 i32 i64), float (f32), double (f64), Uuid,
// SysTime (RFC 3339), std::optional, std::vector, std::set / std::unordered_set (JSON arrays,
// repeats count once), std::map / std::unordered_map with std::string or Uuid keys (JSON
// objects, a later duplicate key wins), std::pair (two-element array) and std::array. Records,
// string enumerations and tagged variants come from the descriptors of record.hpp; any JSON
// value is kept by any.hpp.
//
// Top level:
//   json::read<T>(text, options)      parse one document and convert it to T
//   json::from_value<T>(value)        convert an already read value
//   json::write(x) / json::write(x, {.indent = 2})
//
// Every codec reads into a default-constructed value; a record field that is absent keeps what
// its member initializer gave it (that is how defaults are declared).
#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/json/decoder.hpp"
#include "core/json/error.hpp"
#include "core/json/value.hpp"
#include "core/json/writer.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"

namespace orv::json {

class Record;
class Enum;
class Variants;

// Descriptor hooks, found by argument-dependent lookup in the namespace of the described type
// (declare them beside the type, define them in a .cpp; see record.hpp):
//   const orv::json::Record&   json_record(const T*);
//   const orv::json::Enum&     json_enum(const E*);
//   const orv::json::Variants& json_variants(const std::variant<...>*);
template <class T>
concept HasRecord = requires(const T* p) {
  { json_record(p) } -> std::same_as<const Record&>;
};
template <class T>
concept HasEnum = std::is_enum_v<T> && requires(const T* p) {
  { json_enum(p) } -> std::same_as<const Enum&>;
};
template <class T>
concept HasVariants = requires(const T* p) {
  { json_variants(p) } -> std::same_as<const Variants&>;
};

// Generic readers and writers behind the descriptor codecs (record.cpp, variants.cpp).
bool read_record(const Record& r, const Value& v, void* obj, Decoder& d);
void write_record(const Record& r, Writer& w, const void* obj);
bool read_enum(const Enum& e, const Value& v, std::int64_t& out, Decoder& d);
void write_enum(const Enum& e, Writer& w, std::int64_t value);
bool read_variant(const Variants& vs, const Value& v, void* obj, Decoder& d);
void write_variant(const Variants& vs, Writer& w, const void* obj);

template <class T>
struct Codec;

template <>
struct Codec<std::string> {
  static bool read(const Value& v, std::string& out, Decoder& d) { return read_string(v, out, d); }
  static void write(Writer& w, const std::string& s) { w.string(s); }
};

template <>
struct Codec<bool> {
  static bool read(const Value& v, bool& out, Decoder& d) { return read_bool(v, out, d); }
  static void write(Writer& w, bool b) { w.boolean(b); }
};

namespace detail {
template <class T>
constexpr std::string_view int_name() {
  constexpr bool s = std::is_signed_v<T>;
  switch (sizeof(T)) {
    case 1:
      return s ? "i8" : "u8";
    case 2:
      return s ? "i16" : "u16";
    case 4:
      return s ? "i32" : "u32";
    default:
      return s ? "i64" : "u64";
  }
}
}  // namespace detail

template <class T>
requires(std::is_integral_v<T> && !std::is_same_v<T, bool> &&
         !std::is_same_v<T, char>) struct Codec<T> {
  static bool read(const Value& v, T& out, Decoder& d) {
    if constexpr (std::is_signed_v<T>) {
      std::int64_t x = 0;
      if (!read_signed(v, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(),
                       detail::int_name<T>(), x, d))
        return false;
      out = static_cast<T>(x);
    } else {
      std::uint64_t x = 0;
      if (!read_unsigned(v, std::numeric_limits<T>::max(), detail::int_name<T>(), x, d))
        return false;
      out = static_cast<T>(x);
    }
    return true;
  }
  static void write(Writer& w, T x) {
    if constexpr (std::is_signed_v<T>)
      w.i64(x);
    else
      w.u64(x);
  }
};

// A platform-word argument ("usize" in the texts) held in a std::size_t. Use it as the codec of
// a field: .field<UsizeCodec>("pageSize", &Args::page_size).
struct UsizeCodec {
  static bool read(const Value& v, std::size_t& out, Decoder& d) {
    std::uint64_t x = 0;
    if (!read_unsigned(v, std::numeric_limits<std::size_t>::max(), "usize", x, d)) return false;
    out = static_cast<std::size_t>(x);
    return true;
  }
  static void write(Writer& w, std::size_t x) { w.u64(x); }
};

template <>
struct Codec<double> {
  static bool read(const Value& v, double& out, Decoder& d) { return read_f64(v, out, d); }
  static void write(Writer& w, double x) { w.f64(x); }
};

template <>
struct Codec<float> {
  static bool read(const Value& v, float& out, Decoder& d) { return read_f32(v, out, d); }
  static void write(Writer& w, float x) { w.f32(x); }
};

template <>
struct Codec<Uuid> {
  static bool read(const Value& v, Uuid& out, Decoder& d) { return read_uuid(v, out, d); }
  static void write(Writer& w, const Uuid& u);
};

template <>
struct Codec<SysTime> {
  static bool read(const Value& v, SysTime& out, Decoder& d) { return read_time(v, out, d); }
  static void write(Writer& w, const SysTime& t);
};

template <class T>
struct Codec<std::optional<T>> {
  static bool read(const Value& v, std::optional<T>& out, Decoder& d) {
    if (v.is_null()) {
      out.reset();
      return true;
    }
    out.emplace();
    return Codec<T>::read(v, *out, d);
  }
  static void write(Writer& w, const std::optional<T>& o) {
    if (o)
      Codec<T>::write(w, *o);
    else
      w.null();
  }
};

// "invalid type: ..., expected a sequence" unless `v` is an array.
bool expect_array(const Value& v, std::string_view expected, Decoder& d);
// "invalid type: ..., expected a map" unless `v` is an object.
bool expect_object(const Value& v, Decoder& d);

template <class T, class A>
struct Codec<std::vector<T, A>> {
  static bool read(const Value& v, std::vector<T, A>& out, Decoder& d) {
    if (!expect_array(v, "a sequence", d)) return false;
    out.clear();
    out.reserve(v.size());
    for (const Value& e : v.elements()) {
      out.emplace_back();
      if (!Codec<T>::read(e, out.back(), d)) return false;
    }
    return true;
  }
  static void write(Writer& w, const std::vector<T, A>& xs) {
    w.begin_array();
    for (const auto& x : xs) Codec<T>::write(w, x);
    w.end_array();
  }
};

namespace detail {
template <class S>
struct SetCodec {
  using T = typename S::value_type;
  static bool read(const Value& v, S& out, Decoder& d) {
    if (!expect_array(v, "a sequence", d)) return false;
    out.clear();
    for (const Value& e : v.elements()) {
      T x{};
      if (!Codec<T>::read(e, x, d)) return false;
      out.insert(std::move(x));
    }
    return true;
  }
  static void write(Writer& w, const S& xs) {
    w.begin_array();
    for (const auto& x : xs) Codec<T>::write(w, x);
    w.end_array();
  }
};
}  // namespace detail

template <class T, class C, class A>
struct Codec<std::set<T, C, A>> : detail::SetCodec<std::set<T, C, A>> {};
template <class T, class H, class E, class A>
struct Codec<std::unordered_set<T, H, E, A>> : detail::SetCodec<std::unordered_set<T, H, E, A>> {};

// Map keys: JSON object keys read as K and written back as text.
template <class K>
struct KeyCodec;

template <>
struct KeyCodec<std::string> {
  static bool read(std::string_view key, std::size_t, std::string& out, Decoder&) {
    out.assign(key);
    return true;
  }
  static void write(Writer& w, const std::string& k) { w.key(k); }
};

template <>
struct KeyCodec<Uuid> {
  static bool read(std::string_view key, std::size_t key_end, Uuid& out, Decoder& d) {
    return read_uuid_key(key, key_end, out, d);
  }
  static void write(Writer& w, const Uuid& k);
};

namespace detail {
template <class M>
struct MapCodec {
  using K = typename M::key_type;
  using V = typename M::mapped_type;
  static bool read(const Value& v, M& out, Decoder& d) {
    if (!expect_object(v, d)) return false;
    out.clear();
    for (const Member& m : v.members()) {
      K k{};
      if (!KeyCodec<K>::read(m.key(), m.key_end_offset(), k, d)) return false;
      V x{};
      if (!Codec<V>::read(m.value, x, d)) return false;
      out.insert_or_assign(std::move(k), std::move(x));
    }
    return true;
  }
  static void write(Writer& w, const M& xs) {
    w.begin_object();
    for (const auto& [k, x] : xs) {
      KeyCodec<K>::write(w, k);
      Codec<V>::write(w, x);
    }
    w.end_object();
  }
};

// Array of a fixed length: too short is "invalid length n, expected <what>", too long is
// "invalid length n, expected N elements in sequence".
bool expect_fixed_array(const Value& v, std::size_t n, std::string_view what, Decoder& d);
}  // namespace detail

template <class K, class V, class C, class A>
struct Codec<std::map<K, V, C, A>> : detail::MapCodec<std::map<K, V, C, A>> {};
template <class K, class V, class H, class E, class A>
struct Codec<std::unordered_map<K, V, H, E, A>>
    : detail::MapCodec<std::unordered_map<K, V, H, E, A>> {};

template <class A, class B>
struct Codec<std::pair<A, B>> {
  static bool read(const Value& v, std::pair<A, B>& out, Decoder& d) {
    if (!detail::expect_fixed_array(v, 2, "a tuple of size 2", d)) return false;
    return Codec<A>::read(v.elements()[0], out.first, d) &&
           Codec<B>::read(v.elements()[1], out.second, d);
  }
  static void write(Writer& w, const std::pair<A, B>& p) {
    w.begin_array();
    Codec<A>::write(w, p.first);
    Codec<B>::write(w, p.second);
    w.end_array();
  }
};

template <class T, std::size_t N>
struct Codec<std::array<T, N>> {
  static bool read(const Value& v, std::array<T, N>& out, Decoder& d) {
    static const std::string what = "an array of length " + std::to_string(N);
    if (!detail::expect_fixed_array(v, N, what, d)) return false;
    for (std::size_t i = 0; i < N; ++i)
      if (!Codec<T>::read(v.elements()[i], out[i], d)) return false;
    return true;
  }
  static void write(Writer& w, const std::array<T, N>& xs) {
    w.begin_array();
    for (const auto& x : xs) Codec<T>::write(w, x);
    w.end_array();
  }
};

template <class T>
requires HasRecord<T>
struct Codec<T> {
  static bool read(const Value& v, T& out, Decoder& d) {
    return read_record(json_record(static_cast<const T*>(nullptr)), v, &out, d);
  }
  static void write(Writer& w, const T& x) { write_record(json_record(&x), w, &x); }
};

template <class T>
requires HasEnum<T>
struct Codec<T> {
  static bool read(const Value& v, T& out, Decoder& d) {
    std::int64_t x = 0;
    if (!read_enum(json_enum(static_cast<const T*>(nullptr)), v, x, d)) return false;
    out = static_cast<T>(x);
    return true;
  }
  static void write(Writer& w, T x) { write_enum(json_enum(&x), w, static_cast<std::int64_t>(x)); }
};

template <class T>
requires HasVariants<T>
struct Codec<T> {
  static bool read(const Value& v, T& out, Decoder& d) {
    return read_variant(json_variants(static_cast<const T*>(nullptr)), v, &out, d);
  }
  static void write(Writer& w, const T& x) { write_variant(json_variants(&x), w, &x); }
};

struct ReadOptions {
  Positions positions = Positions::always;
  std::uint32_t recursion_limit = 128;  // see ParseOptions
};

namespace detail {
using ReadThunk = bool (*)(const Value&, void*, Decoder&);
template <class T>
bool read_thunk(const Value& v, void* p, Decoder& d) {
  return Codec<T>::read(v, *static_cast<T*>(p), d);
}
// Parses `text` and converts its value with `read`. An internally tagged enum at the top level
// (`tagged` set) is read in one pass, its tag straight from the text.
std::expected<void, Error> read_text(std::string_view text, const ReadOptions& options, void* out,
                                     ReadThunk read, const Variants* tagged);
}  // namespace detail

// Reads a whole document as T: grammar first, then the conversion, then trailing characters.
template <class T>
std::expected<T, Error> read(std::string_view text, const ReadOptions& options = {}) {
  T out{};
  const Variants* tagged = nullptr;
  if constexpr (HasVariants<T>) tagged = &json_variants(static_cast<const T*>(nullptr));
  auto r = detail::read_text(text, options, &out, &detail::read_thunk<T>, tagged);
  if (!r) return std::unexpected(std::move(r.error()));
  return out;
}

// Converts a value already read. Positions (when wanted) need the document's text.
template <class T>
std::expected<T, Error> from_value(const Value& v, Positions positions = Positions::never,
                                   std::string_view source = {}) {
  T out{};
  Decoder d(positions, source);
  if (!Codec<T>::read(v, out, d)) return std::unexpected(d.take_error());
  return out;
}

template <class T>
std::string write(const T& x, WriteOptions options = {}) {
  std::string out;
  Writer w(out, options);
  w.value(x);
  return out;
}

}  // namespace orv::json
