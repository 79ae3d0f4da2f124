/*
 * Maps between tagged JSON and values that hold one of several alternatives, using a table of
 * cases that each pair a tag with an alternative. The table is filled first through add(); reading
 * then goes from tag to case, and writing goes from the alternative held to its case. read_variant
 * works on an already parsed Value, while read_text sends internally tagged input through
 * TaggedReader, which decodes during a single pass over the text. Both routes share match_tag and
 * the two case readers. A failed step returns false or null after recording its error in a Decoder
 * or the parser, so callers must stop there and take that error.
 */
#include <optional>

#include "core/json/parser.hpp"
#include "core/json/record.hpp"

namespace orv::json {

// Each alternative starts at -1, meaning no case yet, until add() stores an index.
// internal_expected_ is built from the member name_ because the parameter has been moved from by
// then, so name_ has to be initialized before it.
Variants::Variants(std::string name, Tagging tagging, std::string tag_key, IndexFn index,
                   EmplaceFn emplace, GetFn get, std::size_t alternatives)
    : name_(std::move(name)),
      tagging_(tagging),
      tag_key_(std::move(tag_key)),
      index_(index),
      emplace_(emplace),
      get_(get),
      case_of_alternative_(alternatives, -1),
      internal_expected_("internally tagged enum " + name_) {}

// All checks come before the first change, so a refused case leaves the table as it was. An
// alternative number beyond the count given to the constructor throws from at().
void Variants::add(VariantCase c) {
  if (find(c.tag) >= 0) throw std::logic_error("json variants " + name_ + ": tag twice: " + c.tag);
  if (case_of_alternative_.at(c.alternative) >= 0)
    throw std::logic_error("json variants " + name_ + ": alternative twice: " + c.tag);
  // An internal tag sits among the case's own fields, and a newtype payload has no field name to
  // sit beside it.
  if (tagging_ == Tagging::internal && c.shape == Shape::newtype)
    throw std::logic_error("json variants " + name_ + ": internal tags need field cases");
  // The index is taken before push_back: the first case gets 0, the second 1.
  case_of_alternative_[c.alternative] = static_cast<int>(cases_.size());
  cases_.push_back(std::move(c));
  std::vector<std::string> tags;
  for (const VariantCase& x : cases_) tags.push_back(x.tag);
  expected_tags_ = one_of(tags.data(), tags.size());
}

// Linear search returning an index into the cases, or -1. add() refuses repeated tags, so at most
// one case matches.
int Variants::find(std::string_view tag) const {
  for (std::size_t i = 0; i < cases_.size(); ++i)
    if (cases_[i].tag == tag) return static_cast<int>(i);
  return -1;
}

// Goes from the held alternative to its case through case_of_alternative_. An alternative that was
// never registered throws here instead of indexing cases_ with -1.
const VariantCase& Variants::case_of(const void* variant) const {
  const int c = case_of_alternative_.at(index_(variant));
  if (c < 0) throw std::logic_error("json variants " + name_ + ": alternative without a case");
  return cases_[static_cast<std::size_t>(c)];
}

namespace {

// The tag value of an internally tagged enum, already read as a Value.
const VariantCase* match_tag(const Variants& vs, const Value& tag, Decoder& d) {
  if (!tag.is_string()) {
    d.invalid_type(tag, "variant identifier");
    return nullptr;
  }
  // The pointer returned below refers to an element of the table, so no case may be added while a
  // read still uses it.
  const int i = vs.find(tag.as_string());
  if (i < 0) {
    d.unknown_variant(tag.as_string(), vs.expected_tags(), tag.end_offset());
    return nullptr;
  }
  return &vs.cases()[static_cast<std::size_t>(i)];
}

// Reads the chosen case from the entries that followed (or surrounded) the tag.
bool read_case_members(const Variants& vs, const VariantCase& c, std::span<const Member> members,
                       std::string_view skip_key, std::size_t end, void* out, Decoder& d) {
  // The alternative is put in place before its fields are read, so after a failure `out` cannot be
  // counted on to hold its former value.
  void* alt = vs.emplace(out, c);
  if (c.shape == Shape::unit) return true;  // other keys are ignored
  return read_record_members(*c.record, members, skip_key, end, alt, d);
}

bool read_case_elements(const Variants& vs, const VariantCase& c, std::span<const Value> elements,
                        std::size_t end, void* out, Decoder& d) {
  void* alt = vs.emplace(out, c);
  // Stricter than the object form: for a unit case "a", ["a", 1] fails with length 1, the tag not
  // being counted.
  if (c.shape == Shape::unit) {
    if (!elements.empty()) return d.invalid_length(elements.size(), "0 elements in sequence", end);
    return true;
  }
  return read_record_elements(*c.record, elements, end, alt, d);
}

bool read_internal(const Variants& vs, const Value& v, void* out, Decoder& d) {
  const std::string_view key = vs.tag_key();
  if (v.is_object()) {
    const VariantCase* c = nullptr;
    // The scan goes on after the tag is found so that a second tag is refused. The tag may stand
    // at any place among the members.
    for (const Member& m : v.members()) {
      if (m.key() != key) continue;
      if (c) return d.duplicate_field(key, m.key_end_offset());
      c = match_tag(vs, m.value, d);
      if (!c) return false;
    }
    if (!c) return d.missing_field(key, v.end_offset());
    return read_case_members(vs, *c, v.members(), key, v.end_offset(), out, d);
  }
  if (v.is_array() && vs.sequence_form()) {
    if (v.size() == 0) return d.missing_field(key, v.end_offset());
    const VariantCase* c = match_tag(vs, v.elements()[0], d);
    if (!c) return false;
    // Element 0 was the tag; the case reader sees only what follows it, so its positions start at
    // the first field.
    return read_case_elements(vs, *c, v.elements().subspan(1), v.end_offset(), out, d);
  }
  return d.invalid_type(v, vs.internal_expected());
}

bool read_external(const Variants& vs, const Value& v, void* out, Decoder& d) {
  // A bare string can only name a unit case; the other shapes need a payload and are refused even
  // though the tag is known.
  if (v.is_string()) {
    const int i = vs.find(v.as_string());
    if (i < 0) return d.unknown_variant(v.as_string(), vs.expected_tags(), v.end_offset());
    const VariantCase& c = vs.cases()[static_cast<std::size_t>(i)];
    if (c.shape == Shape::newtype)
      return d.invalid_type_text("unit variant", "newtype variant", v.end_offset());
    if (c.shape == Shape::fields)
      return d.invalid_type_text("unit variant", "struct variant", v.end_offset());
    vs.emplace(out, c);
    return true;
  }
  if (!v.is_object()) return d.invalid_type(v, "string or map");
  // Duplicates count towards the size, so {"a":1,"a":2} has size 2 and is refused.
  if (v.size() != 1) return d.invalid_value_text("map", "map with a single key", v.begin_offset());
  const Member& m = v.members()[0];
  const int i = vs.find(m.key());
  if (i < 0) return d.unknown_variant(m.key(), vs.expected_tags(), m.key_end_offset());
  const VariantCase& c = vs.cases()[static_cast<std::size_t>(i)];
  void* alt = vs.emplace(out, c);
  switch (c.shape) {
    case Shape::unit:
      // The lenient {"Name": null} form of a unit variant.
      return m.value.is_null() || d.invalid_type(m.value, "unit");
    case Shape::newtype:
      return c.read_newtype(m.value, alt, d);
    case Shape::fields:
      return read_record(*c.record, m.value, alt, d);
  }
  return false;
}

}  // namespace

bool read_variant(const Variants& vs, const Value& v, void* obj, Decoder& d) {
  return vs.tagging() == Tagging::internal ? read_internal(vs, v, obj, d)
                                           : read_external(vs, v, obj, d);
}

// Internal tagging writes {"tag":"a", fields...} with the tag first. External tagging writes "a"
// for a unit case and {"a": payload} otherwise. A newtype never reaches the internal branch
// because add() refuses it.
void write_variant(const Variants& vs, Writer& w, const void* obj) {
  const VariantCase& c = vs.case_of(obj);
  const void* alt = vs.get(obj, c);
  if (vs.tagging() == Tagging::internal) {
    w.begin_object();
    w.key(vs.tag_key());
    w.string(c.tag);
    if (c.shape == Shape::fields) write_record_members(*c.record, w, alt);
    w.end_object();
    return;
  }
  if (c.shape == Shape::unit) {
    w.string(c.tag);
    return;
  }
  w.begin_object();
  w.key(c.tag);
  if (c.shape == Shape::newtype)
    c.write_newtype(w, alt);
  else
    write_record(*c.record, w, alt);
  w.end_object();
}

namespace detail {

// An internally tagged enum read straight from its text in one pass: the tag is matched as it
// is met and every other entry is read once into the document and handed to the case reader.
// Failures of the text (grammar, tag, trailing characters) carry their position unless
// positions are `never`; the case reader's carry one only with `always`.
class TaggedReader {
 public:
  TaggedReader(const Variants& vs, std::string_view text, const ReadOptions& o)
      : vs_(vs),
        storage_(Storage::copy_of(text)),
        p_(*storage_, o.recursion_limit),
        positions_(o.positions),
        d_(o.positions, storage_->text) {}

  std::expected<void, Error> read(void* out) {
    if (!read_value(out)) return std::unexpected(take());
    // Runs only after the case was read, so a bad field is reported ahead of trailing characters.
    if (auto t = check_trailing(storage_->text, p_.pos()); !t) return text_failure(t.error());
    return {};
  }

 private:
  // An initial reservation, not a limit; longer input makes the vectors grow.
  static constexpr std::size_t kEntriesAtOnce = 16;

  bool read_value(void* out) {
    p_.skip_ws();
    if (p_.at_end()) return p_.fail_peek(ErrorCode::eof_while_parsing_value);
    const char c = p_.peek();
    if (c == '{') return read_object(out);
    if (c == '[' && vs_.sequence_form()) return read_array(out);
    if (c == '[')
      return text_decoder().invalid_type_text("sequence", vs_.internal_expected(), p_.pos());
    Value v;
    // The value is parsed in full first, so malformed text gives its grammar error and only a
    // well-formed value gives the type error.
    if (!p_.parse_value(v, 0)) return false;
    return text_decoder().invalid_type(v, vs_.internal_expected());
  }

  bool read_object(void* out) {
    // This object is itself the first level: a limit of 1 refuses it, a limit of 2 allows it with
    // no arrays or objects inside. Entry values are therefore parsed at depth 1.
    if (1 >= p_.recursion_limit()) return p_.fail_peek(ErrorCode::recursion_limit_exceeded);
    entries_.reserve(kEntriesAtOnce);  // a message's fields, without growing step by step
    p_.advance();
    const VariantCase* c = nullptr;
    bool first = true;
    for (;;) {
      p_.skip_ws();
      if (p_.at_end()) return p_.fail_peek(ErrorCode::eof_while_parsing_object);
      if (p_.peek() == '}') break;
      if (!first) {
        if (p_.peek() != ',') return p_.fail_peek(ErrorCode::expected_object_comma_or_end);
        p_.advance();
        p_.skip_ws();
        if (p_.at_end()) return p_.fail_peek(ErrorCode::eof_while_parsing_value);
        if (p_.peek() == '}') return p_.fail_peek(ErrorCode::trailing_comma);
      }
      first = false;
      if (p_.peek() != '"') return p_.fail_peek(ErrorCode::key_must_be_a_string);
      p_.advance();
      Member m;
      if (!p_.parse_string(m.key_, m.key_len_)) return false;
      m.key_end_ = static_cast<std::uint32_t>(p_.pos());
      const bool is_tag = m.key() == vs_.tag_key();
      // `c` is set once a tag has matched, so a repeated tag fails right after its key, before its
      // colon and value are looked at.
      if (is_tag && c) return text_decoder().duplicate_field(vs_.tag_key(), m.key_end_);
      p_.skip_ws();
      if (p_.at_end()) return p_.fail_peek(ErrorCode::eof_while_parsing_object);
      if (p_.peek() != ':') return p_.fail_peek(ErrorCode::expected_colon);
      p_.advance();
      if (is_tag) {
        // An unknown tag ends the read at once, ahead of any grammar error later in the text.
        c = read_tag();
        if (!c) return false;
      } else {
        if (!p_.parse_value(m.value, 1)) return false;
        // Fields may come before the tag, when the case is still unknown, so they are collected
        // and decoded only after the closing brace. The tag itself is never added.
        entries_.push_back(m);
      }
    }
    p_.advance();  // '}'
    const std::size_t end = p_.pos();
    if (!c) return text_decoder().missing_field(vs_.tag_key(), end);
    return read_case_members(vs_, *c, entries_, {}, end, out, d_);
  }

  bool read_array(void* out) {
    if (1 >= p_.recursion_limit()) return p_.fail_peek(ErrorCode::recursion_limit_exceeded);
    elements_.reserve(kEntriesAtOnce);
    p_.advance();
    p_.skip_ws();
    if (p_.at_end()) return p_.fail_peek(ErrorCode::eof_while_parsing_list);
    if (p_.peek() == ']') {
      p_.advance();
      return text_decoder().missing_field(vs_.tag_key(), p_.pos());
    }
    // In the array form the tag must come first. The loop then expects a comma or the end, so
    // ["a"] yields zero elements.
    const VariantCase* c = read_tag();
    if (!c) return false;
    for (;;) {
      p_.skip_ws();
      if (p_.at_end()) return p_.fail_peek(ErrorCode::eof_while_parsing_list);
      if (p_.peek() == ']') break;
      if (p_.peek() != ',') return p_.fail_peek(ErrorCode::expected_list_comma_or_end);
      p_.advance();
      p_.skip_ws();
      if (p_.at_end()) return p_.fail_peek(ErrorCode::eof_while_parsing_value);
      if (p_.peek() == ']') return p_.fail_peek(ErrorCode::trailing_comma);
      Value v;
      if (!p_.parse_value(v, 1)) return false;
      elements_.push_back(v);
    }
    p_.advance();  // ']'
    return read_case_elements(vs_, *c, elements_, p_.pos(), out, d_);
  }

  // The tag value, matched straight from the text.
  const VariantCase* read_tag() {
    p_.skip_ws();
    if (p_.at_end()) {
      p_.fail_peek(ErrorCode::eof_while_parsing_value);
      return nullptr;
    }
    const char c = p_.peek();
    // Refused at the opening bracket without reading the contents; scalars are parsed and left to
    // match_tag to judge.
    if (c == '[' || c == '{') {
      text_decoder().invalid_type_text(c == '[' ? "sequence" : "map", "variant identifier",
                                       p_.pos());
      return nullptr;
    }
    Value tag;
    if (!p_.parse_value(tag, 1)) return nullptr;
    return match_tag(vs_, tag, text_decoder());
  }

  // Failures of the text itself keep their position unless positions are never wanted.
  Decoder& text_decoder() {
    // Built once and kept, since take() later looks in it for the failure. read_tag also asks for
    // it when the tag is good, so its presence alone does not mean an error.
    if (!text_d_)
      text_d_.emplace(positions_ == Positions::never ? Positions::never : Positions::always,
                      storage_->text);
    return *text_d_;
  }

  // Call only after a failed read. Reading stops at the first failure, so if neither decoder has
  // failed the error is the parser's. The parser was not told about positions_, which is why its
  // line and column are cleared here.
  Error take() {
    if (text_d_ && text_d_->failed()) return text_d_->take_error();
    if (d_.failed()) return d_.take_error();
    Error e = p_.take_error();
    if (positions_ == Positions::never) e.line = e.column = 0;
    return e;
  }

  std::unexpected<Error> text_failure(Error e) {
    if (positions_ == Positions::never) e.line = e.column = 0;
    return std::unexpected(std::move(e));
  }

  const Variants& vs_;
  // Declared before p_ and d_, which are constructed from it; members are initialized in
  // declaration order.
  std::unique_ptr<Storage> storage_;
  Parser p_;
  Positions positions_;
  Decoder d_;
  std::optional<Decoder> text_d_;
  std::vector<Member> entries_;
  std::vector<Value> elements_;
};

std::expected<void, Error> read_text(std::string_view text, const ReadOptions& options, void* out,
                                     ReadThunk read, const Variants* tagged) {
  // Internal tagging bypasses `read` entirely; everything else is parsed into a document first and
  // decoded by `read` afterwards.
  if (tagged && tagged->tagging() == Tagging::internal) {
    TaggedReader r(*tagged, text, options);
    return r.read(out);
  }
  auto pre = parse_prefix(text, ParseOptions{options.recursion_limit});
  if (!pre) {
    if (options.positions == Positions::never) pre.error().line = pre.error().column = 0;
    return std::unexpected(std::move(pre.error()));
  }
  Decoder d(options.positions, pre->doc.text());
  if (!read(pre->doc.root(), out, d)) return std::unexpected(d.take_error());
  // pre->end is an offset into the same text: for `"a" x` it is 3, and the x is reported. Decoding
  // errors win because they return earlier.
  auto t = check_trailing(text, pre->end);
  if (!t && options.positions == Positions::never) t.error().line = t.error().column = 0;
  return t;
}

}  // namespace detail
}  // namespace orv::json
