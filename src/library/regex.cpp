/*
 * Wraps PCRE2 so that callers see byte spans instead of its raw offset vector. The constructor
 * rewrites \s, compiles the pattern and notes its number of groups; find runs a single match, and
 * testing, removing and replacing are all built on it. Spans are offsets and not copies, so
 * RegexMatch::group needs the same text that find was given.
 */
#include "library/regex.hpp"

// Has to precede the include: it maps the generic PCRE2 names to the 8-bit library, whose code
// type the header declares by hand.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <memory>
#include <stdexcept>

namespace orv::library {
namespace {

// PCRE2's \s under UCP leaves out U+0085, which is White_Space; the patterns spell the
// property out instead.
constexpr std::string_view kWhiteSpaceSet =
    "\\t\\n\\x0B\\f\\r \\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}"
    "\\x{205F}\\x{3000}";

// Copies the pattern while tracking whether it is inside a character class: \s becomes a bracketed
// set outside one and the bare set inside, where further brackets would change the meaning. An
// escape is consumed together with the character after it, so "\]" does not end a class and the
// "s" after an escaped backslash stays a plain letter.
std::string expand_white_space(std::string_view pattern) {
  std::string out;
  bool in_class = false;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '\\' && i + 1 < pattern.size()) {
      const char next = pattern[++i];
      if (next == 's') {
        if (in_class) {
          out.append(kWhiteSpaceSet);
        } else {
          out.push_back('[');
          out.append(kWhiteSpaceSet);
          out.push_back(']');
        }
      } else {
        out.push_back(c);
        out.push_back(next);
      }
      continue;
    }
    if (c == '[' && !in_class) {
      in_class = true;
    } else if (c == ']' && in_class) {
      in_class = false;
    }
    out.push_back(c);
  }
  return out;
}

struct MatchDataFree {
  void operator()(pcre2_match_data* d) const { pcre2_match_data_free(d); }
};

}  // namespace

// Number 0 is the whole match. A group that does not exist or took no part gives an empty view,
// the same as a group that matched nothing.
std::string_view RegexMatch::group(std::string_view text, std::size_t number) const {
  if (number == 0) return text.substr(whole.start, whole.end - whole.start);
  if (number > groups.size()) return {};
  const std::optional<Span>& s = groups[number - 1];
  if (!s) return {};
  return text.substr(s->start, s->end - s->start);
}

Regex::Regex(std::string_view pattern) {
  const std::string expanded = expand_white_space(pattern);
  int error = 0;
  PCRE2_SIZE offset = 0;
  // Without PCRE2_DOLLAR_ENDONLY, `$` would also match before a final newline. PCRE2_UCP is what
  // extends \d and its kin beyond ASCII.
  code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(expanded.data()), expanded.size(),
                        PCRE2_UTF | PCRE2_UCP | PCRE2_DOLLAR_ENDONLY, &error, &offset, nullptr);
  if (code_ == nullptr) {
    PCRE2_UCHAR message[256];
    pcre2_get_error_message(error, message, sizeof message);
    throw std::logic_error("bad pattern " + std::string(pattern) + ": " +
                           reinterpret_cast<const char*>(message));
  }
  pcre2_jit_compile(code_, PCRE2_JIT_COMPLETE);  // falls back to the interpreter when absent
  std::uint32_t count = 0;
  pcre2_pattern_info(code_, PCRE2_INFO_CAPTURECOUNT, &count);
  group_count_ = count;
}

Regex::~Regex() {
  pcre2_code_free(code_);
}

std::optional<RegexMatch> Regex::find(std::string_view text, std::size_t from) const {
  // A start equal to the size is allowed, so an empty match at the very end can be found. Since
  // the validity check is skipped, `from` must lie on a character boundary.
  if (from > text.size()) return std::nullopt;
  std::unique_ptr<pcre2_match_data, MatchDataFree> data(
      pcre2_match_data_create_from_pattern(code_, nullptr));
  if (!data) return std::nullopt;
  // The callers hand in checked UTF-8, so PCRE2's own validity check is skipped.
  const int rc = pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), from,
                             PCRE2_NO_UTF_CHECK, data.get(), nullptr);
  // Negative covers both "no match" and matching errors such as an exceeded limit; callers see no
  // difference.
  if (rc < 0) return std::nullopt;
  const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data.get());
  RegexMatch m;
  m.whole = {ov[0], ov[1]};
  m.groups.resize(group_count_);
  for (std::size_t g = 1; g <= group_count_; ++g) {
    // rc is one more than the highest group that matched. With three groups of which only the
    // first matched, rc is 2 and the entries for groups 2 and 3 stay empty. A skipped group below
    // that is marked PCRE2_UNSET.
    if (g < static_cast<std::size_t>(rc) && ov[2 * g] != PCRE2_UNSET) {
      m.groups[g - 1] = RegexMatch::Span{ov[2 * g], ov[2 * g + 1]};
    }
  }
  return m;
}

std::string Regex::remove_first(std::string_view text) const {
  auto m = find(text);
  if (!m) return std::string(text);
  std::string out(text.substr(0, m->whole.start));
  out.append(text.substr(m->whole.end));
  return out;
}

// `copied` marks how much of the text is already in the output, `from` where to search next.
// Replacing "a*" by "-" in "ba" gives "-b--": an empty match before "b", the "a", and an empty
// match at the end. `with` is inserted literally, without group references.
std::string Regex::replace_all(std::string_view text, std::string_view with) const {
  std::string out;
  std::size_t copied = 0;
  std::size_t from = 0;
  while (from <= text.size()) {
    auto m = find(text, from);
    if (!m) break;
    out.append(text.substr(copied, m->whole.start - copied));
    out.append(with);
    copied = m->whole.end;
    if (m->whole.end == m->whole.start) {
      // An empty match: step over one whole character before looking again.
      if (m->whole.end >= text.size()) break;
      // Bytes of the form 10xxxxxx continue a character, so a two-byte "é" is passed in one step
      // and the next search does not start in its middle.
      std::size_t next = m->whole.end + 1;
      while (next < text.size() && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80) ++next;
      out.append(text.substr(m->whole.end, next - m->whole.end));
      copied = next;
      from = next;
    } else {
      from = m->whole.end;
    }
  }
  if (copied < text.size()) out.append(text.substr(copied));
  return out;
}

}  // namespace orv::library
