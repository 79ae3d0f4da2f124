/*
 * Turns instants, held as nanoseconds from the Unix epoch, into RFC 3339 and SQLite-style text,
 * reads RFC 3339 back, and supplies a system clock and a settable one. Formatting goes through
 * civil UTC fields or the C library's tm. Parsing moves one Cursor left to right and hands the
 * collected fields to to_instant, which checks the date and time ranges, so a month of 13 is
 * refused only after the whole text has been read. One mutex is shared by every ManualClock.
 */
#include "core/time.hpp"

#include <fmt/format.h>

#include <ctime>
#include <limits>
#include <mutex>
#include <optional>

namespace orv {
namespace {

using std::chrono::days;
using std::chrono::floor;
using std::chrono::nanoseconds;
using std::chrono::seconds;

constexpr std::string_view kPrematureEnd = "premature end of input";
constexpr std::string_view kInvalid = "input contains invalid characters";
constexpr std::string_view kOutOfRange = "input is out of range";
constexpr std::string_view kTrailing = "trailing input";

struct Civil {
  int year, month, day, hour, minute, second;
  std::int64_t nanos;  // below the second
};

Civil to_civil(SysTime t) {
  // floor rounds towards the past, which keeps the time of day non-negative before 1970: -1 ns
  // falls on 1969-12-31 at 23:59:59.999999999.
  auto day = floor<days>(t);
  std::chrono::year_month_day ymd{std::chrono::sys_days{day}};
  std::int64_t ns_of_day = (t - day).count();
  std::int64_t secs = ns_of_day / 1'000'000'000;
  return Civil{static_cast<int>(ymd.year()),
               static_cast<int>(static_cast<unsigned>(ymd.month())),
               static_cast<int>(static_cast<unsigned>(ymd.day())),
               static_cast<int>(secs / 3600),
               static_cast<int>(secs / 60 % 60),
               static_cast<int>(secs % 60),
               ns_of_day % 1'000'000'000};
}

// Reads the fixed-layout numbers and separators of the date-time forms.
class Cursor {
 public:
  explicit Cursor(std::string_view s) : s_(s) {}

  bool at_end() const { return i_ >= s_.size(); }
  // Reads without a bounds check, so the caller tests at_end() first.
  char peek() const { return s_[i_]; }
  void skip() { ++i_; }

  // Takes exactly `count` ASCII digits, with no sign or space, so results are never negative. On
  // failure the cursor stays at the offending place.
  std::expected<int, std::string_view> digits(int count) {
    int value = 0;
    for (int k = 0; k < count; ++k) {
      if (at_end()) return std::unexpected(kPrematureEnd);
      char c = s_[i_];
      if (c < '0' || c > '9') return std::unexpected(kInvalid);
      value = value * 10 + (c - '0');
      ++i_;
    }
    return value;
  }

  // Accepts `a`, or `b` when one is given; '\0' stands for no alternative.
  std::expected<void, std::string_view> expect(char a, char b = '\0') {
    if (at_end()) return std::unexpected(kPrematureEnd);
    char c = s_[i_];
    if (c != a && (b == '\0' || c != b)) return std::unexpected(kInvalid);
    ++i_;
    return {};
  }

  // Digits after a decimal point as nanoseconds; at most `max_digits` are allowed and digits
  // beyond the ninth are dropped.
  std::expected<std::int64_t, std::string_view> fraction(std::size_t max_digits) {
    std::size_t start = i_;
    std::int64_t value = 0;
    while (!at_end() && s_[i_] >= '0' && s_[i_] <= '9') {
      if (i_ - start < 9) value = value * 10 + (s_[i_] - '0');
      ++i_;
    }
    std::size_t n = i_ - start;
    // "00." ends too early, while "00.Z" has a wrong character where a digit must stand.
    if (n == 0) return std::unexpected(at_end() ? kPrematureEnd : kInvalid);
    if (n > max_digits) return std::unexpected(kInvalid);
    // Scales short fractions up to nanoseconds: ".25" gives value 25 with n = 2, and seven
    // multiplications make it 250000000.
    for (std::size_t k = n; k < 9; ++k) value *= 10;
    return value;
  }

 private:
  std::string_view s_;
  std::size_t i_ = 0;
};

// Declares `var` in the caller's scope, so it expands to several statements and cannot be the body
// of an unbraced if. The error is copied into a std::string on the way out.
#define ORV_TRY(var, expr)                                                      \
  auto var##_result = (expr);                                                   \
  if (!var##_result) return std::unexpected(std::string(var##_result.error())); \
  auto var = *var##_result /* NOLINT(bugprone-macro-parentheses): the name being declared */

#define ORV_TRY_VOID(expr)                                    \
  do {                                                        \
    auto r_ = (expr);                                         \
    if (!r_) return std::unexpected(std::string(r_.error())); \
  } while (0)

// Checks digits and separators only. The time fields stay zero, and the year is always four
// digits, 0000 to 9999.
std::expected<Civil, std::string> read_date(Cursor& c) {
  Civil v{};
  ORV_TRY(year, c.digits(4));
  ORV_TRY_VOID(c.expect('-'));
  ORV_TRY(month, c.digits(2));
  ORV_TRY_VOID(c.expect('-'));
  ORV_TRY(day, c.digits(2));
  v.year = year;
  v.month = month;
  v.day = day;
  return v;
}

// UTC offset after the time: "Z" or "+hh:mm" / "-hh:mm", as seconds east of UTC.
std::expected<int, std::string> read_offset(Cursor& c) {
  if (c.at_end()) return std::unexpected(std::string(kPrematureEnd));
  char sign = c.peek();
  if (sign == 'Z' || sign == 'z') {
    c.skip();
    return 0;
  }
  if (sign != '+' && sign != '-') return std::unexpected(std::string(kInvalid));
  c.skip();
  ORV_TRY(hours, c.digits(2));
  ORV_TRY_VOID(c.expect(':'));
  ORV_TRY(minutes, c.digits(2));
  if (hours > 23 || minutes > 59) return std::unexpected(std::string(kOutOfRange));
  int offset = hours * 3600 + minutes * 60;
  // Positive is east: "+02:00" gives 7200 and "-05:30" gives -19800.
  return sign == '-' ? -offset : offset;
}

// The instant of a civil UTC time shifted by `offset_seconds`, or an error when the fields are
// not a real time or the instant does not fit the nanosecond range.
std::expected<SysTime, std::string> to_instant(const Civil& v, int offset_seconds) {
  std::chrono::year_month_day ymd{std::chrono::year{v.year},
                                  std::chrono::month{static_cast<unsigned>(v.month)},
                                  std::chrono::day{static_cast<unsigned>(v.day)}};
  // ok() turns down dates such as 30 February before the day count is taken. No lower bounds are
  // needed for the time because digits() yields no negatives. A leap second written as 60 is
  // refused.
  if (!ymd.ok() || v.hour > 23 || v.minute > 59 || v.second > 59) {
    return std::unexpected(std::string(kOutOfRange));
  }
  std::int64_t day_count = std::chrono::sys_days{ymd}.time_since_epoch().count();
  // Local time minus its offset is UTC: 02:00 at +02:00 is 7200 - 7200, midnight.
  std::int64_t secs = day_count * 86400 + v.hour * 3600 + v.minute * 60 + v.second - offset_seconds;
  // Widened to 128 bits because a four-digit year can exceed 64-bit nanoseconds, which reach only
  // from 1677 to 2262; the check must come before the narrowing.
  __int128 total = static_cast<__int128>(secs) * 1'000'000'000 + v.nanos;
  if (total > std::numeric_limits<std::int64_t>::max() ||
      total < std::numeric_limits<std::int64_t>::min()) {
    return std::unexpected(std::string(kOutOfRange));
  }
  return SysTime{nanoseconds{static_cast<std::int64_t>(total)}};
}

std::string strftime_text(const std::tm& tm, const char* format) {
  if (format == nullptr || *format == '\0') return {};
  std::string buffer(64, '\0');
  // strftime answers 0 both for "too small" and for an empty result; give up past 64 KiB.
  while (buffer.size() <= 65536) {
    std::size_t n = std::strftime(buffer.data(), buffer.size(), format, &tm);
    if (n > 0) {
      buffer.resize(n);
      return buffer;
    }
    // Sizes run 64, 256, 1024 and so on to 65536, six tries in all.
    buffer.resize(buffer.size() * 4);
  }
  return {};
}

std::time_t to_time_t(SysTime t) {
  // Floored like to_civil, so half a second before the epoch is second -1, not 0.
  return static_cast<std::time_t>(floor<seconds>(t).time_since_epoch().count());
}

std::mutex& manual_clock_mutex() {
  // Tests move a ManualClock from their own thread while background threads read it.
  static std::mutex m;
  return m;
}

}  // namespace

std::string format_rfc3339(SysTime t) {
  Civil v = to_civil(t);
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", v.year, v.month, v.day,
                                v.hour, v.minute, v.second);
  // Writes the shortest of 3, 6 or 9 digits that loses nothing: 500000000 becomes ".500", 250000
  // becomes ".000250", and a whole second gets no fraction.
  if (v.nanos != 0) {
    if (v.nanos % 1'000'000 == 0) {
      out += fmt::format(".{:03}", v.nanos / 1'000'000);
    } else if (v.nanos % 1'000 == 0) {
      out += fmt::format(".{:06}", v.nanos / 1'000);
    } else {
      out += fmt::format(".{:09}", v.nanos);
    }
  }
  out.push_back('Z');
  return out;
}

std::string format_rfc3339_offset(SysTime t) {
  std::string out = format_rfc3339(t);
  out.pop_back();  // the "Z"
  out += "+00:00";
  return out;
}

std::expected<SysTime, std::string> parse_rfc3339(std::string_view text) {
  Cursor c(text);
  ORV_TRY(v, read_date(c));
  // A space between date and time is refused.
  ORV_TRY_VOID(c.expect('T', 't'));
  ORV_TRY(hour, c.digits(2));
  ORV_TRY_VOID(c.expect(':'));
  ORV_TRY(minute, c.digits(2));
  ORV_TRY_VOID(c.expect(':'));
  ORV_TRY(second, c.digits(2));
  v.hour = hour;
  v.minute = minute;
  v.second = second;
  if (!c.at_end() && c.peek() == '.') {
    c.skip();
    // More than nine digits is an error here, so no precision is dropped silently.
    ORV_TRY(nanos, c.fraction(9));
    v.nanos = nanos;
  }
  ORV_TRY(offset, read_offset(c));
  if (!c.at_end()) return std::unexpected(std::string(kTrailing));
  return to_instant(v, offset);
}

std::string format_sqlite_utc(SysTime t) {
  Civil v = to_civil(t);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", v.year, v.month, v.day, v.hour,
                     v.minute, v.second);
}

std::string format_sqlite_local(SysTime t) {
  std::time_t secs = to_time_t(t);
  std::tm tm{};
  // Falls back to UTC text when the C library cannot convert the time.
  if (localtime_r(&secs, &tm) == nullptr) return format_sqlite_utc(t);
  return strftime_text(tm, "%Y-%m-%d %H:%M:%S");
}

std::string format_utc(SysTime t, const char* strftime_format) {
  std::time_t secs = to_time_t(t);
  std::tm tm{};
  if (gmtime_r(&secs, &tm) == nullptr) return {};
  return strftime_text(tm, strftime_format);
}

SysTime SystemClock::now() const {
  // The library's system clock may tick more coarsely than nanoseconds, hence the cast.
  return std::chrono::time_point_cast<nanoseconds>(std::chrono::system_clock::now());
}

std::chrono::steady_clock::time_point SystemClock::steady() const {
  return std::chrono::steady_clock::now();
}

SystemClock& SystemClock::instance() {
  static SystemClock clock;
  return clock;
}

// The steady time starts at its clock's epoch; only differences between readings mean anything.
ManualClock::ManualClock(SysTime start) : now_(start), steady_() {}

SysTime ManualClock::now() const {
  std::lock_guard lock(manual_clock_mutex());
  return now_;
}

std::chrono::steady_clock::time_point ManualClock::steady() const {
  std::lock_guard lock(manual_clock_mutex());
  return steady_;
}

// Moves both times under one lock. now() and steady() lock separately, so a reader calling both
// may see an advance fall between them.
void ManualClock::advance(std::chrono::nanoseconds d) {
  std::lock_guard lock(manual_clock_mutex());
  now_ += d;
  steady_ += std::chrono::duration_cast<std::chrono::steady_clock::duration>(d);
}

void ManualClock::set(SysTime t) {
  // Only the wall clock jumps; intervals measured on the steady clock are unaffected.
  std::lock_guard lock(manual_clock_mutex());
  now_ = t;
}

#undef ORV_TRY
#undef ORV_TRY_VOID

}  // namespace orv
