/*
 * Holds the SQL that builds the catalog and keeps its derived data current. The base tables come
 * first, since the indexes, the full-text table and the triggers all refer to songs. Each trigger
 * is kept as separate pieces, from which both the batch that creates them and the text expected in
 * a stored catalog are put together, so the two cannot drift apart. A bulk write drops the
 * triggers, then creates them again and rebuilds the full-text index from songs.
 */
#include "catalog/schema.hpp"

#include <string>

namespace orv::catalog::schema {

// Running this on an existing catalog adds missing tables and indexes but does not alter a table
// already there, so a column added here does not reach older files. song_versions refers to songs
// without a delete action, so with foreign keys enforced its rows must go before their song,
// whereas deleting a saved playlist takes its tracks along. Analysis, cue points and track
// identification are keyed by file path with no foreign key, so they outlive the song row.
// AUTOINCREMENT keeps the id of a deleted song from being handed out again.
const char* const kBatch = R"sql(
CREATE TABLE IF NOT EXISTS songs (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  artist TEXT NOT NULL DEFAULT '',
  title TEXT NOT NULL DEFAULT '',
  manufacturer_code TEXT NOT NULL DEFAULT '',
  disk_number TEXT NOT NULL DEFAULT '',
  track_number TEXT NOT NULL DEFAULT '',
  filename TEXT NOT NULL,
  filepath TEXT NOT NULL UNIQUE,
  format TEXT NOT NULL DEFAULT '',
  cdg_path TEXT,
  file_size INTEGER NOT NULL DEFAULT 0,
  version_group_id INTEGER NOT NULL DEFAULT 0,
  is_default_version INTEGER NOT NULL DEFAULT 0,
  is_manual_default INTEGER NOT NULL DEFAULT 0,
  is_manual_meta INTEGER NOT NULL DEFAULT 0,
  play_count INTEGER NOT NULL DEFAULT 0,
  date_added TEXT NOT NULL DEFAULT (datetime('now')),
  search_norm TEXT NOT NULL DEFAULT '',
  group_key TEXT NOT NULL DEFAULT ''
);
CREATE TABLE IF NOT EXISTS song_versions (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  version_group_id INTEGER NOT NULL,
  song_id INTEGER NOT NULL,
  manufacturer_code TEXT NOT NULL DEFAULT '',
  disk_number TEXT NOT NULL DEFAULT '',
  track_number TEXT NOT NULL DEFAULT '',
  filename TEXT NOT NULL,
  filepath TEXT NOT NULL,
  is_default INTEGER NOT NULL DEFAULT 0,
  FOREIGN KEY (song_id) REFERENCES songs(id)
);
CREATE TABLE IF NOT EXISTS manufacturer_pref (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  manufacturer_code TEXT NOT NULL UNIQUE,
  preference_order INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS idx_songs_artist ON songs(artist);
CREATE INDEX IF NOT EXISTS idx_songs_title ON songs(title);
CREATE INDEX IF NOT EXISTS idx_songs_artist_title ON songs(artist, title);
CREATE INDEX IF NOT EXISTS idx_songs_browse ON songs(artist COLLATE NOCASE, title COLLATE NOCASE);
CREATE INDEX IF NOT EXISTS idx_songs_filepath ON songs(filepath);
CREATE INDEX IF NOT EXISTS idx_songs_version_group ON songs(version_group_id);
CREATE INDEX IF NOT EXISTS idx_versions_group ON song_versions(version_group_id);
CREATE INDEX IF NOT EXISTS idx_versions_song ON song_versions(song_id);
CREATE TABLE IF NOT EXISTS break_tracks (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  filepath TEXT NOT NULL UNIQUE,
  artist TEXT NOT NULL DEFAULT '',
  title TEXT NOT NULL DEFAULT '',
  format TEXT NOT NULL DEFAULT '',
  sort_order INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS deck_playlists (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  deck INTEGER NOT NULL,
  filepath TEXT NOT NULL,
  artist TEXT NOT NULL DEFAULT '',
  title TEXT NOT NULL DEFAULT '',
  format TEXT NOT NULL DEFAULT '',
  sort_order INTEGER NOT NULL DEFAULT 0,
  meta_locked INTEGER NOT NULL DEFAULT 0,
  UNIQUE(deck, filepath)
);
CREATE TABLE IF NOT EXISTS saved_playlists (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL UNIQUE,
  created_at INTEGER NOT NULL DEFAULT (strftime('%s','now'))
);
CREATE TABLE IF NOT EXISTS saved_playlist_tracks (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  playlist_id INTEGER NOT NULL REFERENCES saved_playlists(id) ON DELETE CASCADE,
  filepath TEXT NOT NULL,
  artist TEXT NOT NULL DEFAULT '',
  title TEXT NOT NULL DEFAULT '',
  format TEXT NOT NULL DEFAULT '',
  sort_order INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS idx_deck_playlists_deck ON deck_playlists(deck, sort_order);
CREATE INDEX IF NOT EXISTS idx_saved_playlist_tracks_playlist
  ON saved_playlist_tracks(playlist_id, sort_order);
CREATE TABLE IF NOT EXISTS track_analysis (
  filepath TEXT PRIMARY KEY,
  file_size INTEGER NOT NULL,
  mtime INTEGER NOT NULL,
  analysis_version INTEGER NOT NULL,
  duration_secs REAL NOT NULL,
  bpm REAL,
  bpm_confidence REAL,
  beat_anchor_secs REAL,
  beat_interval_secs REAL,
  waveform_bins_per_sec INTEGER NOT NULL,
  waveform_blob BLOB NOT NULL,
  analyzed_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE TABLE IF NOT EXISTS cue_points (
  filepath TEXT NOT NULL,
  slot INTEGER NOT NULL CHECK (slot BETWEEN 0 AND 3),
  position_secs REAL NOT NULL,
  label TEXT NOT NULL DEFAULT '',
  created_at TEXT NOT NULL DEFAULT (datetime('now')),
  PRIMARY KEY (filepath, slot)
);
CREATE TABLE IF NOT EXISTS track_id (
  filepath TEXT PRIMARY KEY,
  file_size INTEGER NOT NULL,
  mtime INTEGER NOT NULL,
  fingerprint_b64 TEXT,
  acoustid_id TEXT,
  recording_mbid TEXT,
  id_artist TEXT,
  id_title TEXT,
  id_year INTEGER,
  score REAL,
  status TEXT NOT NULL,
  identified_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE TABLE IF NOT EXISTS near_dupe_dismissals (
  key_a TEXT NOT NULL,
  key_b TEXT NOT NULL,
  dismissed_at TEXT NOT NULL DEFAULT (datetime('now')),
  PRIMARY KEY (key_a, key_b)
);
)sql";

// SQLite refuses an index on a column the table lacks, so songs.group_key must exist before this
// runs. The index is not unique: several songs may share a key, and the column's default is blank.
const char* const kGroupKeyIndex =
    "CREATE INDEX IF NOT EXISTS idx_songs_group_key ON songs(group_key)";

// The id after the sort keys keeps the order of equal keys the table's; the two flags after it
// only let a read of the index skip the table rows.
const char* const kShownOrderIndex =
    "CREATE INDEX IF NOT EXISTS idx_songs_shown_order ON songs(artist COLLATE NOCASE, "
    "title COLLATE NOCASE, id, version_group_id, is_default_version) "
    "WHERE version_group_id = 0 OR is_default_version = 1";

// With content='songs' the table stores the index but no copy of the text: column values are
// fetched from songs by id, so the column names must match that table's. The tokenizer folds case
// and strips accents, so "cafe" finds "Café". Because of IF NOT EXISTS, a changed tokenizer or
// column list has no effect on a catalog that already has the table; it would have to be dropped,
// created and rebuilt.
const char* const kFtsTable = R"sql(
CREATE VIRTUAL TABLE IF NOT EXISTS songs_fts USING fts5(
  artist, title, filename, search_norm,
  content='songs', content_rowid='id',
  tokenize="unicode61 remove_diacritics 2"
);
)sql";

// The CHECK limits the table to one row, which is why the triggers can update it without naming an
// id.
const char* const kShownOrderChanges =
    "CREATE TABLE IF NOT EXISTS shown_order_changes (id INTEGER PRIMARY KEY CHECK (id = 1), "
    "changes INTEGER NOT NULL)";
// This row must exist before counting starts, since an UPDATE that finds no row succeeds and
// counts nothing. OR IGNORE keeps the count already reached: going back to 0 could repeat a number
// a search connection has seen, and it would then take its old order for current.
const char* const kShownOrderChangesRow =
    "INSERT OR IGNORE INTO shown_order_changes (id, changes) VALUES (1, 0)";

// Besides keeping the full-text index, the triggers count the changes that can move a song in
// the browse order or in or out of it (a song added or removed; another id, artist, title or
// version columns), so that a search connection keeps its order until one happened rather than
// until any commit, most of which (play counts, settings) change none of it. A new file path
// counts too: an UPDATE OR REPLACE onto another row's path deletes that row without its trigger.
const FtsTrigger kFtsTriggerList[3] = {
    {"songs_ai", "songs_ai AFTER INSERT ON songs BEGIN\n",
     "  INSERT INTO songs_fts(rowid, artist, title, filename, search_norm)\n"
     "  VALUES (new.id, new.artist, new.title, new.filename, new.search_norm);\n",
     "  UPDATE shown_order_changes SET changes = changes + 1;\n"},
    {"songs_ad", "songs_ad AFTER DELETE ON songs BEGIN\n",
     "  INSERT INTO songs_fts(songs_fts, rowid, artist, title, filename, search_norm)\n"
     "  VALUES ('delete', old.id, old.artist, old.title, old.filename, old.search_norm);\n",
     "  UPDATE shown_order_changes SET changes = changes + 1;\n"},
    {"songs_au", "songs_au AFTER UPDATE ON songs BEGIN\n",
     "  INSERT INTO songs_fts(songs_fts, rowid, artist, title, filename, search_norm)\n"
     "  VALUES ('delete', old.id, old.artist, old.title, old.filename, old.search_norm);\n"
     "  INSERT INTO songs_fts(rowid, artist, title, filename, search_norm)\n"
     "  VALUES (new.id, new.artist, new.title, new.filename, new.search_norm);\n",
     "  UPDATE shown_order_changes SET changes = changes + 1\n"
     "  WHERE old.id IS NOT new.id OR old.artist IS NOT new.artist OR old.title IS NOT new.title\n"
     "    OR old.version_group_id IS NOT new.version_group_id\n"
     "    OR old.is_default_version IS NOT new.is_default_version\n"
     "    OR old.filepath IS NOT new.filepath;\n"},
};

// SQLite stores a trigger as "CREATE TRIGGER " followed by the statement from the name to END,
// without IF NOT EXISTS or the final semicolon. Spaces and newlines inside the pieces are stored
// as written, so editing even the layout of a piece makes this text differ from what existing
// catalogs hold.
std::string stored_trigger(const FtsTrigger& trigger, bool counting) {
  return std::string("CREATE TRIGGER ") + trigger.head + trigger.indexing +
         (counting ? trigger.counting : "") + "END";
}

// Built once during static initialization from the constant trigger list, so the initializer of a
// global in another source file must not rely on it. IF NOT EXISTS leaves a trigger of the same
// name as it is, even one without the counting statement; replacing that one takes a drop first.
const std::string kFtsTriggers = [] {
  std::string batch;
  for (const auto& t : kFtsTriggerList)
    batch +=
        std::string("CREATE TRIGGER IF NOT EXISTS ") + t.head + t.indexing + t.counting + "END;\n";
  return batch;
}();

// Until the triggers are back, writes to songs reach neither the full-text index nor the change
// count. The names must match those in the trigger list. IF EXISTS lets the batch run when some or
// all are already gone.
const char* const kDropFtsTriggers =
    "DROP TRIGGER IF EXISTS songs_ai; DROP TRIGGER IF EXISTS songs_ad; "
    "DROP TRIGGER IF EXISTS songs_au;";

// Inserting into the column named after the table is how FTS5 takes commands. This one discards
// the index and reads all of songs again, so its cost grows with the library and not with what
// changed. It is needed after writes made without triggers: a later 'delete' command would
// otherwise name text that was never indexed, which can corrupt the index.
const char* const kFtsRebuild = "INSERT INTO songs_fts(songs_fts) VALUES('rebuild');";

}  // namespace orv::catalog::schema
