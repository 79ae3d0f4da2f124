#include "core/json/parser.hpp"

#include <atomic>
#include <cfloat>
#include <charconv>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if ORV_JSON_HAVE_AVX2
#include <immintrin.h>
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
  constexpr std::uint64_t ws = 1ull << ' ' | 1ull << '\n' | 1ull << '\t' | 1ull << '\r';
  const unsigned u = static_cast<unsigned char>(c);
  return u <= ' ' && (ws >> u & 1) != 0;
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

// Whether the eight bytes (read little-endian) are all ASCII digits, and their value as a decimal
// number, in a few multiplications rather than a chain of eight.
constexpr bool eight_digits(std::uint64_t v) {
  return ((v & 0xF0F0F0F0F0F0F0F0ull) |
          (((v + 0x0606060606060606ull) & 0xF0F0F0F0F0F0F0F0ull) >> 4)) == 0x3333333333333333ull;
}
constexpr std::uint32_t eight_digits_value(std::uint64_t v) {
  v -= 0x3030303030303030ull;
  v = v * 10 + (v >> 8);  // pairs of digits in the low byte of each 16 bits
  v = (((v & 0x000000FF000000FFull) * 0x000F424000000064ull) +
       (((v >> 16) & 0x000000FF000000FFull) * 0x0000271000000001ull)) >>
      32;
  return static_cast<std::uint32_t>(v);
}
static_assert(eight_digits_value(0x3837363534333231ull) == 12345678u);
static_assert(eight_digits(0x3837363534333231ull) && !eight_digits(0x3837363534332F31ull) &&
              !eight_digits(0x38373635343A3231ull));

// Powers of ten that a double holds exactly, up to the most fraction digits the fast path takes
// (19 digits in all, at least one before the point).
constexpr int kMaxFastFraction = 18;
constexpr double kExactPow10[kMaxFastFraction + 1] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,
                                                      1e7,  1e8,  1e9,  1e10, 1e11, 1e12, 1e13,
                                                      1e14, 1e15, 1e16, 1e17, 1e18};

#if defined(__x86_64__) && LDBL_MANT_DIG == 64
constexpr long double kExactPow10L[kMaxFastFraction + 1] = {
    1e0L,  1e1L,  1e2L,  1e3L,  1e4L,  1e5L,  1e6L,  1e7L,  1e8L, 1e9L,
    1e10L, 1e11L, 1e12L, 1e13L, 1e14L, 1e15L, 1e16L, 1e17L, 1e18L};

// m / 10^f for f <= kMaxFastFraction in the x87's 64-bit precision, then to a double. Both operands
// are exact, so the quotient is rounded once to 64 bits, and rounding that to 53 bits gives the
// correctly rounded double (as from_chars does) unless it fell exactly on a midpoint between two
// doubles: then false, for from_chars to decide.
bool extended_quotient(std::uint64_t m, int f, double& out) {
  if (f > kMaxFastFraction) return false;
  const long double q = static_cast<long double>(m) / kExactPow10L[f];
  std::uint64_t mantissa;
  std::memcpy(&mantissa, &q, sizeof mantissa);
  if ((mantissa & 0x7FF) == 0x400) return false;
  out = static_cast<double>(q);
  return true;
}
#else
bool extended_quotient(std::uint64_t, int, double&) {
  return false;
}
#endif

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

std::unique_ptr<Storage> Storage::copy_of(std::string_view t) {
  constexpr auto round_up = [](std::size_t n) { return (n + 15) & ~std::size_t{15}; };
  static_assert(alignof(Storage) <= 16 && __STDCPP_DEFAULT_NEW_ALIGNMENT__ >= 16);
  const std::size_t head = round_up(sizeof(Storage));
  const std::size_t text_room = round_up(t.size() + 1);
  const std::size_t arena = first_arena_size(t.size());
  void* block = ::operator new(head + text_room + arena);
  char* text = static_cast<char*>(block) + head;
  if (!t.empty()) std::memcpy(text, t.data(), t.size());
  text[t.size()] = '\0';
  return std::unique_ptr<Storage>(
      ::new (block) Storage(std::string_view(text, t.size()), text + text_room, arena));
}

namespace {

// What one-shot parsers leave for the next on their thread: the stacks' memory, up to a size
// that a thread may well keep.
constexpr std::size_t kKeptStackBytes = 64 * 1024;
thread_local Parser::Stacks t_kept_stacks;

template <class T>
void keep_stack(Stack<T>& used, Stack<T>& kept) {
  if (used.capacity() * sizeof(T) <= kKeptStackBytes && used.capacity() > kept.capacity())
    kept.swap_memory(used);
}

}  // namespace

Parser::Parser(Storage& s, std::uint32_t recursion_limit)
    : Parser(s.text, s.arena, recursion_limit) {
  first_chunk_ = s.arena_size;
  Stacks& kept = t_kept_stacks;
  frames_.swap_memory(kept.frames);
  vals_.swap_memory(kept.vals);
  mems_.swap_memory(kept.mems);
  borrowed_stacks_ = true;
}

Parser::~Parser() {
  if (!borrowed_stacks_) return;
  Stacks& kept = t_kept_stacks;
  keep_stack(frames_, kept.frames);
  keep_stack(vals_, kept.vals);
  keep_stack(mems_, kept.mems);
}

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
  error_.code = ErrorCode::custom;
  error_.message.clear();
  error_.line = error_.column = 0;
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

void Parser::refill(std::size_t at_least) {
  // Chunks grow with the document, from the first (1 KiB, or a document arena's first buffer)
  // to 1 MiB, or fit a larger request.
  next_chunk_ = next_chunk_ == 0           ? first_chunk_
                : next_chunk_ < (1u << 20) ? next_chunk_ * 2
                                           : next_chunk_;
  const std::size_t size = at_least > next_chunk_ ? at_least : next_chunk_;
  bump_ = static_cast<char*>(arena_->allocate(size, alignof(std::max_align_t)));
  bump_end_ = bump_ + size;
}

void* Parser::allocate_chunk(std::size_t n, std::size_t align) {
  refill(n + align);
  return allocate(n, align);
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

namespace {

// Each byte's value as a hex digit, shifted into each of the four places of a \u escape; a byte
// that is no hex digit sets bit 16 in every place, which survives the OR of the four.
struct HexPlaces {
  std::uint32_t t[4][256];
  constexpr HexPlaces() : t{} {
    for (int c = 0; c < 256; ++c) {
      const int h = hex_digit_value(static_cast<char>(c));
      for (int k = 0; k < 4; ++k)
        t[k][c] = h < 0 ? 0x10000u : static_cast<std::uint32_t>(h) << (12 - 4 * k);
    }
  }
};
constexpr HexPlaces kHexPlaces;

}  // namespace

bool Parser::hex4(unsigned& n) {
  if (end_ - p_ < 4) {
    p_ = end_;
    return fail_at(ErrorCode::eof_while_parsing_string, pos());
  }
  const auto* u = reinterpret_cast<const unsigned char*>(p_);
  const std::uint32_t v =
      kHexPlaces.t[0][u[0]] | kHexPlaces.t[1][u[1]] | kHexPlaces.t[2][u[2]] | kHexPlaces.t[3][u[3]];
  if (v < 0x10000u) {
    n = v;
    p_ += 4;
    return true;
  }
  // A byte that is no hex digit: the digit by digit read finds it and reports where.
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
bool Parser::parse_unicode_escape(char32_t& cp) {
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
  cp = n;
  return true;
}

#define ORV_JSON_LOOP(name) name##_base
#define ORV_JSON_WIDE 0
#include "core/json/parser_loop.inc"
#undef ORV_JSON_LOOP
#undef ORV_JSON_WIDE

#if ORV_JSON_HAVE_AVX2
#pragma GCC push_options
#pragma GCC target("avx2")
#define ORV_JSON_LOOP(name) name##_avx2
#define ORV_JSON_WIDE 1
#include "core/json/parser_loop.inc"
#undef ORV_JSON_LOOP
#undef ORV_JSON_WIDE
#pragma GCC pop_options
#endif

namespace {

#if ORV_JSON_HAVE_AVX2
bool has_avx2() {
  __builtin_cpu_init();  // may run before the runtime's own constructors
  return __builtin_cpu_supports("avx2") != 0;
}

std::atomic<bool> g_wide{has_avx2()};
#endif

}  // namespace

bool use_wide_scan(bool on) {
#if ORV_JSON_HAVE_AVX2
  on = on && has_avx2();
  g_wide.store(on, std::memory_order_relaxed);
  return on;
#else
  (void)on;
  return false;
#endif
}

bool Parser::parse_value(Value& out, std::uint32_t depth) {
#if ORV_JSON_HAVE_AVX2
  if (g_wide.load(std::memory_order_relaxed)) return parse_value_avx2(out, depth);
#endif
  return parse_value_base(out, depth);
}

bool Parser::parse_string(const char*& out, std::uint32_t& len) {
#if ORV_JSON_HAVE_AVX2
  if (g_wide.load(std::memory_order_relaxed)) return parse_string_avx2(out, len);
#endif
  return parse_string_base(out, len);
}

}  // namespace detail
}  // namespace orv::json
