#pragma once
// The catalog's tables, indexes, full-text index and its triggers, as SQL text. Stored files
// depend on these exact definitions (the FTS delete command must see what was indexed).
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
// The three triggers songs_ai, songs_ad and songs_au, as one batch.
extern const char* const kFtsTriggers;
extern const char* const kDropFtsTriggers;
extern const char* const kFtsRebuild;

}  // namespace orv::catalog::schema
