#include "core/json/any.hpp"

#include <charconv>
#include <cmath>
#include <functional>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <utility>
#include <vector>

namespace orv::json {

namespace {

using OrderedJson = nlohmann::ordered_json;
using OrderedObject = OrderedJson::object_t;

// For the keys of n members, key_at(0) .. key_at(n - 1): the index of each key's first member (a
// first member's own index), or nothing when no key repeats, as in nearly every object. Linear
// in n: the members are dealt by their keys' hashes into buckets of a few hundred (in member
// order), and each bucket is searched for repeats with a table that stays in the processor's
// nearest cache, where one table of every key would not.
template <class KeyAt>
std::vector<std::uint32_t> first_members(std::size_t n, const KeyAt& key_at) {
  std::vector<std::uint32_t> first;
  const auto mark = [&](std::size_t i, std::uint32_t of) {
    if (first.empty()) {
      first.resize(n);
      for (std::size_t k = 0; k < n; ++k) first[k] = static_cast<std::uint32_t>(k);
    }
    first[i] = of;
  };
  if (n <= 8) {
    for (std::size_t i = 1; i < n; ++i)
      for (std::size_t j = 0; j < i; ++j)
        if (key_at(j) == key_at(i)) {
          mark(i, static_cast<std::uint32_t>(j));
          break;
        }
    return first;
  }

  // Buckets by the top bits of the hash, slots within a bucket by its low bits.
  unsigned bucket_bits = 0;
  while (bucket_bits < 16 && (n >> bucket_bits) > 256) ++bucket_bits;
  const unsigned shift = 64 - bucket_bits;
  const auto bucket_of = [&](std::uint64_t h) {
    return bucket_bits == 0 ? std::size_t{0} : static_cast<std::size_t>(h >> shift);
  };
  struct Dealt {
    std::uint32_t hash;  // its low bits
    std::uint32_t member;
  };
  std::vector<std::uint64_t> hashes(n);
  std::vector<std::uint32_t> starts((std::size_t{1} << bucket_bits) + 1, 0);
  for (std::size_t i = 0; i < n; ++i) {
    hashes[i] = std::hash<std::string_view>{}(key_at(i));
    ++starts[bucket_of(hashes[i]) + 1];
  }
  for (std::size_t b = 1; b < starts.size(); ++b) starts[b] += starts[b - 1];
  std::vector<Dealt> dealt(n);
  {
    std::vector<std::uint32_t> next(starts.begin(), starts.end() - 1);
    for (std::size_t i = 0; i < n; ++i)
      dealt[next[bucket_of(hashes[i])]++] =
          Dealt{static_cast<std::uint32_t>(hashes[i]), static_cast<std::uint32_t>(i)};
  }

  constexpr std::uint32_t kFree = 0xFFFFFFFFu;
  std::vector<std::uint32_t> table;  // places in `dealt` of the first members met
  for (std::size_t b = 0; b + 1 < starts.size(); ++b) {
    const std::uint32_t from = starts[b];
    const std::uint32_t to = starts[b + 1];
    std::size_t size = 16;
    while (size < std::size_t{to - from} * 2) size *= 2;
    table.assign(size, kFree);
    const std::size_t mask = size - 1;
    for (std::uint32_t d = from; d < to; ++d) {
      const Dealt& x = dealt[d];
      std::size_t at = x.hash & mask;
      for (; table[at] != kFree; at = (at + 1) & mask) {
        const Dealt& y = dealt[table[at]];
        if (y.hash == x.hash && key_at(y.member) == key_at(x.member)) {
          mark(x.member, y.member);
          break;
        }
      }
      if (table[at] == kFree) table[at] = d;
    }
  }
  return first;
}

// Fills an ordered object with n members in order: a repeated key keeps the place of its first
// member and takes the later value, as ordered_json's operator[] gives, without searching the
// members before it for every key (which cost n * n / 2 key comparisons).
template <class KeyAt, class KeyOf, class ValueOf>
void fill_ordered(OrderedObject& obj, std::size_t n, const KeyAt& key_at, const KeyOf& key_of,
                  const ValueOf& value_of) {
  std::vector<std::uint32_t> first = first_members(n, key_at);
  obj.reserve(n);
  // The object's own vector: its emplace would search the members again.
  auto& members = static_cast<OrderedObject::Container&>(obj);
  if (first.empty()) {
    for (std::size_t i = 0; i < n; ++i) members.emplace_back(key_of(i), value_of(i));
    return;
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (first[i] == i) {
      first[i] = static_cast<std::uint32_t>(members.size());  // now its place
      members.emplace_back(key_of(i), value_of(i));
    } else {
      members[first[first[i]]].second = value_of(i);
    }
  }
}

template <class J>
J convert(const Value& v);

template <class J>
J convert_object(const Value& v) {
  J o = J::object();
  if constexpr (std::is_same_v<J, OrderedJson>) {
    const auto members = v.members();
    fill_ordered(
        o.template get_ref<OrderedObject&>(), members.size(),
        [&](std::size_t i) { return members[i].key(); },
        [&](std::size_t i) { return std::string(members[i].key()); },
        [&](std::size_t i) { return convert<J>(members[i].value); });
  } else {
    // A repeated key keeps its later value.
    auto& obj = o.template get_ref<typename J::object_t&>();
    for (const Member& m : v.members())
      obj.insert_or_assign(std::string(m.key()), convert<J>(m.value));
  }
  return o;
}

template <class J>
J convert(const Value& v) {
  switch (v.kind()) {
    case Kind::null:
      return J(nullptr);
    case Kind::boolean:
      return J(v.as_bool());
    case Kind::number:
      switch (v.number_class()) {
        case NumberClass::unsigned_int:
          return J(v.as_u64());
        case NumberClass::negative_int:
          return J(v.as_i64());
        case NumberClass::floating:
          return J(v.as_double());
      }
      break;
    case Kind::string:
      return J(std::string(v.as_string()));
    case Kind::array: {
      J a = J::array();
      auto& elements = a.template get_ref<typename J::array_t&>();
      elements.reserve(v.size());
      for (const Value& e : v.elements()) elements.push_back(convert<J>(e));
      return a;
    }
    case Kind::object:
      return convert_object<J>(v);
  }
  return J();
}

// Builds the ordered value a writer writes. Each open container keeps what it has so far; an
// object becomes one when it ends, with its size known. (Its implicit constructor makes a null
// value, which allocates nothing; the check cannot see that through nlohmann's constructors, whose
// own header marks that one the same way.)
class OrderedBuilder final : public ValueSink {  // NOLINT(bugprone-exception-escape)
 public:
  OrderedJson take() { return std::move(root_); }

  void begin_object() override { frames_.push_back(Frame{true, {}, {}}); }
  void end_object() override {
    Frame f = std::move(frames_.back());
    frames_.pop_back();
    place(ordered_object(std::move(f.members)));
  }
  void begin_array() override { frames_.push_back(Frame{false, {}, OrderedJson::array()}); }
  void end_array() override {
    OrderedJson a = std::move(frames_.back().array);
    frames_.pop_back();
    place(std::move(a));
  }
  // The member's value follows: it takes the member's place when it is done.
  void key(std::string_view k) override {
    if (!frames_.empty() && frames_.back().object) frames_.back().members.emplace_back(k, nullptr);
  }
  void null() override { place(OrderedJson(nullptr)); }
  void boolean(bool b) override { place(OrderedJson(b)); }
  void u64(std::uint64_t v) override { place(OrderedJson(v)); }
  // Text gives no sign to a number from zero up: it reads back unsigned.
  void i64(std::int64_t v) override {
    place(v >= 0 ? OrderedJson(static_cast<std::uint64_t>(v)) : OrderedJson(v));
  }
  void f64(double v) override { place(OrderedJson(v)); }
  void f32(std::string_view text) override {
    double d = 0;
    std::from_chars(text.data(), text.data() + text.size(), d);
    place(OrderedJson(d));
  }
  void string(std::string_view s) override { place(OrderedJson(std::string(s))); }
  void raw(std::string_view text) override {
    auto doc = parse(text);
    if (!doc) throw std::runtime_error("invalid JSON value: " + doc.error().text());
    place(to_ordered_nlohmann(doc->root()));
  }

 private:
  struct Frame {
    bool object;
    std::vector<std::pair<std::string, OrderedJson>> members;
    OrderedJson array;
  };

  void place(OrderedJson&& v) {
    if (frames_.empty()) {
      root_ = std::move(v);
      return;
    }
    Frame& f = frames_.back();
    if (f.object) {
      if (f.members.empty()) f.members.emplace_back();  // a value without a key
      f.members.back().second = std::move(v);
    } else {
      f.array.get_ref<OrderedJson::array_t&>().push_back(std::move(v));
    }
  }

  std::vector<Frame> frames_;
  OrderedJson root_;
};

nlohmann::json unordered(const OrderedJson& j) {
  switch (j.type()) {
    case OrderedJson::value_t::object: {
      nlohmann::json o = nlohmann::json::object();
      auto& obj = o.get_ref<nlohmann::json::object_t&>();
      for (const auto& [k, v] : j.get_ref<const OrderedObject&>()) obj.emplace(k, unordered(v));
      return o;
    }
    case OrderedJson::value_t::array: {
      nlohmann::json a = nlohmann::json::array();
      auto& elements = a.get_ref<nlohmann::json::array_t&>();
      elements.reserve(j.size());
      for (const auto& e : j) elements.push_back(unordered(e));
      return a;
    }
    case OrderedJson::value_t::string:
      return j.get_ref<const std::string&>();
    case OrderedJson::value_t::boolean:
      return j.get<bool>();
    case OrderedJson::value_t::number_integer: {
      // As text, a number from zero up reads back unsigned.
      const auto v = j.get<std::int64_t>();
      if (v >= 0) return static_cast<std::uint64_t>(v);
      return v;
    }
    case OrderedJson::value_t::number_unsigned:
      return j.get<std::uint64_t>();
    case OrderedJson::value_t::number_float: {
      const double d = j.get<double>();
      if (!std::isfinite(d)) return nullptr;  // as its text, "null", reads back
      return d;
    }
    case OrderedJson::value_t::binary:
      return nlohmann::json::binary(j.get_binary());
    default:
      return nullptr;  // null, discarded
  }
}

template <class J>
void write_j(Writer& w, const J& j) {
  switch (j.type()) {
    case J::value_t::object:
      w.begin_object();
      for (auto it = j.begin(); it != j.end(); ++it) {
        w.key(it.key());
        write_j(w, it.value());
      }
      w.end_object();
      return;
    case J::value_t::array:
      w.begin_array();
      for (const auto& e : j) write_j(w, e);
      w.end_array();
      return;
    case J::value_t::string:
      w.string(j.template get_ref<const std::string&>());
      return;
    case J::value_t::boolean:
      w.boolean(j.template get<bool>());
      return;
    case J::value_t::number_integer:
      w.i64(j.template get<std::int64_t>());
      return;
    case J::value_t::number_unsigned:
      w.u64(j.template get<std::uint64_t>());
      return;
    case J::value_t::number_float:
      w.f64(j.template get<double>());
      return;
    default:
      w.null();
      return;  // null, binary, discarded
  }
}

}  // namespace

nlohmann::json to_nlohmann(const Value& v) {
  return convert<nlohmann::json>(v);
}
nlohmann::ordered_json to_ordered_nlohmann(const Value& v) {
  return convert<nlohmann::ordered_json>(v);
}
nlohmann::ordered_json ordered_object(
    std::vector<std::pair<std::string, nlohmann::ordered_json>> members) {
  OrderedJson o = OrderedJson::object();
  fill_ordered(
      o.get_ref<OrderedObject&>(), members.size(),
      [&](std::size_t i) { return std::string_view(members[i].first); },
      [&](std::size_t i) { return std::move(members[i].first); },
      [&](std::size_t i) { return std::move(members[i].second); });
  return o;
}

nlohmann::json to_nlohmann(const nlohmann::ordered_json& j) {
  return unordered(j);
}

nlohmann::ordered_json detail::write_ordered(void (*write)(Writer&, const void*), const void* x) {
  OrderedBuilder builder;
  Writer w(builder);
  write(w, x);
  return builder.take();
}

void write_nlohmann(Writer& w, const nlohmann::json& j) {
  write_j(w, j);
}
void write_nlohmann(Writer& w, const nlohmann::ordered_json& j) {
  write_j(w, j);
}

bool Codec<nlohmann::json>::read(const Value& v, nlohmann::json& out, Decoder&) {
  out = to_nlohmann(v);
  return true;
}

bool Codec<nlohmann::ordered_json>::read(const Value& v, nlohmann::ordered_json& out, Decoder&) {
  out = to_ordered_nlohmann(v);
  return true;
}

void write_value(Writer& w, const Value& v) {
  switch (v.kind()) {
    case Kind::null:
      w.null();
      return;
    case Kind::boolean:
      w.boolean(v.as_bool());
      return;
    case Kind::number:
      switch (v.number_class()) {
        case NumberClass::unsigned_int:
          w.u64(v.as_u64());
          return;
        case NumberClass::negative_int:
          w.i64(v.as_i64());
          return;
        case NumberClass::floating:
          w.f64(v.as_double());
          return;
      }
      return;
    case Kind::string:
      w.string(v.as_string());
      return;
    case Kind::array:
      w.begin_array();
      for (const Value& e : v.elements()) write_value(w, e);
      w.end_array();
      return;
    case Kind::object:
      w.begin_object();
      for (const Member& m : v.members()) {
        w.key(m.key());
        write_value(w, m.value);
      }
      w.end_object();
      return;
  }
}

bool Codec<RawValue>::read(const Value& v, RawValue& out, Decoder& d) {
  const std::string_view src = d.source();
  if (!src.empty() && v.end_offset() <= src.size() && v.end_offset() > v.begin_offset()) {
    out.text.assign(src.substr(v.begin_offset(), v.end_offset() - v.begin_offset()));
    return true;
  }
  out.text.clear();
  Writer w(out.text);
  write_value(w, v);
  return true;
}

}  // namespace orv::json
