#pragma once
// The whole-catalog version regrouping, worked out in memory. A rescan of an unchanged library
// visits every group, and rewriting each one through a handful of statements (each firing the
// full-text update trigger) dominated it. This pass reads songs and version rows once, applies the
// rules of version_rules.hpp, which the statement-by-statement rebuild applies too, in the same
// order, and writes back only the rows that end up different: an unchanged catalog gets no write
// at all.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/connection.hpp"
#include "catalog/raw_rows.hpp"
#include "catalog/row_digest.hpp"

namespace orv::catalog {

// What a whole regrouping read and did: whether it wrote anything and, when it did not, the
// digests of the song columns and the version rows it read (in id order, each value with its
// type).
struct RegroupRecord {
  std::string songs;
  std::string versions;
  bool wrote = false;
};

// Rebuilds the group of every key that two or more songs share, in byte order of the keys, with
// the brand preference list `prefs`. Returns false, before writing anything, when the tables
// hold values the in-memory form does not model (a column of an unexpected type, text that is
// not UTF-8); the caller then rebuilds statement by statement, which reports such rows as it
// meets them. Database failures throw, with nothing written: the writes go in one savepoint.
// With `paths_follow_songs`, it is set to whether every version row left afterwards is an exact
// copy of its song's columns, so that each holds the file path of an existing song.
// With `record`, it is filled in when the pass returns true.
bool regroup_all_in_memory(Connection& db, const std::vector<std::string>& prefs,
                           bool* paths_follow_songs = nullptr, RegroupRecord* record = nullptr);

// The rows of that pass, read by a caller that reads the tables for its own ends as well, so
// that the pass reads neither table again: first every song row, then the version rows.
class RegroupRows {
 public:
  RegroupRows();
  ~RegroupRows();
  RegroupRows(const RegroupRows&) = delete;
  RegroupRows& operator=(const RegroupRows&) = delete;

  // The current row of a read of the pass's song columns (table_reads::kSongsSql, further
  // columns after them are left alone), in ascending id; false when it holds what the pass does
  // not model.
  bool add_song(const RawRows& rows);
  // The file path of the song added last, kept as long as the object.
  std::string_view last_path() const;
  // The digest of the song rows added, as RegroupRecord::songs gives it.
  std::string songs_digest() const;
  // After the last song: the version rows; false when one holds what the pass does not model.
  bool load_versions(Connection& db);
  // The digest of the version rows loaded, as RegroupRecord::versions gives it.
  std::string versions_digest() const;
  // After the last song, in place of load_versions, where the version rows are most likely as
  // a pass left them: each is added to `digest` and kept on the guess that it copies its song's
  // columns, which are not read; confirm_versions then tells, from the digest of the read,
  // whether every guess held. If not, load_versions reads the rows again.
  void digest_versions(Connection& db, RowDigest& digest);
  bool confirm_versions(std::string_view digest);
  // The pass of regroup_all_in_memory over the rows read, which must still be what the tables
  // hold; at most once. `wrote`, when given, is set to whether it changed any row.
  bool regroup(Connection& db, const std::vector<std::string>& prefs, bool* paths_follow_songs,
               bool* wrote);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orv::catalog
