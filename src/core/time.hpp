#pragma once
// Instants, clocks and their text forms.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace orv {

// UTC instant with nanosecond precision.
using SysTime = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;

// RFC 3339 text in UTC: "2026-12-15T03:21:02Z", with a fraction of 3, 6 or 9 digits only when
// the instant has a part below the second (the fewest that hold it exactly).
std::string format_rfc3339(SysTime t);
// The same instant with its zero offset written "+00:00" instead of "Z".
std::string format_rfc3339_offset(SysTime t);
// Reads RFC 3339 date-time text with any UTC offset ("Z", "+02:00", lower-case "t"/"z" too) and
// a fraction of 1 to 9 digits. Errors: "premature end of input", "input contains invalid
// characters", "input is out of range" (also for instants beyond the nanosecond range, about
// 1677 to 2262), "trailing input".
std::expected<SysTime, std::string> parse_rfc3339(std::string_view text);
// SQLite UTC date-time text: "YYYY-MM-DD HH:MM:SS".
std::string format_sqlite_utc(SysTime t);
// The same layout in the machine's local time zone.
std::string format_sqlite_local(SysTime t);
// strftime-style UTC text (for example "%Y%m%d-%H%M%S" in quarantine file names).
std::string format_utc(SysTime t, const char* strftime_format);

// Injectable clocks: production code takes a Clock& and tests hand in a ManualClock.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual SysTime now() const = 0;                                   // wall clock
  virtual std::chrono::steady_clock::time_point steady() const = 0;  // for intervals
};

class SystemClock final : public Clock {
 public:
  SysTime now() const override;
  std::chrono::steady_clock::time_point steady() const override;
  static SystemClock& instance();  // process-wide; holds no state
};

class ManualClock final : public Clock {
 public:
  explicit ManualClock(SysTime start = SysTime{});
  SysTime now() const override;
  std::chrono::steady_clock::time_point steady() const override;
  void advance(std::chrono::nanoseconds d);
  void set(SysTime t);

 private:
  SysTime now_;
  std::chrono::steady_clock::time_point steady_;
};

}  // namespace orv
