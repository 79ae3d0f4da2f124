/*
 * Builds JSON text by appending to a string the caller owns, or passes the same calls on to a
 * ValueSink. On the text path a value first goes through before_value, which places commas and
 * line breaks from two pieces of state: the stack of open containers and the flag that a key was
 * just written. Callers must pair each begin with its end and give a key before each value in an
 * object. Strings are copied in unchanged runs, with escapes and replacements written between
 * them.
 */
#include "core/json/writer.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

#include "core/json/number_format.hpp"
#include "core/json/utf8.hpp"

namespace orv::json {

void append_string(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
  // run marks the first byte not yet copied: the bytes from run to p need no change and go out in
  // one append when an escape, a replacement or the end is reached.
  const auto* run = p;
  while (p < end) {
    // Skips eight bytes at a time while no word is flagged; a flagged one is walked byte by byte
    // below. memcpy allows any alignment.
    while (end - p >= 8) {
      std::uint64_t w;
      std::memcpy(&w, p, 8);
      if (detail::word_has_special(w)) break;
      p += 8;
    }
    if (p == end) break;
    const unsigned char c = *p;
    if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80) {
      ++p;
      continue;
    }
    if (c >= 0x80) {
      const int n = detail::utf8_sequence(p, end);
      if (n > 0) {
        p += n;
        continue;
      }
      out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
      out.append("\xEF\xBF\xBD");
      // A negative result gives the length of the ill-formed part, so -2 skips two bytes for one
      // U+FFFD.
      p += -n;
      run = p;
      continue;
    }
    out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
    switch (c) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\b':
        out.append("\\b");
        break;
      case '\t':
        out.append("\\t");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\f':
        out.append("\\f");
        break;
      case '\r':
        out.append("\\r");
        break;
      default: {
        const char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
        out.append(esc, 6);
      }
    }
    ++p;
    run = p;
  }
  out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(end - run));
  out.push_back('"');
}

namespace {

// `s` itself when it is well-formed UTF-8, else `fixed` made from it with U+FFFD in place of
// each ill-formed sequence, as append_string writes it.
std::string_view well_formed(std::string_view s, std::string& fixed) {
  const auto* begin = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = begin + s.size();
  const auto* p = begin;
  while (p < end) {
    if (*p < 0x80) {
      ++p;
      continue;
    }
    const int n = detail::utf8_sequence(p, end);
    if (n < 0) break;
    p += n;
  }
  if (p == end) return s;
  fixed.assign(s.data(), static_cast<std::size_t>(p - begin));
  while (p < end) {
    if (*p < 0x80) {
      fixed.push_back(static_cast<char>(*p++));
      continue;
    }
    const int n = detail::utf8_sequence(p, end);
    if (n > 0) {
      fixed.append(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n));
      p += n;
    } else {
      fixed.append("\xEF\xBF\xBD");
      p += -n;
    }
  }
  return fixed;
}

}  // namespace

std::string quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  append_string(out, s);
  return out;
}

void Writer::newline() {
  out_->push_back('\n');
  out_->append(open_.size() * static_cast<std::size_t>(indent_), ' ');
}

void Writer::before_value() {
  // A value after its key stays on the key's line; key() has already placed the comma for the
  // pair.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (open_.empty()) return;
  // The flag is 0 while the container is empty, so the first element sets it and later ones write
  // a comma.
  if (open_.back())
    out_->push_back(',');
  else
    open_.back() = 1;
  if (indent_ > 0) newline();
}

void Writer::begin_object() {
  if (sink_) return sink_->begin_object();
  before_value();
  out_->push_back('{');
  open_.push_back(0);
}

void Writer::end_object() {
  if (sink_) return sink_->end_object();
  const bool had = !open_.empty() && open_.back();
  // Popping first puts the closing brace at the parent's depth; an empty object stays {} on one
  // line.
  if (!open_.empty()) open_.pop_back();
  if (indent_ > 0 && had) newline();
  out_->push_back('}');
}

void Writer::begin_array() {
  if (sink_) return sink_->begin_array();
  before_value();
  out_->push_back('[');
  open_.push_back(0);
}

void Writer::end_array() {
  if (sink_) return sink_->end_array();
  const bool had = !open_.empty() && open_.back();
  if (!open_.empty()) open_.pop_back();
  if (indent_ > 0 && had) newline();
  out_->push_back(']');
}

void Writer::key(std::string_view k) {
  if (sink_) {
    // Must live until the sink call returns, since the view may point into it.
    std::string fixed;
    return sink_->key(well_formed(k, fixed));
  }
  // Cleared so that before_value treats the key as a new element, not as the value of an earlier
  // key.
  after_key_ = false;
  before_value();
  append_string(*out_, k);
  if (indent_ > 0)
    out_->append(": ");
  else
    out_->push_back(':');
  after_key_ = true;
}

void Writer::null() {
  if (sink_) return sink_->null();
  before_value();
  out_->append("null");
}

void Writer::boolean(bool b) {
  if (sink_) return sink_->boolean(b);
  before_value();
  out_->append(b ? "true" : "false");
}

void Writer::u64(std::uint64_t v) {
  if (sink_) return sink_->u64(v);
  before_value();
  char buf[24];
  out_->append(buf, static_cast<std::size_t>(std::to_chars(buf, buf + sizeof buf, v).ptr - buf));
}

void Writer::i64(std::int64_t v) {
  if (sink_) return sink_->i64(v);
  before_value();
  char buf[24];
  out_->append(buf, static_cast<std::size_t>(std::to_chars(buf, buf + sizeof buf, v).ptr - buf));
}

void Writer::f64(double v) {
  // Tested before the sink branch so that a sink gets null here too; null() does its own dispatch.
  if (!std::isfinite(v)) return null();
  if (sink_) return sink_->f64(v);
  before_value();
  char buf[kMaxFloatText];
  out_->append(buf, format_f64(v, buf));
}

void Writer::f32(float v) {
  if (!std::isfinite(v)) return null();
  char buf[kMaxFloatText];
  // Formatted first because the sink takes the text, not the number.
  const std::size_t n = format_f32(v, buf);
  if (sink_) return sink_->f32({buf, n});
  before_value();
  out_->append(buf, n);
}

void Writer::string(std::string_view s) {
  if (sink_) {
    std::string fixed;
    return sink_->string(well_formed(s, fixed));
  }
  before_value();
  append_string(*out_, s);
}

void Writer::raw(std::string_view json) {
  if (sink_) return sink_->raw(json);
  before_value();
  out_->append(json);
}

}  // namespace orv::json
