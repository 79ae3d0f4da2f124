#include "core/json/any.hpp"

#include <nlohmann/json.hpp>

namespace orv::json {

namespace {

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
      for (const Value& e : v.elements()) a.push_back(convert<J>(e));
      return a;
    }
    case Kind::object: {
      J o = J::object();
      // A repeated key keeps its later value.
      for (const Member& m : v.members()) o[std::string(m.key())] = convert<J>(m.value);
      return o;
    }
  }
  return J();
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
