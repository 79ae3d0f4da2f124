/*
 * Reads and writes records and string enumerations by walking tables of fields or names, so one
 * generic routine serves many types. Reading a record dispatches on the value's form: object
 * members are matched by key, array elements by position, and both paths hand each value to the
 * field's own read function with the untyped object pointer. Failures go through the Decoder's
 * error calls and stop the read at once, leaving fields read earlier already stored in the object.
 * Writing follows the declared order.
 */
#include "core/json/record.hpp"

#include <fmt/format.h>

namespace orv::json {

Record::Record(std::string name, bool is_variant)
    : name_(std::move(name)), is_variant_(is_variant) {
  describe();
}

// Both texts are built ahead of any error, and the second includes the field count, so this must
// run again after each change to the name, the variant flag or the fields.
void Record::describe() {
  expected_ = (is_variant_ ? "struct variant " : "struct ") + name_;
  sequence_expected_ = expected_ + " with " + element_count(fields_.size());
}

int Record::find(std::string_view key) const {
  for (std::size_t i = 0; i < fields_.size(); ++i)
    if (fields_[i].key == key) return static_cast<int>(i);
  return -1;
}

void Record::add(Field f) {
  // Duplicate detection keeps one bit per field.
  if (fields_.size() >= 64) throw std::length_error("json record " + name_ + ": over 64 fields");
  if (find(f.key) >= 0) throw std::logic_error("json record " + name_ + ": key twice: " + f.key);
  fields_.push_back(std::move(f));
  describe();
}

Record Record::renamed(std::string name, bool is_variant) const {
  Record r = *this;
  r.name_ = std::move(name);
  r.is_variant_ = is_variant;
  r.describe();
  return r;
}

// Each known key sets bit i of `seen`, which the 64-field cap in add() keeps within the word; key
// 3 sets 0b1000, and meeting it again is a duplicate. Unknown keys are passed over before that
// check, so they may repeat.
bool read_record_members(const Record& r, std::span<const Member> members,
                         std::string_view skip_key, std::size_t end_offset, void* obj, Decoder& d) {
  const auto fields = r.fields();
  std::uint64_t seen = 0;
  for (const Member& m : members) {
    const std::string_view key = m.key();
    // An empty `skip_key` skips nothing, so a member whose key is the empty string is still looked
    // up.
    if (!skip_key.empty() && key == skip_key) continue;
    const int i = r.find(key);
    if (i < 0) continue;
    const std::uint64_t bit = std::uint64_t{1} << i;
    if (seen & bit) return d.duplicate_field(key, m.key_end_offset());
    seen |= bit;
    const Field& f = fields[static_cast<std::size_t>(i)];
    if (!f.read(f, m.value, obj, d)) return false;
  }
  // Runs only after every member is read, so an error inside a member is reported before a missing
  // field. Absent fields that are not required are left untouched: they keep what `obj` already
  // held.
  for (std::size_t i = 0; i < fields.size(); ++i)
    if (!(seen & (std::uint64_t{1} << i)) && fields[i].rule == FieldRule::required)
      return d.missing_field(fields[i].key, end_offset);
  return true;
}

bool read_record_elements(const Record& r, std::span<const Value> elements, std::size_t end_offset,
                          void* obj, Decoder& d) {
  const auto fields = r.fields();
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const Field& f = fields[i];
    if (i >= elements.size()) {
      // Optional fields count as needed here, unlike in the object form. With fields a, b and a
      // defaulted c, two elements pass, while one element fails at i = 1.
      if (f.rule != FieldRule::defaulted)
        return d.invalid_length(i, r.sequence_expected(), end_offset);
      continue;
    }
    if (!f.read(f, elements[i], obj, d)) return false;
  }
  // Checked last, so a bad element among the declared fields is reported ahead of the excess
  // length.
  if (elements.size() > fields.size())
    return d.invalid_length(elements.size(), element_count(fields.size()) + " in sequence",
                            end_offset);
  return true;
}

bool read_record(const Record& r, const Value& v, void* obj, Decoder& d) {
  if (v.is_object()) return read_record_members(r, v.members(), {}, v.end_offset(), obj, d);
  if (v.is_array()) return read_record_elements(r, v.elements(), v.end_offset(), obj, d);
  return d.invalid_type(v, r.expected());
}

void write_record_members(const Record& r, Writer& w, const void* obj) {
  for (const Field& f : r.fields()) {
    w.key(f.key);
    f.write(f, w, obj);
  }
}

void write_record(const Record& r, Writer& w, const void* obj) {
  w.begin_object();
  write_record_members(r, w, obj);
  w.end_object();
}

// ---- string enumerations ----

Enum::Enum(std::string name, std::vector<std::string> names, std::vector<std::int64_t> values)
    : name_(std::move(name)), names_(std::move(names)), values_(std::move(values)) {
  expected_ = one_of(names_.data(), names_.size());
}

int Enum::find(std::string_view text) const {
  for (std::size_t i = 0; i < names_.size(); ++i)
    if (names_[i] == text) return static_cast<int>(i);
  return -1;
}

// If two names share a value, the first declared is found, and so is the one written; reading
// accepts both.
int Enum::index_of_value(std::int64_t v) const {
  for (std::size_t i = 0; i < values_.size(); ++i)
    if (values_[i] == v) return static_cast<int>(i);
  return -1;
}

bool read_enum(const Enum& e, const Value& v, std::int64_t& out, Decoder& d) {
  std::string_view name;
  std::size_t name_end = 0;
  const Value* payload = nullptr;
  if (v.is_string()) {
    name = v.as_string();
    name_end = v.end_offset();
  } else if (v.is_object()) {
    if (v.size() != 1)
      return d.invalid_value_text("map", "map with a single key", v.begin_offset());
    const Member& m = v.members()[0];
    name = m.key();
    name_end = m.key_end_offset();
    payload = &m.value;
  } else {
    return d.invalid_type(v, "string or map");
  }
  const int i = e.find(name);
  // The name is judged before the payload, so an unknown name is reported even when its payload is
  // also wrong. `out` is set only on success.
  if (i < 0) return d.unknown_variant(name, e.expected_names(), name_end);
  // The lenient {"name": null} form of a value without fields.
  if (payload && !payload->is_null()) return d.invalid_type(*payload, "unit");
  out = e.values()[static_cast<std::size_t>(i)];
  return true;
}

void write_enum(const Enum& e, Writer& w, std::int64_t value) {
  const int i = e.index_of_value(value);
  if (i < 0)
    throw std::logic_error(fmt::format("json enum {}: value {} has no text", e.name(), value));
  w.string(e.names()[static_cast<std::size_t>(i)]);
}

}  // namespace orv::json
