#pragma once
// The whole-catalog version regrouping, worked out in memory. A rescan of an unchanged library
// visits every group, and rewriting each one through a handful of statements (each firing the
// full-text update trigger) dominated it. This pass reads songs and version rows once, applies the
// same rules as the statement-by-statement rebuild in the same order, and writes back only the
// rows that end up different: an unchanged catalog gets no write at all.
#include <string>
#include <vector>

#include "catalog/connection.hpp"
#include "catalog/song_rows.hpp"

namespace orv::catalog {

// What a whole regrouping read and did: the digests of the song columns and the version rows it
// read (in id order, each value with its type), and whether it wrote anything.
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
// With `record`, it is filled in when the pass returns true; a digest it already holds is taken
// as that of the rows the pass reads (the caller read them from the tables as they still are).
bool regroup_all_in_memory(Connection& db, const std::vector<std::string>& prefs,
                           bool* paths_follow_songs = nullptr, RegroupRecord* record = nullptr);

// The digest of the version rows, as RegroupRecord::versions gives it.
std::string version_rows_digest(Connection& db);

}  // namespace orv::catalog
