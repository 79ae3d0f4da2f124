#pragma once
// Descriptor-driven records, string enumerations and tagged variants: declare a type's JSON form
// once, as a short table, and one generic reader and writer serve it everywhere.
//
// A complete example (the header declares the types and the hooks; a .cpp defines the hooks):
//
//   // link/views.hpp
//   struct TipMethodView {
//     std::string label;
//     std::string url;
//   };
//   struct LineSlotSingerView {
//     std::vector<std::string> names;
//     bool is_group = false;
//     bool paused = false;                       // default when absent: the initializer
//     std::optional<std::string> band_name;
//     std::vector<std::uint32_t> night_applause;
//     std::vector<std::optional<std::string>> account_ids;
//     std::optional<std::uint32_t> wait_secs;
//   };
//   enum class JoinPolicy { end_of_line, end_of_lap, alternate };
//   struct BannedSingers { std::vector<std::string> singers; };
//   struct RemotePlay {};
//   using ServerMsg = std::variant<BannedSingers, RemotePlay>;
//
//   const orv::json::Record& json_record(const TipMethodView*);
//   const orv::json::Record& json_record(const LineSlotSingerView*);
//   const orv::json::Enum& json_enum(const JoinPolicy*);
//   const orv::json::Variants& json_variants(const ServerMsg*);
//
//   // link/views.cpp
//   namespace json = orv::json;
//   const json::Record& json_record(const TipMethodView*) {
//     static const json::Record r = json::record<TipMethodView>("TipMethodView")
//                                       .field("label", &TipMethodView::label)
//                                       .field("url", &TipMethodView::url);
//     return r;
//   }
//   const json::Record& json_record(const LineSlotSingerView*) {
//     using V = LineSlotSingerView;
//     static const json::Record r = json::record<V>("LineSlotSingerView")
//                                       .field("names", &V::names)
//                                       .field("is_group", &V::is_group)
//                                       .field("paused", &V::paused, json::defaulted)
//                                       .field("band_name", &V::band_name, json::defaulted)
//                                       .field("night_applause", &V::night_applause,
//                                       json::defaulted) .field("account_ids", &V::account_ids,
//                                       json::defaulted) .field("wait_secs", &V::wait_secs,
//                                       json::defaulted);
//     return r;
//   }
//   const json::Enum& json_enum(const JoinPolicy*) {
//     static const json::Enum e = json::enumeration<JoinPolicy>(
//         "JoinPolicy", {{"end-of-line", JoinPolicy::end_of_line},
//                        {"end-of-lap", JoinPolicy::end_of_lap},
//                        {"alternate-new-returning", JoinPolicy::alternate}});
//     return e;
//   }
//   const json::Variants& json_variants(const ServerMsg*) {
//     static const json::Variants v =
//         json::internally_tagged<ServerMsg>("ServerToHostMessage", "type")
//             .fields<BannedSingers>("banned_singers", "BannedSingers",
//                                    [](json::RecordBuilder<BannedSingers>& r) {
//                                      r.field("singers", &BannedSingers::singers);
//                                    })
//             .unit<RemotePlay>("remote_play");
//     return v;
//   }
//
//   // anywhere
//   auto msg = json::read<ServerMsg>(frame, {.positions = json::Positions::text_only});
//   std::string text = json::write(*msg);        // {"type":"banned_singers","singers":[]}
//
// Fields:
//   .field(key, &R::member)                      required; std::optional members are optional
//   .field(key, &R::member, json::defaulted)     absent -> the member initializer's value
//   .field<SomeCodec>(key, &R::member, ...)      read/written by SomeCodec (e.g. UsizeCodec)
//   .field(key, read_fn, write_fn, rule)         custom: bool(const Value&, R&, Decoder&) and
//                                                void(Writer&, const R&), for setters
// Rules when reading an object: keys in any order; unknown keys skipped whatever their value; a
// known key twice -> "duplicate field `k`"; then the first absent `required` field in declared
// order -> "missing field `k`" (an `optional` one reads as nullopt, a `defaulted` one keeps its
// initializer). An array gives the fields in declared order: it may stop early only before
// `defaulted` fields ("invalid length N, expected struct R with K elements" otherwise) and may
// not be longer ("invalid length N, expected K elements in sequence"). Writing puts every field,
// in declared order, absent optionals as null.
//
// Variants are std::variant types; each alternative is one case, declared in tag-table order:
//   internally_tagged<V>(name, tag_key)   {"type":"tag", fields...}; the tag may stand anywhere,
//                                         and ["tag", field0, field1, ...] is accepted too;
//                                         unit variants ignore other keys in the object form.
//   externally_tagged<V>(name)            "Tag" for a unit case (also {"Tag": null}),
//                                         {"Tag": value} for newtype and field cases.
//   .unit<Alt>(tag)  .newtype<Alt>(tag)  .fields<Alt>(tag[, type_name][, add_fields])
// Field cases take their fields from json_record(const Alt*) unless `add_fields` declares them.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/json/codec.hpp"

namespace orv::json {

enum class FieldRule : std::uint8_t { required, defaulted, optional };
inline constexpr FieldRule required = FieldRule::required;
inline constexpr FieldRule defaulted = FieldRule::defaulted;
inline constexpr FieldRule optional = FieldRule::optional;

struct Field {
  using ReadFn = bool (*)(const Field&, const Value&, void* record, Decoder&);
  using WriteFn = void (*)(const Field&, Writer&, const void* record);
  std::string key;
  FieldRule rule = FieldRule::required;
  std::size_t offset = 0;  // of the member within the record
  ReadFn read = nullptr;
  WriteFn write = nullptr;
  void (*user_read)() = nullptr;  // custom fields: the caller's functions
  void (*user_write)() = nullptr;
};

class Record {
 public:
  Record(std::string name, bool is_variant);

  const std::string& name() const { return name_; }
  std::span<const Field> fields() const { return fields_; }
  // "struct Name" or "struct variant Set::Name": the expected part when the value is neither
  // an object nor an array.
  const std::string& expected() const { return expected_; }
  // "struct Name with 3 elements": the expected part of an array form that is too short.
  const std::string& sequence_expected() const { return sequence_expected_; }
  int find(std::string_view key) const;

  void add(Field f);
  Record renamed(std::string name, bool is_variant) const;

 private:
  void describe();
  std::string name_;
  bool is_variant_;
  std::vector<Field> fields_;
  std::string expected_;
  std::string sequence_expected_;
};

// The record's fields read from object members or array elements (used by the tagged readers,
// which hand over buffered entries). `skip_key` names a member to pass over (the tag key);
// `end_offset` is where a missing field or a short array is reported.
bool read_record_members(const Record& r, std::span<const Member> members,
                         std::string_view skip_key, std::size_t end_offset, void* obj, Decoder& d);
bool read_record_elements(const Record& r, std::span<const Value> elements, std::size_t end_offset,
                          void* obj, Decoder& d);
// The fields as object members, without the braces.
void write_record_members(const Record& r, Writer& w, const void* obj);

namespace detail {
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class C, class T>
bool member_read(const Field& f, const Value& v, void* rec, Decoder& d) {
  return C::read(v, *reinterpret_cast<T*>(static_cast<char*>(rec) + f.offset), d);
}
template <class C, class T>
void member_write(const Field& f, Writer& w, const void* rec) {
  C::write(w, *reinterpret_cast<const T*>(static_cast<const char*>(rec) + f.offset));
}
template <class R>
bool custom_read(const Field& f, const Value& v, void* rec, Decoder& d) {
  auto fn = reinterpret_cast<bool (*)(const Value&, R&, Decoder&)>(f.user_read);
  return fn(v, *static_cast<R*>(rec), d);
}
template <class R>
void custom_write(const Field& f, Writer& w, const void* rec) {
  auto fn = reinterpret_cast<void (*)(Writer&, const R&)>(f.user_write);
  fn(w, *static_cast<const R*>(rec));
}
}  // namespace detail

template <class R>
class RecordBuilder {
 public:
  explicit RecordBuilder(std::string name, bool is_variant = false)
      : rec_(std::move(name), is_variant) {}

  template <class C = void, class T>
  RecordBuilder& field(std::string key, T R::*member,
                       FieldRule rule = detail::IsOptional<T>::value ? FieldRule::optional
                                                                     : FieldRule::required) {
    using Co = std::conditional_t<std::is_void_v<C>, Codec<T>, C>;
    Field f;
    f.key = std::move(key);
    f.rule = rule;
    const R& p = probe();
    f.offset = static_cast<std::size_t>(reinterpret_cast<const char*>(&(p.*member)) -
                                        reinterpret_cast<const char*>(&p));
    f.read = &detail::member_read<Co, T>;
    f.write = &detail::member_write<Co, T>;
    rec_.add(std::move(f));
    return *this;
  }

  RecordBuilder& field(std::string key, bool (*read)(const Value&, R&, Decoder&),
                       void (*write)(Writer&, const R&), FieldRule rule = FieldRule::required) {
    Field f;
    f.key = std::move(key);
    f.rule = rule;
    f.read = &detail::custom_read<R>;
    f.write = &detail::custom_write<R>;
    f.user_read = reinterpret_cast<void (*)()>(read);
    f.user_write = reinterpret_cast<void (*)()>(write);
    rec_.add(std::move(f));
    return *this;
  }

  Record build() const { return rec_; }
  operator Record() const { return rec_; }

 private:
  const R& probe() {
    if (!probe_) probe_ = std::make_unique<R>();
    return *probe_;
  }
  Record rec_;
  std::unique_ptr<R> probe_;
};

template <class R>
RecordBuilder<R> record(std::string name) {
  return RecordBuilder<R>(std::move(name));
}

// String enumerations: each value is written as its text; reading takes the text (or the
// lenient {"text": null}) and refuses others with "unknown variant `x`, expected ...".
class Enum {
 public:
  Enum(std::string name, std::vector<std::string> names, std::vector<std::int64_t> values);
  const std::string& name() const { return name_; }
  std::span<const std::string> names() const { return names_; }
  std::span<const std::int64_t> values() const { return values_; }
  const std::string& expected_names() const { return expected_; }
  int find(std::string_view text) const;
  int index_of_value(std::int64_t v) const;

 private:
  std::string name_;
  std::vector<std::string> names_;
  std::vector<std::int64_t> values_;
  std::string expected_;
};

template <class E>
Enum enumeration(std::string name, std::initializer_list<std::pair<const char*, E>> items) {
  std::vector<std::string> names;
  std::vector<std::int64_t> values;
  for (const auto& [n, v] : items) {
    names.emplace_back(n);
    values.push_back(static_cast<std::int64_t>(v));
  }
  return Enum(std::move(name), std::move(names), std::move(values));
}

enum class Tagging : std::uint8_t { external, internal };
enum class Shape : std::uint8_t { unit, newtype, fields };

struct VariantCase {
  std::string tag;
  Shape shape = Shape::unit;
  std::size_t alternative = 0;           // index in the std::variant
  std::shared_ptr<const Record> record;  // Shape::fields
  bool (*read_newtype)(const Value&, void* alt, Decoder&) = nullptr;
  void (*write_newtype)(Writer&, const void* alt) = nullptr;
};

class Variants {
 public:
  using IndexFn = std::size_t (*)(const void*);
  using EmplaceFn = void* (*)(void*, std::size_t);
  using GetFn = const void* (*)(const void*, std::size_t);

  Variants(std::string name, Tagging tagging, std::string tag_key, IndexFn index, EmplaceFn emplace,
           GetFn get, std::size_t alternatives);

  const std::string& name() const { return name_; }
  Tagging tagging() const { return tagging_; }
  const std::string& tag_key() const { return tag_key_; }
  bool sequence_form() const { return sequence_form_; }
  std::span<const VariantCase> cases() const { return cases_; }
  // "one of `a`, `b`, `c`" (every tag in declared order)
  const std::string& expected_tags() const { return expected_tags_; }
  // "internally tagged enum Name"
  const std::string& internal_expected() const { return internal_expected_; }
  int find(std::string_view tag) const;

  const VariantCase& case_of(const void* variant) const;
  void* emplace(void* variant, const VariantCase& c) const {
    return emplace_(variant, c.alternative);
  }
  const void* get(const void* variant, const VariantCase& c) const {
    return get_(variant, c.alternative);
  }

  void add(VariantCase c);
  void set_sequence_form(bool allowed) { sequence_form_ = allowed; }

 private:
  std::string name_;
  Tagging tagging_;
  std::string tag_key_;
  bool sequence_form_ = true;
  IndexFn index_;
  EmplaceFn emplace_;
  GetFn get_;
  std::vector<VariantCase> cases_;
  std::vector<int> case_of_alternative_;
  std::string expected_tags_;
  std::string internal_expected_;
};

namespace detail {
template <class V>
struct VariantOps;
template <class... Ts>
struct VariantOps<std::variant<Ts...>> {
  using V = std::variant<Ts...>;
  static std::size_t index(const void* p) { return static_cast<const V*>(p)->index(); }
  template <std::size_t I>
  static void* emplace_at(void* p) {
    return &static_cast<V*>(p)->template emplace<I>();
  }
  template <std::size_t I>
  static const void* get_at(const void* p) {
    return std::get_if<I>(static_cast<const V*>(p));
  }
  template <std::size_t... I>
  static void* emplace_impl(void* p, std::size_t i, std::index_sequence<I...>) {
    static constexpr void* (*table[])(void*) = {&emplace_at<I>...};
    return table[i](p);
  }
  template <std::size_t... I>
  static const void* get_impl(const void* p, std::size_t i, std::index_sequence<I...>) {
    static constexpr const void* (*table[])(const void*) = {&get_at<I>...};
    return table[i](p);
  }
  static void* emplace(void* p, std::size_t i) {
    return emplace_impl(p, i, std::index_sequence_for<Ts...>{});
  }
  static const void* get(const void* p, std::size_t i) {
    return get_impl(p, i, std::index_sequence_for<Ts...>{});
  }
  template <class A>
  static constexpr std::size_t index_of() {
    constexpr bool same[] = {std::is_same_v<A, Ts>...};
    for (std::size_t i = 0; i < sizeof...(Ts); ++i)
      if (same[i]) return i;
    return sizeof...(Ts);
  }
};

template <class A>
bool newtype_read(const Value& v, void* p, Decoder& d) {
  return Codec<A>::read(v, *static_cast<A*>(p), d);
}
template <class A>
void newtype_write(Writer& w, const void* p) {
  Codec<A>::write(w, *static_cast<const A*>(p));
}
}  // namespace detail

template <class V>
class VariantsBuilder {
  using Ops = detail::VariantOps<V>;

 public:
  VariantsBuilder(std::string name, Tagging tagging, std::string tag_key)
      : vs_(std::move(name), tagging, std::move(tag_key), &Ops::index, &Ops::emplace, &Ops::get,
            std::variant_size_v<V>) {}

  template <class Alt>
  VariantsBuilder& unit(std::string tag) {
    VariantCase c = start<Alt>(std::move(tag));
    c.shape = Shape::unit;
    vs_.add(std::move(c));
    return *this;
  }

  // External tagging only: {"Tag": value} with the value read by Alt's own codec.
  template <class Alt>
  VariantsBuilder& newtype(std::string tag) {
    VariantCase c = start<Alt>(std::move(tag));
    c.shape = Shape::newtype;
    c.read_newtype = &detail::newtype_read<Alt>;
    c.write_newtype = &detail::newtype_write<Alt>;
    vs_.add(std::move(c));
    return *this;
  }

  // Fields from json_record(const Alt*); `type_name` names the case in the texts
  // ("struct variant Set::TypeName with N elements"); it defaults to the tag.
  template <class Alt>
  VariantsBuilder& fields(std::string tag, std::string type_name = {}) {
    const Record& r = json_record(static_cast<const Alt*>(nullptr));
    return add_fields<Alt>(std::move(tag), std::move(type_name), r);
  }

  // Fields declared here: add_fields(RecordBuilder<Alt>&).
  template <class Alt, class F>
  VariantsBuilder& fields(std::string tag, std::string type_name, F&& add) {
    RecordBuilder<Alt> b(std::string{}, true);
    add(b);
    Record r = b.build();
    return add_fields<Alt>(std::move(tag), std::move(type_name), r);
  }

  // Refuse the array form (["tag", ...]) of an internally tagged set.
  VariantsBuilder& object_form_only() {
    vs_.set_sequence_form(false);
    return *this;
  }

  Variants build() const { return vs_; }
  operator Variants() const { return vs_; }

 private:
  template <class Alt>
  VariantCase start(std::string tag) {
    constexpr std::size_t i = Ops::template index_of<Alt>();
    static_assert(i < std::variant_size_v<V>, "not an alternative of this variant");
    VariantCase c;
    c.tag = std::move(tag);
    c.alternative = i;
    return c;
  }
  template <class Alt>
  VariantsBuilder& add_fields(std::string tag, std::string type_name, const Record& r) {
    if (type_name.empty()) type_name = tag;
    VariantCase c = start<Alt>(std::move(tag));
    c.shape = Shape::fields;
    c.record = std::make_shared<const Record>(r.renamed(vs_.name() + "::" + type_name, true));
    vs_.add(std::move(c));
    return *this;
  }
  Variants vs_;
};

template <class V>
VariantsBuilder<V> internally_tagged(std::string name, std::string tag_key = "type") {
  return VariantsBuilder<V>(std::move(name), Tagging::internal, std::move(tag_key));
}
template <class V>
VariantsBuilder<V> externally_tagged(std::string name) {
  return VariantsBuilder<V>(std::move(name), Tagging::external, std::string{});
}

}  // namespace orv::json
