#include "core/json/parser.hpp"

#include <charconv>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <limits>
#include <system_error>

#include "core/ascii.hpp"
#include "core/json/utf8.hpp"
#include "core/utf8.hpp"

namespace orv::json {
namespace detail {

namespace {

bool is_ws(char c) {
  return c == ' ' || c == '\n' || c == '\t' || c == '\r';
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
constexpr SpecialTable kSpecial;

// A number that overflowed a double: true when its magnitude is below one (it underflows to
// zero, as serde_json reads it) rather than above.
bool is_underflow(const char* b, const char* e) {
  if (*b == '-') ++b;
  long long mag = 0;  // position of the decimal point relative to the first significant digit
  const char* p = b;
  bool seen = false;
  while (p < e && is_digit(*p)) {
    if (*p != '0' || seen) {
      seen = true;
      ++mag;
    }
    ++p;
  }
  if (p < e && *p == '.') {
    ++p;
    while (p < e && is_digit(*p)) {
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
      if (exp < 1'000'000'000) exp = exp * 10 + (*p - '0');
      ++p;
    }
    if (neg) exp = -exp;
  }
  return mag + exp <= 0;
}

// Powers of ten that a double holds exactly.
constexpr double kExactPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                  1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                  1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

#if defined(__SSE2__)
// One bit per byte of the 16 at `p` that a string scan stops at (signed bytes below 0x20 are
// the controls and every byte from 0x80 up).
inline unsigned special_bits(const char* p) {
  const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i hits = _mm_or_si128(
      _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('"')), _mm_cmpeq_epi8(x, _mm_set1_epi8('\\'))),
      _mm_cmplt_epi8(x, _mm_set1_epi8(0x20)));
  return static_cast<unsigned>(_mm_movemask_epi8(hits));
}
#endif

}  // namespace

Parser::Parser(Storage& s, std::uint32_t recursion_limit)
    : Parser(s.text, s.arena, recursion_limit) {}

Parser::Parser(std::string_view text, std::pmr::memory_resource& arena,
               std::uint32_t recursion_limit)
    : arena_(&arena) {
  restart(text, recursion_limit);
}

void Parser::restart(std::string_view text, std::uint32_t recursion_limit) {
  text_ = text;
  base_ = text.data();
  p_ = text.data();
  end_ = text.data() + text.size();
  limit_ = recursion_limit > kMaxRecursionLimit ? kMaxRecursionLimit : recursion_limit;
  error_ = Error();
  // The arena may have been reset under us: take fresh chunks from it.
  bump_ = bump_end_ = nullptr;
  next_chunk_ = 0;
}

bool Parser::fail_at(ErrorCode code, std::size_t offset) {
  return fail_message(code, std::string(display(code)), offset);
}

bool Parser::fail_message(ErrorCode code, std::string message, std::size_t offset) {
  error_.code = code;
  error_.message = std::move(message);
  LineColumn lc = line_column(text_, offset);
  error_.line = lc.line;
  error_.column = lc.column;
  return false;
}

void* Parser::allocate_chunk(std::size_t n, std::size_t align) {
  // Chunks grow with the document, from 1 KiB to 1 MiB; a larger request gets its own.
  next_chunk_ = next_chunk_ == 0 ? 1024 : next_chunk_ < (1u << 20) ? next_chunk_ * 2 : next_chunk_;
  if (n + align > next_chunk_) return arena_->allocate(n, align);
  bump_ = static_cast<char*>(arena_->allocate(next_chunk_, alignof(std::max_align_t)));
  bump_end_ = bump_ + next_chunk_;
  return allocate(n, align);
}

const Value* Parser::store(const Value* v, std::size_t n) {
  if (n == 0) return nullptr;
  void* mem = allocate(n * sizeof(Value), alignof(Value));
  std::memcpy(mem, v, n * sizeof(Value));
  return static_cast<const Value*>(mem);
}

const Member* Parser::store(const Member* m, std::size_t n) {
  if (n == 0) return nullptr;
  void* mem = allocate(n * sizeof(Member), alignof(Member));
  std::memcpy(mem, m, n * sizeof(Member));
  return static_cast<const Member*>(mem);
}

bool Parser::parse_literal(const char* rest) {
  for (; *rest; ++rest) {
    if (at_end()) return fail_at(ErrorCode::eof_while_parsing_value, pos());
    if (*p_++ != *rest) return fail_at(ErrorCode::expected_some_ident, pos());
  }
  return true;
}

bool Parser::parse_number(Value& v) {
  const char* start = p_;
  const bool neg = *p_ == '-';
  if (neg) {
    ++p_;
    if (at_end()) return fail_at(ErrorCode::eof_while_parsing_value, pos());
  }
  const char* digits = p_;
  if (*p_ == '0') {
    ++p_;
    if (is_digit(*p_)) return fail_peek(ErrorCode::invalid_number);
  } else if (*p_ >= '1' && *p_ <= '9') {
    ++p_;
    while (is_digit(*p_)) ++p_;
  } else {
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
    const std::size_t n = static_cast<std::size_t>(int_end - digits);
    std::uint64_t mag = 0;
    bool overflow = false;
    if (n <= 19) {
      for (const char* d = digits; d < int_end; ++d)
        mag = mag * 10 + static_cast<unsigned>(*d - '0');
    } else if (n == 20) {
      for (const char* d = digits; d < int_end; ++d) {
        const unsigned dig = static_cast<unsigned>(*d - '0');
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
        v.u_.i = static_cast<std::int64_t>(0 - mag);
        return true;
      }
    }
  }
  double d = 0;
  auto r = std::from_chars(start, p_, d);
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

bool Parser::hex4(unsigned& n) {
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
bool Parser::parse_unicode_escape() {
  unsigned n = 0;
  if (!hex4(n)) return false;
  if (n >= 0xDC00 && n <= 0xDFFF)
    return fail_at(ErrorCode::lone_leading_surrogate_in_hex_escape, pos());
  if (n >= 0xD800 && n <= 0xDBFF) {
    if (at_end()) return fail_at(ErrorCode::eof_while_parsing_string, pos());
    if (*p_++ != '\\') return fail_at(ErrorCode::unexpected_end_of_hex_escape, pos());
    if (at_end()) return fail_at(ErrorCode::eof_while_parsing_string, pos());
    if (*p_++ != 'u') return fail_at(ErrorCode::unexpected_end_of_hex_escape, pos());
    unsigned n2 = 0;
    if (!hex4(n2)) return false;
    if (n2 < 0xDC00 || n2 > 0xDFFF)
      return fail_at(ErrorCode::lone_leading_surrogate_in_hex_escape, pos());
    n = (((n - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000;
  }
  append_utf8(scratch_, n);
  return true;
}

inline const char* Parser::scan_string(const char* p) const {
#if defined(__SSE2__)
  // Thirty-two bytes a step: most keys and identifiers end within the first.
  while (end_ - p >= 32) {
    const unsigned bits = special_bits(p) | special_bits(p + 16) << 16;
    if (bits != 0) return p + __builtin_ctz(bits);
    p += 32;
  }
  if (end_ - p >= 16) {
    const unsigned bits = special_bits(p);
    if (bits != 0) return p + __builtin_ctz(bits);
    p += 16;
  }
#endif
  while (end_ - p >= 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    if (word_has_special(w)) break;
    p += 8;
  }
  while (!kSpecial.t[static_cast<unsigned char>(*p)]) ++p;
  return p;
}

bool Parser::parse_string(const char*& out, std::uint32_t& len) {
  const char* start = p_;
  const char* q = scan_string(start);
  if (*q == '"') {
    out = start;
    len = static_cast<std::uint32_t>(q - start);
    p_ = q + 1;
    return true;
  }
  p_ = q;
  return finish_string(start, out, len);
}

bool Parser::finish_string(const char* start, const char*& out, std::uint32_t& len) {
  bool escaped = false;
  for (;;) {
    const unsigned char c = static_cast<unsigned char>(*p_);
    if (c == '"') {
      if (!escaped) {
        out = start;
        len = static_cast<std::uint32_t>(p_ - start);
      } else {
        scratch_.append(start, p_);
        char* mem = static_cast<char*>(allocate(scratch_.size() + 1, 1));
        std::memcpy(mem, scratch_.data(), scratch_.size());
        out = mem;
        len = static_cast<std::uint32_t>(scratch_.size());
      }
      ++p_;
      return true;
    }
    if (c == '\\') {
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
      start = p_;
    } else if (c < 0x20) {
      if (at_end()) return fail_at(ErrorCode::eof_while_parsing_string, pos());
      ++p_;
      return fail_at(ErrorCode::control_character_while_parsing_string, pos());
    } else {
      const int n = utf8_sequence(reinterpret_cast<const unsigned char*>(p_),
                                  reinterpret_cast<const unsigned char*>(end_));
      if (n < 0) return fail_at(ErrorCode::invalid_unicode_code_point, pos() + 1);
      p_ += n;
    }
    p_ = scan_string(p_);
  }
}

// The values of open arrays and objects wait on two stacks (vals_, mems_) and move into the arena
// in one piece when their container closes. Each value is written straight into its place: the
// root, or the element or member pushed for it before it is read. The read position lives in a
// local between calls; p_ is brought up to date before each call that reads or reports it.
bool Parser::parse_value(Value& out, std::uint32_t depth) {
  frames_.clear();
  vals_.clear();
  mems_.clear();
  const char* p = p_;
  Value* slot = &out;
  const auto fail = [&](ErrorCode code) {
    p_ = p;
    return fail_peek(code);
  };
  const auto offset = [&](const char* at) { return static_cast<std::uint32_t>(at - base_); };
  const auto set = [](Value& v, Kind kind, std::uint32_t begin, std::uint32_t end) {
    v.kind_ = kind;
    v.cls_ = NumberClass::unsigned_int;
    v.len_ = 0;
    v.begin_ = begin;
    v.end_ = end;
    v.u_.u = 0;
  };
  // Where the container that just closed goes: the root or its parent's newest entry.
  const auto parent_slot = [&]() -> Value& {
    if (frames_.empty()) return out;
    return frames_.back().object ? mems_.back().value : vals_.back();
  };

value:
  while (is_ws(*p)) ++p;
  switch (*p) {
    case '"': {
      const char* s = p + 1;
      const char* q = scan_string(s);
      const char* str = s;
      std::uint32_t n = static_cast<std::uint32_t>(q - s);
      if (*q == '"') {
        p = q + 1;
      } else {
        p_ = q;
        if (!finish_string(s, str, n)) return false;
        p = p_;
      }
      set(*slot, Kind::string, offset(s - 1), offset(p));
      slot->len_ = n;
      slot->u_.str = str;
      goto done;
    }
    case '[':
      if (depth + frames_.size() + 1 >= limit_) return fail(ErrorCode::recursion_limit_exceeded);
      frames_.push_back({false, offset(p), static_cast<std::uint32_t>(vals_.size())});
      ++p;
      while (is_ws(*p)) ++p;
      if (*p == ']') {
        ++p;
        goto empty_array;
      }
      if (p == end_) return fail(ErrorCode::eof_while_parsing_list);
      slot = &vals_.emplace_back();
      goto value;
    case '{':
      if (depth + frames_.size() + 1 >= limit_) return fail(ErrorCode::recursion_limit_exceeded);
      frames_.push_back({true, offset(p), static_cast<std::uint32_t>(mems_.size())});
      ++p;
      while (is_ws(*p)) ++p;
      if (*p == '"') goto key;
      if (*p == '}') {
        ++p;
        goto empty_object;
      }
      return fail(p == end_ ? ErrorCode::eof_while_parsing_object
                            : ErrorCode::key_must_be_a_string);
    case 't':
    case 'f':
    case 'n': {
      const char c = *p;
      const char* word = c == 'n' ? "null" : c == 't' ? "true" : "false";
      const std::size_t len = c == 'f' ? 5 : 4;
      const std::uint32_t b = offset(p);
      if (static_cast<std::size_t>(end_ - p) >= len && std::memcmp(p, word, len) == 0) {
        p += len;
      } else {
        p_ = p + 1;
        if (!parse_literal(word + 1)) return false;
        p = p_;
      }
      set(*slot, c == 'n' ? Kind::null : Kind::boolean, b, offset(p));
      slot->u_.b = c == 't';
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
      // Plain integers and short decimals here; the rest (and every failure) in parse_number.
      const char* start = p;
      const bool neg = *p == '-';
      const char* d = p + neg;
      const char* q = d;
      std::uint64_t mag = 0;
      if (*q == '0') {
        ++q;
      } else if (*q >= '1' && *q <= '9') {
        while (is_digit(*q) && q - d < 19) mag = mag * 10 + static_cast<unsigned>(*q++ - '0');
      } else {
        q = nullptr;
      }
      if (q && !is_digit(*q)) {
        int frac = 0;
        if (*q == '.' && is_digit(q[1])) {
          const char* f = ++q;
          const std::ptrdiff_t room = 19 - (f - 1 - d);
          while (is_digit(*q) && q - f < room) mag = mag * 10 + static_cast<unsigned>(*q++ - '0');
          frac = static_cast<int>(q - f);
        } else if (*q == '.') {
          q = nullptr;  // the failure's text and position are parse_number's
        }
        if (q && !is_digit(*q) && *q != '.' && (*q | 0x20) != 'e') {
          const std::uint32_t b = offset(start);
          if (frac == 0 && !neg) {
            set(*slot, Kind::number, b, offset(q));
            slot->u_.u = mag;
            p = q;
            goto done;
          }
          if (frac == 0 && mag != 0 && mag <= std::uint64_t{1} << 63) {
            set(*slot, Kind::number, b, offset(q));
            slot->cls_ = NumberClass::negative_int;
            slot->u_.i = static_cast<std::int64_t>(0 - mag);
            p = q;
            goto done;
          }
          // Both exact in a double: one correctly rounded division, as from_chars rounds.
          if (frac != 0 && frac <= 22 && mag <= std::uint64_t{1} << 53) {
            const double x = static_cast<double>(mag) / kExactPow10[frac];
            set(*slot, Kind::number, b, offset(q));
            slot->cls_ = NumberClass::floating;
            slot->u_.d = neg ? -x : x;
            p = q;
            goto done;
          }
        }
      }
      p_ = start;
      *slot = Value();
      if (!parse_number(*slot)) return false;
      p = p_;
      goto done;
    }
    default:
      return fail(p == end_ ? ErrorCode::eof_while_parsing_value : ErrorCode::expected_some_value);
  }

key : {
  // At the key's opening quote.
  Member& m = mems_.emplace_back();
  const char* s = p + 1;
  const char* q = scan_string(s);
  if (*q == '"') {
    m.key_ = s;
    m.key_len_ = static_cast<std::uint32_t>(q - s);
    p = q + 1;
  } else {
    p_ = q;
    if (!finish_string(s, m.key_, m.key_len_)) return false;
    p = p_;
  }
  m.key_end_ = offset(p);
  while (is_ws(*p)) ++p;
  if (*p != ':')
    return fail(p == end_ ? ErrorCode::eof_while_parsing_object : ErrorCode::expected_colon);
  ++p;
  slot = &m.value;
  goto value;
}

// An empty container: nothing was pushed since `slot` was chosen, so it still holds.
empty_array:
  set(*slot, Kind::array, frames_.back().begin, offset(p));
  frames_.pop_back();
  goto done;

empty_object:
  set(*slot, Kind::object, frames_.back().begin, offset(p));
  frames_.pop_back();
  goto done;

done:
  for (;;) {
    if (frames_.empty()) {
      p_ = p;
      return true;
    }
    const Frame f = frames_.back();
    while (is_ws(*p)) ++p;
    if (f.object) {
      if (*p == ',') {
        ++p;
        while (is_ws(*p)) ++p;
        if (*p == '"') goto key;
        if (p == end_) return fail(ErrorCode::eof_while_parsing_value);
        return fail(*p == '}' ? ErrorCode::trailing_comma : ErrorCode::key_must_be_a_string);
      }
      if (*p != '}')
        return fail(p == end_ ? ErrorCode::eof_while_parsing_object
                              : ErrorCode::expected_object_comma_or_end);
      ++p;
      const std::size_t n = mems_.size() - f.start;
      const Member* stored = store(mems_.data() + f.start, n);
      mems_.resize(f.start);
      frames_.pop_back();
      Value& v = parent_slot();
      set(v, Kind::object, f.begin, offset(p));
      v.len_ = static_cast<std::uint32_t>(n);
      v.u_.obj = stored;
    } else {
      if (*p == ',') {
        ++p;
        while (is_ws(*p)) ++p;
        if (p == end_) return fail(ErrorCode::eof_while_parsing_value);
        if (*p == ']') return fail(ErrorCode::trailing_comma);
        slot = &vals_.emplace_back();
        goto value;
      }
      if (*p != ']')
        return fail(p == end_ ? ErrorCode::eof_while_parsing_list
                              : ErrorCode::expected_list_comma_or_end);
      ++p;
      const std::size_t n = vals_.size() - f.start;
      const Value* stored = store(vals_.data() + f.start, n);
      vals_.resize(f.start);
      frames_.pop_back();
      Value& v = parent_slot();
      set(v, Kind::array, f.begin, offset(p));
      v.len_ = static_cast<std::uint32_t>(n);
      v.u_.arr = stored;
    }
  }
}

}  // namespace detail
}  // namespace orv::json
