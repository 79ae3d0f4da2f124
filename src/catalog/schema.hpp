#pragma once
// The catalog's tables, indexes, full-text index and its triggers, as SQL text. Stored files
// depend on these exact definitions (the FTS delete command must see what was indexed).
#include <string>
#include <string_view>

namespace orv::catalog::schema {

// Tables songs, song_versions, manufacturer_pref, the first eight indexes, the DJ tables and
// near_dupe_dismissals, all "IF NOT EXISTS". Columns added later by upgrades are not in it for
// track_analysis and break_tracks.
extern const char* const kBatch;
extern const char* const kGroupKeyIndex;
// The browseable songs alone in browse order (artist, title, both NOCASE, then id), which a
// search reads whole to keep in memory without visiting the table.
extern const char* const kShownOrderIndex;
extern const char* const kFtsTable;
// The count of changes to the browse order that the full-text triggers keep: its table and its
// one row, both "IF NOT EXISTS". Writes made with the triggers set aside are not counted; setting
// them aside and back moves the schema version, which a search connection watches too.
extern const char* const kShownOrderChanges;
extern const char* const kShownOrderChangesRow;
// The three triggers songs_ai, songs_ad and songs_au: from the name to BEGIN, then the statements
// that keep the full-text index, then the one that counts changes to the browse order (which
// catalogs made before it have not got).
struct FtsTrigger {
  const char* name;
  const char* head;
  const char* indexing;
  const char* counting;
};
extern const FtsTrigger kFtsTriggerList[3];
// The text SQLite stores for `trigger`, with its count of changes or, as older catalogs hold it,
// without.
std::string stored_trigger(const FtsTrigger& trigger, bool counting);
// The three as one batch, "IF NOT EXISTS"; shown_order_changes must exist before they run.
extern const std::string kFtsTriggers;
extern const char* const kDropFtsTriggers;
extern const char* const kFtsRebuild;

}  // namespace orv::catalog::schema
