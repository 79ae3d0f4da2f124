#pragma once
// The long-run figures of the performance history: totals, the top songs, artists and singers,
// the nights with their totals, one night's (or all time's) performance log, and the gigs that
// appear in the history. A night is the calendar date of sung_at as SQLite reads it; names and
// songs compare without regard to ASCII case. Every figure is one statement.
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "catalog/connection.hpp"

namespace orv::history {

inline constexpr int kTopListLimit = 25;
inline constexpr int kRecentNights = 30;
inline constexpr int kAllTimeLogLimit = 100;

struct SongCount {
  std::string artist;
  std::string title;
  std::int64_t n = 0;
};

struct NameCount {
  std::string name;
  std::int64_t n = 0;
};

struct NightSummary {
  std::string date;
  std::int64_t performances = 0;
  std::int64_t singers = 0;
};

struct HistoryLogRow {
  std::string singer;
  std::string artist;
  std::string title;
  std::string sung_at;
  std::string source;
};

struct HistoryGig {
  std::string gig_id;
  std::string gig_label;  // the id when the rows carry no label
};

struct HistoryAnalytics {
  std::int64_t total_performances = 0;
  std::int64_t distinct_singers = 0;
  std::int64_t distinct_songs = 0;
  std::int64_t library_songs = 0;
  std::int64_t nights = 0;
  std::vector<SongCount> top_songs;
  std::vector<NameCount> top_artists;
  std::vector<NameCount> top_singers;
  std::vector<NightSummary> recent_nights;  // the 30 latest, the earliest of them first
};

struct HistoryDetail {
  std::optional<std::string> date;
  std::int64_t performances = 0;
  std::int64_t singers = 0;
  std::int64_t songs = 0;
  std::vector<SongCount> top_songs;
  std::vector<NameCount> top_artists;
  std::vector<NameCount> top_singers;
  std::vector<NightSummary> all_nights;  // every night, newest first
  std::vector<HistoryLogRow> log;
};

// The whole history; `library_songs` is the catalog's row count, 0 when that count fails.
std::expected<HistoryAnalytics, std::string> history_analytics(catalog::Connection& db);

// One night (`date` as year-month-day, compared as given) or, without a date, all time: that
// night's rows earliest first, or the 100 latest rows latest first.
std::expected<HistoryDetail, std::string> history_detail(catalog::Connection& db,
                                                         const std::optional<std::string>& date);

// Every distinct (gig id, label) pair of rows with a gig id, by label without regard to case.
// Unlike the other lists, a row that cannot be read fails the whole list.
std::expected<std::vector<HistoryGig>, std::string> history_gigs(catalog::Connection& db);

nlohmann::ordered_json to_json(const HistoryAnalytics& analytics);
nlohmann::ordered_json to_json(const HistoryDetail& detail);
nlohmann::ordered_json to_json(const std::vector<HistoryGig>& gigs);

}  // namespace orv::history
