/*
 * Pins how instants turn into text and back: RFC 3339 in both directions, SQLite's date and time
 * layout in UTC and local time, and strftime layouts. Many cases are one instant, kShow, plus a
 * small offset, so the expected text can be checked by eye. The last test covers the two clocks,
 * one moved by hand and one that follows the system.
 */
#include "core/time.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace orv {
namespace {

using namespace std::chrono_literals;

// 2026-12-15T03:21:02Z
constexpr SysTime kShow{std::chrono::seconds{1797304862}};

TEST(Rfc3339, FormatsUtcWithTheFewestExactFractionDigits) {
  struct Case {
    SysTime t;
    const char* text;
  };
  // Fractions come in groups of three digits: 250 ms prints .250, and 123450 us prints .123450
  // with its last zero kept. One nanosecond before the epoch belongs to the previous second, so it
  // prints 59.999999999 and not a negative fraction.
  const Case cases[] = {
      {SysTime{}, "1970-01-01T00:00:00Z"},
      {kShow, "2026-12-15T03:21:02Z"},
      {kShow + 250ms, "2026-12-15T03:21:02.250Z"},
      {kShow + 1us, "2026-12-15T03:21:02.000001Z"},
      {kShow + 123450us, "2026-12-15T03:21:02.123450Z"},
      {kShow + 1ns, "2026-12-15T03:21:02.000000001Z"},
      {SysTime{} - 1ns, "1969-12-31T23:59:59.999999999Z"},
      {SysTime{std::chrono::seconds{951782400}}, "2000-02-29T00:00:00Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_rfc3339(c.t), c.text);
    auto back = parse_rfc3339(c.text);
    ASSERT_TRUE(back.has_value()) << c.text << ": " << back.error();
    EXPECT_EQ(*back, c.t) << c.text;
    std::string offset(c.text);
    // The offset form differs only in its ending, so swapping the final Z gives the expected text.
    offset.replace(offset.size() - 1, 1, "+00:00");
    EXPECT_EQ(format_rfc3339_offset(c.t), offset);
  }
}

TEST(Rfc3339, ReadsOffsetsAndLowerCaseLetters) {
  struct Case {
    const char* text;
    SysTime t;
  };
  // The offset is subtracted to reach UTC: 05:21:02+02:00 is 03:21:02, and 21:51:02-05:30 is
  // 03:21:02 on the next day. Fraction digits count by their place, so .5 is 500 ms and .01 is 10
  // ms.
  const Case cases[] = {
      {"2026-12-15t03:21:02z", kShow},
      {"2026-12-15T05:21:02+02:00", kShow},
      {"2026-12-14T21:51:02-05:30", kShow},
      {"2026-12-15T03:21:02-00:00", kShow},
      {"2026-12-15T03:21:02.5Z", kShow + 500ms},
      {"2026-12-15T03:21:02.123456789Z", kShow + 123456789ns},
      {"2026-12-15T04:21:02.01+01:00", kShow + 10ms},
  };
  for (const auto& c : cases) {
    auto t = parse_rfc3339(c.text);
    ASSERT_TRUE(t.has_value()) << c.text << ": " << t.error();
    EXPECT_EQ(*t, c.t) << c.text;
  }
  EXPECT_EQ(format_rfc3339(parse_rfc3339("2026-12-15T05:21:02+02:00").value()),
            "2026-12-15T03:21:02Z");
}

TEST(Rfc3339, RefusesEverythingElse) {
  struct Case {
    const char* text;
    const char* error;
  };
  // The message tells apart text that ends early, a wrong character, a value out of range and text
  // after a complete time. A fraction needs one to nine digits, so both an empty one and a tenth
  // digit are invalid characters.
  const Case cases[] = {
      {"", "premature end of input"},
      {"2026-12-15", "premature end of input"},
      {"2026-12-15T03:21:02", "premature end of input"},
      {"2026-12-15 03:21:02Z", "input contains invalid characters"},
      {"2026-12-15T03:21:02ZZ", "trailing input"},
      {"2026-12-15T03:21:02Z ", "trailing input"},
      {" 2026-12-15T03:21:02Z", "input contains invalid characters"},
      {"2026-13-01T00:00:00Z", "input is out of range"},
      {"2025-02-29T00:00:00Z", "input is out of range"},
      {"2026-12-15T24:00:00Z", "input is out of range"},
      {"2026-12-15T03:60:00Z", "input is out of range"},
      {"2026-12-15T03:21:02+24:00", "input is out of range"},
      {"3000-01-01T00:00:00Z", "input is out of range"},  // beyond nanosecond time
      {"2026-12-15T03:21:02.Z", "input contains invalid characters"},
      {"2026-12-15T03:21:02.1234567890Z", "input contains invalid characters"},
      {"2026-12-15T03:21:02+0200", "input contains invalid characters"},
      {"2026-12-15T03:21:02+02", "premature end of input"},
      {"2026-1-15T03:21:02Z", "input contains invalid characters"},
      {"+2026-12-15T03:21:02Z", "input contains invalid characters"},
      {"2026-12-15T03:21Z", "input contains invalid characters"},
  };
  for (const auto& c : cases) {
    auto t = parse_rfc3339(c.text);
    ASSERT_FALSE(t.has_value()) << c.text;
    EXPECT_EQ(t.error(), c.error) << c.text;
  }
}

TEST(SqliteTime, FormatsUtcText) {
  // Part seconds are floored, not rounded: 999 ms more stays at :02, and 1 ns before the epoch
  // falls in 1969.
  EXPECT_EQ(format_sqlite_utc(kShow + 999ms), "2026-12-15 03:21:02");
  EXPECT_EQ(format_sqlite_utc(SysTime{} - 1ns), "1969-12-31 23:59:59");
}

TEST(LocalTime, FollowsTheTimeZone) {
  const char* old = std::getenv("TZ");
  // Copied, because setenv may invalidate the string that getenv returned.
  std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  // A POSIX TZ value counts hours west of UTC, so EST5 is five hours behind and 03:21:02 becomes
  // 22:21:02 the day before. The tzset call makes the C library take up the change.
  setenv("TZ", "EST5", 1);
  tzset();
  EXPECT_EQ(format_sqlite_local(kShow), "2026-12-14 22:21:02");
  setenv("TZ", "UTC0", 1);
  tzset();
  EXPECT_EQ(format_sqlite_local(kShow), format_sqlite_utc(kShow));
  if (saved) {
    setenv("TZ", saved->c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

TEST(UtcText, StrftimeLayouts) {
  EXPECT_EQ(format_utc(kShow, "%Y%m%d-%H%M%S"), "20261215-032102");
  EXPECT_EQ(format_utc(kShow, ""), "");
  // The result has 304 characters. strftime returns 0 both for a buffer that is too small and for
  // an empty result, so the long and the empty format are each worth a check.
  std::string long_format(300, 'x');
  long_format += "%Y";
  EXPECT_EQ(format_utc(kShow, long_format.c_str()), std::string(300, 'x') + "2026");
}

TEST(Clocks, ManualClockMovesOnlyWhenTold) {
  ManualClock clock(kShow);
  auto steady0 = clock.steady();
  EXPECT_EQ(clock.now(), kShow);
  clock.advance(30s);
  EXPECT_EQ(clock.now(), kShow + 30s);
  EXPECT_EQ(clock.steady() - steady0, 30s);
  clock.set(SysTime{});  // a wall-clock jump leaves intervals alone
  EXPECT_EQ(clock.now(), SysTime{});
  EXPECT_EQ(clock.steady() - steady0, 30s);

  Clock& system = SystemClock::instance();
  EXPECT_EQ(&system, &SystemClock::instance());
  // Same instant as the standard clock, so no unit is lost on the way to nanoseconds.
  auto gap = system.now() - std::chrono::system_clock::now();
  EXPECT_LT(std::chrono::abs(gap), 1min);
}

}  // namespace
}  // namespace orv
