// The document tree's accessors and the whole-text entry points over the parser.
#include <limits>
#include <memory>
#include <string>

#include "core/json/parser.hpp"

namespace orv::json {

// The number sits in a union, so the class decides which member may be read. Large integers may
// round: 9007199254740993 comes back as 9007199254740992.
double Value::as_double() const {
  switch (cls_) {
    case NumberClass::unsigned_int:
      return static_cast<double>(u_.u);
    case NumberClass::negative_int:
      return static_cast<double>(u_.i);
    case NumberClass::floating:
      return u_.d;
  }
  return 0;
}

const Value* Value::find(std::string_view key) const {
  if (kind_ != Kind::object) return nullptr;
  // Searches backwards so that the last of several equal keys wins: in {"a":1,"a":2}, "a" finds 2.
  // The test before the decrement keeps the unsigned index from being used after it wraps, also
  // for an empty object.
  for (std::uint32_t i = len_; i-- > 0;)
    if (u_.obj[i].key() == key) return &u_.obj[i].value;
  return nullptr;
}

// A default document holds no storage until it is given one (an empty text, a null root).
Document::Document() = default;
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;
Document::~Document() = default;

const Value& Document::root() const {
  // One null value shared by all documents without storage, so a reference can be returned in that
  // case too.
  static const Value null_root;
  return s_ ? s_->root : null_root;
}
std::string_view Document::text() const {
  return s_ ? s_->text : std::string_view();
}

namespace {

// Texts up to this size are copied into the document's one allocation rather than kept as given:
// a copy costs less than a second allocation for the arena.
constexpr std::size_t kCopiedText = 64 * 1024;

std::expected<Prefix, Error> parse_into(std::unique_ptr<detail::Storage> made,
                                        const ParseOptions& options) {
  // Taken before made is moved from: the move hands over ownership but leaves the Storage object
  // at its address.
  detail::Storage& storage = *made;
  Prefix out{detail::DocumentAccess::make(std::move(made)), 0};
  detail::Parser p(storage, options.recursion_limit);
  Value root;
  if (!p.parse_value(root, 0)) return std::unexpected(p.take_error());
  // Set only after a successful parse; on failure the partly built tree goes away with out.
  storage.root = root;
  out.end = p.pos();
  return out;
}

std::expected<Prefix, Error> parse_copy(std::string_view text, const ParseOptions& options) {
  // Checked before copy_of, so an oversized text is refused without allocating a copy of it.
  if (text.size() >= std::numeric_limits<std::uint32_t>::max())
    return std::unexpected(too_large_error());
  return parse_into(detail::Storage::copy_of(text), options);
}

std::expected<Prefix, Error> parse_owned(std::string&& text, const ParseOptions& options) {
  if (text.size() <= kCopiedText) return parse_copy(text, options);
  if (text.size() >= std::numeric_limits<std::uint32_t>::max())
    return std::unexpected(too_large_error());
  return parse_into(std::make_unique<detail::Storage>(std::move(text)), options);
}

std::expected<Document, Error> whole(std::expected<Prefix, Error> pre) {
  if (!pre) return std::unexpected(std::move(pre.error()));
  // Only whole-text parsing refuses leftovers; parse_prefix hands the end offset to its caller
  // instead. The text is read from the document here, before the document is moved out.
  if (auto t = check_trailing(pre->doc.text(), pre->end); !t) return std::unexpected(t.error());
  return std::move(pre->doc);
}

}  // namespace

std::expected<Prefix, Error> parse_prefix(std::string_view text, const ParseOptions& options) {
  return parse_copy(text, options);
}

std::expected<void, Error> check_trailing(std::string_view text, std::size_t offset) {
  std::size_t i = offset;
  while (i < text.size() &&
         (text[i] == ' ' || text[i] == '\n' || text[i] == '\t' || text[i] == '\r'))
    ++i;
  if (i == text.size()) return {};
  Error e;
  e.code = ErrorCode::trailing_characters;
  e.message = std::string(display(e.code));
  // The offset is one past the offending byte, which counts it as consumed. For "1 x", i stops at
  // 2 and the failure is at column 3.
  LineColumn lc = line_column(text, i + 1);
  e.line = lc.line;
  e.column = lc.column;
  return std::unexpected(std::move(e));
}

std::expected<Document, Error> parse(std::string&& text, const ParseOptions& options) {
  return whole(parse_owned(std::move(text), options));
}

std::expected<Document, Error> parse(std::string_view text, const ParseOptions& options) {
  return whole(parse_copy(text, options));
}

}  // namespace orv::json
