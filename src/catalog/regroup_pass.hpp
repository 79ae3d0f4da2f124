#pragma once
// The whole-catalog version regrouping, worked out in memory. A rescan of an unchanged library
// visits every group, and rewriting each one through a handful of statements (each firing the
// full-text update trigger) dominated it. This pass reads songs and version rows once, applies the
// same rules as the statement-by-statement rebuild in the same order, and writes back only the
// rows that end up different: an unchanged catalog gets no write at all.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/connection.hpp"

namespace orv::catalog {

// The songs table as a scan reads it once: every row's file size by path for the change
// detection and, when the import then writes nothing, the song rows its regrouping needs, so
// that the table is not read a second time.
class SongRows {
 public:
  // None when a row holds what the in-memory form does not model (a column of an unexpected
  // type, a path that is not UTF-8): the caller reads the sizes as before. Failures throw.
  static std::optional<SongRows> load(Connection& db);
  SongRows(SongRows&&) noexcept;
  SongRows& operator=(SongRows&&) noexcept;
  ~SongRows();

  // The stored size of the song at `filepath`, or null.
  const std::int64_t* size_of(std::string_view filepath) const;
  std::size_t size() const;
  std::vector<std::string_view> paths() const;

 private:
  struct Impl;
  explicit SongRows(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
  friend bool regroup_all_in_memory(Connection&, const std::vector<std::string>&, bool*,
                                    std::optional<SongRows>);
};

// Rebuilds the group of every key that two or more songs share, in byte order of the keys, with
// the brand preference list `prefs`. Returns false, before writing anything, when the tables
// hold values the in-memory form does not model (a column of an unexpected type, text that is
// not UTF-8); the caller then rebuilds statement by statement, which reports such rows as it
// meets them. Database failures throw, with nothing written: the writes go in one savepoint.
// With `paths_follow_songs`, it is set to whether every version row left afterwards is an exact
// copy of its song's columns, so that each holds the file path of an existing song.
// `songs`, when given, must have been read from the tables as they still are: the pass then
// reads only the version rows.
bool regroup_all_in_memory(Connection& db, const std::vector<std::string>& prefs,
                           bool* paths_follow_songs = nullptr,
                           std::optional<SongRows> songs = std::nullopt);

}  // namespace orv::catalog
