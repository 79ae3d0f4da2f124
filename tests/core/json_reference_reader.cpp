// The strict reader as it was before its speed work, kept for the tests only: the reader of
// the library must give the same values, offsets and errors as this one on every text.
#include "core/json_reference_reader.hpp"

#include <charconv>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <limits>
#include <system_error>

#include "core/ascii.hpp"
#include "core/utf8.hpp"

namespace orv::json::reference {

namespace {

// Gives the length, 2 to 4, of the UTF-8 sequence starting at p, or a negative number when it is
// malformed or cut off. At least one byte must be readable. An ASCII byte also gives -1, so the
// caller deals with those first.
int reference_utf8_sequence(const unsigned char* p, const unsigned char* end) {
  const unsigned c = p[0];
  int need;
  unsigned lo = 0x80, hi = 0xBF;
  // Covers stray continuation bytes, and 0xC0 and 0xC1, which could only begin overlong forms.
  if (c < 0xC2) return -1;
  if (c < 0xE0) {
    need = 1;
  } else if (c < 0xF0) {
    need = 2;
    // The second byte's range is narrowed for four lead bytes: after 0xE0 and 0xF0 it shuts out
    // overlong forms, after 0xED the surrogates, and after 0xF4 everything above U+10FFFF.
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c < 0xF5) {
    need = 3;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return -1;
  }
  // The length is tested before p[1] is read, so a lead byte at the very end of the text is
  // refused without reading past it.
  if (end - p < 2 || p[1] < lo || p[1] > hi) return -1;
  for (int i = 2; i <= need; ++i)
    if (end - p <= i || (p[i] & 0xC0) != 0x80) return -i;
  return need + 1;
}

// Tests eight bytes at once for a byte that ends a plain run. Subtracting sets the high bit of a
// matching byte: 0x1F - 0x20 gives 0xFF, and a quote xored with itself is 0, which less 1 is 0xFF.
// Bytes from 0x80 up have that bit already. The answer says that there is a hit but not where.
bool reference_word_has_special(std::uint64_t w) {
  constexpr std::uint64_t ones = 0x0101010101010101ull;
  constexpr std::uint64_t highs = 0x8080808080808080ull;
  const std::uint64_t ctrl = w - ones * 0x20;
  const std::uint64_t quote = (w ^ (ones * '"')) - ones;
  const std::uint64_t bslash = (w ^ (ones * '\\')) - ones;
  return ((ctrl | quote | bslash | w) & highs) != 0;
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Bytes a string scanner must stop at: '"', '\\', controls (the text's NUL terminator among
// them) and the start of non-ASCII sequences.
struct SpecialTable {
  bool t[256];
  constexpr SpecialTable() : t() {
    for (int i = 0; i < 256; ++i) t[i] = i < 0x20 || i == '"' || i == '\\' || i >= 0x80;
  }
};
constexpr SpecialTable kSpecialRef;

// A number that overflowed a double: true when its magnitude is below one (it underflows to
// zero, as serde_json reads it) rather than above.
bool is_underflow(const char* b, const char* e) {
  // The sign has no bearing on the size, so -1e-400 and 1e-400 are judged alike.
  if (*b == '-') ++b;
  long long mag = 0;  // position of the decimal point relative to the first significant digit
  const char* p = b;
  bool seen = false;
  while (p < e && is_digit(*p)) {
    // Leading zeros are not counted, but zeros after the first other digit are, so 100 gives 3.
    if (*p != '0' || seen) {
      seen = true;
      ++mag;
    }
    ++p;
  }
  if (p < e && *p == '.') {
    ++p;
    while (p < e && is_digit(*p)) {
      // Each zero between the point and the first significant digit moves the magnitude down by
      // one: 0.001 gives -2.
      if (!seen) {
        if (*p != '0')
          seen = true;
        else
          --mag;
      }
      ++p;
    }
  }
  long long exp = 0;
  if (p < e && (*p == 'e' || *p == 'E')) {
    ++p;
    bool neg = false;
    if (*p == '+' || *p == '-') neg = *p++ == '-';
    while (p < e && is_digit(*p)) {
      // Stops taking in digits once the exponent reaches a thousand million, so a very long
      // exponent cannot overflow; the remaining digits are still passed over.
      if (exp < 1'000'000'000) exp = exp * 10 + (*p - '0');
      ++p;
    }
    if (neg) exp = -exp;
  }
  // The number is 0.d times ten to the power mag + exp, where d begins with a nonzero digit, so a
  // sum of zero or less means below one. For 1e400 it is 1 + 400, above; for 0.001e-400 it is -2 -
  // 400, below.
  return mag + exp <= 0;
}

}  // namespace

// Keeps the address of the arena, which has to outlive both the parser and the values it hands
// out.
ReferenceParser::ReferenceParser(std::string_view text, std::pmr::memory_resource& arena,
                                 std::uint32_t recursion_limit)
    : arena_(&arena) {
  restart(text, recursion_limit);
}

// Points the parser at a new text without copying it. The text must stay in place as long as the
// values do, since strings without escapes refer straight into it.
void ReferenceParser::restart(std::string_view text, std::uint32_t recursion_limit) {
  text_ = text;
  base_ = text.data();
  p_ = text.data();
  end_ = text.data() + text.size();
  // Whatever the caller asks for, nesting is capped at 4096.
  limit_ = recursion_limit > 4096u ? 4096u : recursion_limit;
  error_ = Error();
}

// Returns false like fail_message, so that a parsing step can record its error and leave in one
// statement.
bool ReferenceParser::fail_at(ErrorCode code, std::size_t offset) {
  return fail_message(code, std::string(display(code)), offset);
}

// The line and column are worked out here from the byte offset, so successful parsing never pays
// for counting lines.
bool ReferenceParser::fail_message(ErrorCode code, std::string message, std::size_t offset) {
  error_.code = code;
  error_.message = std::move(message);
  LineColumn lc = line_column(text_, offset);
  error_.line = lc.line;
  error_.column = lc.column;
  return false;
}

// Moves a finished run from the working stack into one arena block, so that the children of an
// array end up side by side. An empty run takes no memory and gives null, so the count must be
// looked at before the pointer.
const RefValue* ReferenceParser::store(const RefValue* v, std::size_t n) {
  if (n == 0) return nullptr;
  void* mem = arena_->allocate(n * sizeof(RefValue), alignof(RefValue));
  std::memcpy(mem, v, n * sizeof(RefValue));
  return static_cast<const RefValue*>(mem);
}

const RefMember* ReferenceParser::store(const RefMember* m, std::size_t n) {
  if (n == 0) return nullptr;
  void* mem = arena_->allocate(n * sizeof(RefMember), alignof(RefMember));
  std::memcpy(mem, m, n * sizeof(RefMember));
  return static_cast<const RefMember*>(mem);
}

// The begin and end offsets span the whole text of the object, from its opening brace to just past
// the closing one.
RefValue ReferenceParser::make_object(const RefMember* m, std::uint32_t n, std::uint32_t begin,
                                      std::uint32_t end) {
  RefValue v;
  v.kind_ = Kind::object;
  v.len_ = n;
  v.u_.obj = m;
  v.begin_ = begin;
  v.end_ = end;
  return v;
}

RefValue ReferenceParser::make_array(const RefValue* a, std::uint32_t n, std::uint32_t begin,
                                     std::uint32_t end) {
  RefValue v;
  v.kind_ = Kind::array;
  v.len_ = n;
  v.u_.arr = a;
  v.begin_ = begin;
  v.end_ = end;
  return v;
}

// Expects the first letter to be consumed already and rest to hold the others. The byte is taken
// before it is compared, so a mismatch counts the wrong byte in its position: "nux" fails at
// offset 3.
bool ReferenceParser::parse_literal(const char* rest) {
  for (; *rest; ++rest) {
    if (at_end()) return fail_at(ErrorCode::eof_while_parsing_value, pos());
    if (*p_++ != *rest) return fail_at(ErrorCode::expected_some_ident, pos());
  }
  return true;
}

// Scans by the JSON grammar first and converts afterwards. The digit loops have no end test: they
// stop at the NUL that follows the text, so the text must be terminated, as the std::string given
// to reference_parse is.
bool ReferenceParser::parse_number(RefValue& v) {
  const char* start = p_;
  const bool neg = *p_ == '-';
  if (neg) {
    ++p_;
    if (at_end()) return fail_at(ErrorCode::eof_while_parsing_value, pos());
  }
  const char* digits = p_;
  if (*p_ == '0') {
    ++p_;
    // A zero may not be followed by another digit, so 01 is refused at the 1.
    if (is_digit(*p_)) return fail_peek(ErrorCode::invalid_number);
  } else if (*p_ >= '1' && *p_ <= '9') {
    ++p_;
    while (is_digit(*p_)) ++p_;
  } else {
    // Steps over the offending byte so that the position includes it, as in "-x".
    ++p_;
    return fail_at(ErrorCode::invalid_number, pos());
  }
  const char* int_end = p_;
  bool is_float = false;
  if (*p_ == '.') {
    ++p_;
    if (!is_digit(*p_))
      return fail_peek(at_end() ? ErrorCode::eof_while_parsing_value : ErrorCode::invalid_number);
    while (is_digit(*p_)) ++p_;
    is_float = true;
  }
  if (*p_ == 'e' || *p_ == 'E') {
    ++p_;
    if (*p_ == '+' || *p_ == '-') ++p_;
    if (at_end()) return fail_at(ErrorCode::eof_while_parsing_value, pos());
    if (!is_digit(*p_)) {
      ++p_;
      return fail_at(ErrorCode::invalid_number, pos());
    }
    while (is_digit(*p_)) ++p_;
    is_float = true;
  }
  v.kind_ = Kind::number;
  v.begin_ = static_cast<std::uint32_t>(start - base_);
  v.end_ = static_cast<std::uint32_t>(p_ - base_);

  if (!is_float) {
    // Nineteen digits at most make 9999999999999999999, which fits in 64 bits, so no check is
    // needed up to there. Twenty may or may not fit, and more never do, since leading zeros were
    // refused above.
    const std::size_t n = static_cast<std::size_t>(int_end - digits);
    std::uint64_t mag = 0;
    bool overflow = false;
    if (n <= 19) {
      for (const char* d = digits; d < int_end; ++d)
        mag = mag * 10 + static_cast<unsigned>(*d - '0');
    } else if (n == 20) {
      for (const char* d = digits; d < int_end; ++d) {
        const unsigned dig = static_cast<unsigned>(*d - '0');
        // Tests before multiplying. For 18446744073709551615 the last step compares
        // 1844674407370955161 with an equal bound and passes; with a final 6 the bound drops by
        // one and the number becomes a float.
        if (mag > (std::numeric_limits<std::uint64_t>::max() - dig) / 10) {
          overflow = true;
          break;
        }
        mag = mag * 10 + dig;
      }
    } else {
      overflow = true;
    }
    if (!overflow) {
      if (!neg) {
        v.cls_ = NumberClass::unsigned_int;
        v.u_.u = mag;
        return true;
      }
      // Minus zero is not an integer (serde_json reads it as the float -0.0).
      if (mag != 0 && mag <= (std::uint64_t{1} << 63)) {
        v.cls_ = NumberClass::negative_int;
        // The subtraction is done unsigned, so a magnitude of 2^63 turns into the smallest int64
        // without signed overflow.
        v.u_.i = static_cast<std::int64_t>(0 - mag);
        return true;
      }
    }
  }
  // Reached by fractions, exponents, minus zero and integers too large for 64 bits. The conversion
  // starts again from the sign and has to use up exactly the scanned text.
  double d = 0;
  auto r = std::from_chars(start, p_, d);
  // from_chars gives the same code for too large and too small, so is_underflow decides between an
  // error and a zero that keeps its sign.
  if (r.ec == std::errc::result_out_of_range) {
    if (!is_underflow(start, p_)) return fail_at(ErrorCode::number_out_of_range, pos());
    d = neg ? -0.0 : 0.0;
  } else if (r.ec != std::errc() || r.ptr != p_) {
    return fail_at(ErrorCode::invalid_number, pos());
  }
  v.cls_ = NumberClass::floating;
  v.u_.d = d;
  return true;
}

bool ReferenceParser::hex4(unsigned& n) {
  // With fewer than four bytes left, the position moves to the end of the text, and the failure
  // counts as an early end even if a remaining byte is no hex digit.
  if (end_ - p_ < 4) {
    p_ = end_;
    return fail_at(ErrorCode::eof_while_parsing_string, pos());
  }
  n = 0;
  for (int i = 0; i < 4; ++i) {
    const int h = hex_digit_value(*p_++);
    if (h < 0) return fail_at(ErrorCode::invalid_escape, pos());
    n = (n << 4) | static_cast<unsigned>(h);
  }
  return true;
}

// After "\u": one code point, a surrogate pair taking two escapes. Lone surrogates are refused
// with serde_json's texts.
bool ReferenceParser::parse_unicode_escape() {
  unsigned n = 0;
  if (!hex4(n)) return false;
  if (n >= 0xDC00 && n <= 0xDFFF)
    return fail_at(ErrorCode::lone_leading_surrogate_in_hex_escape, pos());
  if (n >= 0xD800 && n <= 0xDBFF) {
    if (at_end()) return fail_at(ErrorCode::eof_while_parsing_string, pos());
    // Each byte is consumed before it is compared, so the reported position includes the byte that
    // broke the pair.
    if (*p_++ != '\\') return fail_at(ErrorCode::unexpected_end_of_hex_escape, pos());
    if (at_end()) return fail_at(ErrorCode::eof_while_parsing_string, pos());
    if (*p_++ != 'u') return fail_at(ErrorCode::unexpected_end_of_hex_escape, pos());
    unsigned n2 = 0;
    if (!hex4(n2)) return false;
    if (n2 < 0xDC00 || n2 > 0xDFFF)
      return fail_at(ErrorCode::lone_leading_surrogate_in_hex_escape, pos());
    // Each half supplies ten bits. For D83D DE00 that is 0x3D shifted by ten, 0xF400, plus 0x200,
    // which with 0x10000 gives 0x1F600.
    n = (((n - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000;
  }
  append_utf8(scratch_, n);
  return true;
}

// Starts just after the opening quote and ends just after the closing one. Without escapes the
// result points into the text itself; with them the decoded bytes are gathered in scratch_ and
// copied to the arena, since scratch_ is used again for the next string.
bool ReferenceParser::parse_string(const char*& out, std::uint32_t& len) {
  const char* start = p_;
  bool escaped = false;
  for (;;) {
    // Skip plain bytes, sixteen or eight at a time while far enough from the end.
    bool at_special = false;
#if defined(__SSE2__)
    while (end_ - p_ >= 16) {
      // Signed bytes below 0x20 are the controls and every byte from 0x80 up.
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p_));
      const __m128i hits = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('"')),
                                                     _mm_cmpeq_epi8(x, _mm_set1_epi8('\\'))),
                                        _mm_cmplt_epi8(x, _mm_set1_epi8(0x20)));
      const int mask = _mm_movemask_epi8(hits);
      if (mask != 0) {
        // The lowest set bit belongs to the first matching byte, so this lands exactly on it and
        // the slower scans below can be skipped.
        p_ += __builtin_ctz(static_cast<unsigned>(mask));
        at_special = true;
        break;
      }
      p_ += 16;
    }
#endif
    if (!at_special) {
      while (end_ - p_ >= 8) {
        std::uint64_t w;
        std::memcpy(&w, p_, 8);
        // The word test does not tell which byte matched, so the table loop after it finds the
        // place. That loop also handles the last few bytes and ends at the terminator.
        if (reference_word_has_special(w)) break;
        p_ += 8;
      }
      while (!kSpecialRef.t[static_cast<unsigned char>(*p_)]) ++p_;
    }
    const unsigned char c = static_cast<unsigned char>(*p_);
    if (c == '"') {
      if (!escaped) {
        out = start;
        len = static_cast<std::uint32_t>(p_ - start);
      } else {
        scratch_.append(start, p_);
        char* mem = static_cast<char*>(arena_->allocate(scratch_.size() + 1, 1));
        std::memcpy(mem, scratch_.data(), scratch_.size());
        out = mem;
        len = static_cast<std::uint32_t>(scratch_.size());
      }
      ++p_;
      return true;
    }
    if (c == '\\') {
      // Only the first escape empties the buffer, which may still hold an earlier string; clearing
      // later would lose the part already decoded.
      if (!escaped) {
        scratch_.clear();
        escaped = true;
      }
      scratch_.append(start, p_);
      ++p_;
      if (at_end()) return fail_at(ErrorCode::eof_while_parsing_string, pos());
      const char e = *p_++;
      switch (e) {
        case '"':
          scratch_.push_back('"');
          break;
        case '\\':
          scratch_.push_back('\\');
          break;
        case '/':
          scratch_.push_back('/');
          break;
        case 'b':
          scratch_.push_back('\b');
          break;
        case 'f':
          scratch_.push_back('\f');
          break;
        case 'n':
          scratch_.push_back('\n');
          break;
        case 'r':
          scratch_.push_back('\r');
          break;
        case 't':
          scratch_.push_back('\t');
          break;
        case 'u':
          if (!parse_unicode_escape()) return false;
          break;
        default:
          return fail_at(ErrorCode::invalid_escape, pos());
      }
      // The next plain run begins after the escape; the run before it is already in scratch_.
      start = p_;
      continue;
    }
    if (c < 0x20) {
      // A NUL at the end is the terminator and means that the text stopped early, while a NUL
      // inside the text is a control character like the others.
      if (at_end()) return fail_at(ErrorCode::eof_while_parsing_string, pos());
      ++p_;
      return fail_at(ErrorCode::control_character_while_parsing_string, pos());
    }
    const int n = reference_utf8_sequence(reinterpret_cast<const unsigned char*>(p_),
                                          reinterpret_cast<const unsigned char*>(end_));
    if (n < 0) return fail_at(ErrorCode::invalid_unicode_code_point, pos() + 1);
    // A valid sequence stays part of the current run and is copied along with it, or not at all if
    // the string has no escapes.
    p_ += n;
  }
}

// Each value is written straight into its place: the root, the member or the element pushed for
// it before it is read (building it elsewhere and copying it in stalled on the copy).
bool ReferenceParser::parse_value(RefValue& out, std::uint32_t depth) {
  // Nesting is kept on these stacks and not on the call stack. They are emptied first because an
  // earlier call that failed leaves its unfinished entries behind.
  frames_.clear();
  vals_.clear();
  mems_.clear();
  // Looks the place up anew at each use, because pushing to either vector may move its elements. A
  // reference from it must not be held across a push.
  const auto slot = [&]() -> RefValue& {
    if (frames_.empty()) return out;
    return frames_.back().object ? mems_.back().value : vals_.back();
  };

value:
  skip_ws();
  if (at_end()) return fail_peek(ErrorCode::eof_while_parsing_value);
  switch (*p_) {
    case '[':
      // At depth 0 and a limit of 128, the 127th open container still passes, as 126 + 1 is below
      // the limit, and the 128th is refused at its bracket.
      if (depth + frames_.size() + 1 >= limit_)
        return fail_peek(ErrorCode::recursion_limit_exceeded);
      frames_.push_back(
          {false, static_cast<std::uint32_t>(pos()), static_cast<std::uint32_t>(vals_.size())});
      ++p_;
      skip_ws();
      if (at_end()) return fail_peek(ErrorCode::eof_while_parsing_list);
      if (*p_ == ']') {
        ++p_;
        const std::uint32_t begin = frames_.back().begin;
        // The frame goes before slot() is called, so that slot() means the place in the parent and
        // not one inside the array just closed.
        frames_.pop_back();
        slot() = make_array(nullptr, 0, begin, static_cast<std::uint32_t>(pos()));
        goto done;
      }
      vals_.emplace_back();
      goto value;
    case '{':
      if (depth + frames_.size() + 1 >= limit_)
        return fail_peek(ErrorCode::recursion_limit_exceeded);
      frames_.push_back(
          {true, static_cast<std::uint32_t>(pos()), static_cast<std::uint32_t>(mems_.size())});
      ++p_;
      skip_ws();
      if (at_end()) return fail_peek(ErrorCode::eof_while_parsing_object);
      if (*p_ == '}') {
        ++p_;
        const std::uint32_t begin = frames_.back().begin;
        frames_.pop_back();
        slot() = make_object(nullptr, 0, begin, static_cast<std::uint32_t>(pos()));
        goto done;
      }
      if (*p_ != '"') return fail_peek(ErrorCode::key_must_be_a_string);
      goto key;
    case '"': {
      const std::uint32_t b = static_cast<std::uint32_t>(pos());
      ++p_;
      const char* s;
      std::uint32_t n;
      if (!parse_string(s, n)) return false;
      RefValue& v = slot();
      // Resets the place before filling it, so that no field of an earlier value remains.
      v = RefValue();
      v.kind_ = Kind::string;
      v.u_.str = s;
      v.len_ = n;
      v.begin_ = b;
      v.end_ = static_cast<std::uint32_t>(pos());
      goto done;
    }
    case 'n':
    case 't':
    case 'f': {
      const char c = *p_;
      const std::uint32_t b = static_cast<std::uint32_t>(pos());
      ++p_;
      if (!parse_literal(c == 'n' ? "ull" : c == 't' ? "rue" : "alse")) return false;
      RefValue& v = slot();
      v = RefValue();
      v.kind_ = c == 'n' ? Kind::null : Kind::boolean;
      v.u_.b = c == 't';
      v.begin_ = b;
      v.end_ = static_cast<std::uint32_t>(pos());
      goto done;
    }
    case '-':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9': {
      RefValue& v = slot();
      v = RefValue();
      if (!parse_number(v)) return false;
      goto done;
    }
    default:
      return fail_peek(ErrorCode::expected_some_value);
  }

key : {
  // At the key's opening quote.
  ++p_;
  // The reference holds while the key is read, as nothing is pushed meanwhile. The member's value
  // is then reached through slot().
  RefMember& m = mems_.emplace_back();
  if (!parse_string(m.key_, m.key_len_)) return false;
  m.key_end_ = static_cast<std::uint32_t>(pos());
  skip_ws();
  if (at_end()) return fail_peek(ErrorCode::eof_while_parsing_object);
  if (*p_ != ':') return fail_peek(ErrorCode::expected_colon);
  ++p_;
  goto value;
}

done:
  for (;;) {
    if (frames_.empty()) return true;
    // A copy, since the frame is popped below while its start and begin are still needed.
    const Frame f = frames_.back();
    if (f.object) {
      skip_ws();
      if (at_end()) return fail_peek(ErrorCode::eof_while_parsing_object);
      if (*p_ == ',') {
        ++p_;
        skip_ws();
        if (at_end()) return fail_peek(ErrorCode::eof_while_parsing_value);
        if (*p_ == '"') goto key;
        if (*p_ == '}') return fail_peek(ErrorCode::trailing_comma);
        return fail_peek(ErrorCode::key_must_be_a_string);
      }
      if (*p_ != '}') return fail_peek(ErrorCode::expected_object_comma_or_end);
      ++p_;
      // Members of nested objects have left the stack by now, so everything from f.start on
      // belongs to this object. In {"a":{"b":1},"c":2} the inner one starts at 1, stores one
      // member and shrinks the stack back to 1; the outer one then stores two.
      const std::size_t n = mems_.size() - f.start;
      const RefMember* stored = store(mems_.data() + f.start, n);
      mems_.resize(f.start);
      frames_.pop_back();
      slot() = make_object(stored, static_cast<std::uint32_t>(n), f.begin,
                           static_cast<std::uint32_t>(pos()));
    } else {
      skip_ws();
      if (at_end()) return fail_peek(ErrorCode::eof_while_parsing_list);
      if (*p_ == ',') {
        ++p_;
        skip_ws();
        if (at_end()) return fail_peek(ErrorCode::eof_while_parsing_value);
        if (*p_ == ']') return fail_peek(ErrorCode::trailing_comma);
        vals_.emplace_back();
        goto value;
      }
      if (*p_ != ']') return fail_peek(ErrorCode::expected_list_comma_or_end);
      ++p_;
      // The same taking off as for objects, on the stack of values; each element was pushed before
      // it was read, so the count includes the last one.
      const std::size_t n = vals_.size() - f.start;
      const RefValue* stored = store(vals_.data() + f.start, n);
      vals_.resize(f.start);
      frames_.pop_back();
      slot() = make_array(stored, static_cast<std::uint32_t>(n), f.begin,
                          static_cast<std::uint32_t>(pos()));
    }
  }
}

namespace {

// Skips the four JSON whitespace characters and sets ok when nothing else follows. The returned
// error has meaning only when ok is false.
Error reference_trailing(std::string_view text, std::size_t offset, bool& ok) {
  std::size_t i = offset;
  while (i < text.size() &&
         (text[i] == ' ' || text[i] == '\n' || text[i] == '\t' || text[i] == '\r'))
    ++i;
  ok = i == text.size();
  Error e;
  if (ok) return e;
  e.code = ErrorCode::trailing_characters;
  e.message = std::string(display(e.code));
  // One past the index, so that the column counts the offending byte itself: for "{} x" that is
  // column 4.
  LineColumn lc = line_column(text, i + 1);
  e.line = lc.line;
  e.column = lc.column;
  return e;
}

}  // namespace

// Reads one value and then insists that only whitespace follows. The result owns the arena that
// the values live in, but strings without escapes still point into text, so the caller must keep
// text alive as long as the result.
ReferenceResult reference_parse(const std::string& text, std::uint32_t recursion_limit) {
  ReferenceResult r;
  // Held by pointer, so the arena's address stays the same when the result is moved.
  r.arena = std::make_unique<std::pmr::monotonic_buffer_resource>();
  ReferenceParser p(text, *r.arena, recursion_limit);
  if (!p.parse_value(r.root, 0)) {
    r.error = p.take_error();
    return r;
  }
  bool ok = false;
  Error t = reference_trailing(text, p.pos(), ok);
  if (!ok) {
    r.error = std::move(t);
    return r;
  }
  r.ok = true;
  return r;
}

}  // namespace orv::json::reference
