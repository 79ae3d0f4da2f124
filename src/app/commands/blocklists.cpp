/*
 * Keeps the active gig's blocked songs in step between the settings table, the show's map and the
 * running local server. The commands that change the gig or its lists follow one path: work out
 * the gig's key part, open a connection of their own, load or write the lists, then lock the show,
 * rebuild its map and push the rotation. Database work comes before the show's lock, so a slow
 * read does not hold up the show and a failed one leaves the map as it was. The artist/title list
 * is read strictly, the cached list leniently.
 */
#include "app/commands/blocklists.hpp"

#include <SQLiteCpp/Statement.h>

#include <filesystem>
#include <memory>
#include <utility>

#include "app/app_states.hpp"
#include "app/command_context.hpp"
#include "app/commands/requests_parts.hpp"
#include "app/commands/rotation_push.hpp"
#include "catalog/host_tables.hpp"
#include "catalog/init.hpp"
#include "core/json/codec.hpp"
#include "core/song_key.hpp"
#include "core/text.hpp"
#include "server/local_server.hpp"

namespace orv::app {

using nlohmann::ordered_json;
namespace fs = std::filesystem;

// The pointer parameter only selects the overload and is never read. These field names are also
// the stored format, since the list is written to the settings table through this record: renaming
// one would make lists already stored unreadable.
const json::Record& json_record(const BlockedSongEntry*) {
  static const json::Record r = json::record<BlockedSongEntry>("BlockedSongEntry")
                                    .field("artist", &BlockedSongEntry::artist)
                                    .field("title", &BlockedSongEntry::title);
  return r;
}

// Describes both what the interface sends to cache_gig_blocklist and what is stored, so the same
// care applies to its names. A stored cache that no longer fits the record reads as empty, without
// an error.
const json::Record& json_record(const CachedBlockedSong*) {
  static const json::Record r = json::record<CachedBlockedSong>("CachedBlockedSong")
                                    .field("id", &CachedBlockedSong::id)
                                    .field("artist", &CachedBlockedSong::artist)
                                    .field("title", &CachedBlockedSong::title);
  return r;
}

// Both lists' keys are built from this part, so every command must go through it to reach the same
// rows. " g7 " gives "g7"; no id and "   " both give "default".
std::string gig_key_part(const std::optional<std::string>& gig_id) {
  if (gig_id) {
    std::string trimmed(trim_unicode(*gig_id));
    if (!trimmed.empty()) return trimmed;
  }
  return "default";
}

namespace {

// The outer expected carries a failure, the inner optional tells "nothing stored" from a stored
// value, even an empty one. The table is made first so that a read from a fresh database finds no
// value instead of failing on a missing table.
std::expected<std::optional<std::string>, std::string> stored_value(catalog::Connection& db,
                                                                    std::string_view key) {
  if (auto made = catalog::ensure_app_settings_table(db); !made)
    return std::unexpected(made.error());
  return catalog::read_app_setting(db, key);
}

bool blank(std::string_view text) {
  return trim_unicode(text).empty();
}

// The text shown for a blocked song, not its identity: " Queen " and "One Vision" give "Queen -
// One Vision". Comparisons use song_key instead.
std::string blocked_label(std::string_view artist, std::string_view title) {
  return std::string(trim_unicode(artist)) + " - " + std::string(trim_unicode(title));
}

// A connection of the command's own, prepared as the host connection is (schema and settings
// table); no shared lock is held while it is used.
std::expected<catalog::Connection, std::string> open_own_host_db(DbStateCell& db) {
  // The lock lasts for this statement only: the path is copied out and the shared connection is
  // left alone.
  const fs::path path = db.lock()->db_path;
  auto conn = catalog::open_connection(path);
  if (!conn) return std::unexpected(conn.error().message);
  if (auto r = catalog::init_catalog_db(*conn); !r) return std::unexpected(display(r.error()));
  if (auto r = catalog::ensure_app_settings_table(*conn); !r) return std::unexpected(r.error());
  return std::move(*conn);
}

// Returns a copy, so the gig's lock is released before the caller turns to the database.
std::optional<std::string> active_gig_id(ActiveGigState& gig) {
  return gig.lock()->gig_id;
}

// Replaces the running local server's blocked catalog ids. The server keeps them behind a lock
// of its own, so nothing here waits on its runtime; while no server runs the ids are dropped.
void hand_blocked_ids_to_server(LocalServerStateCell& server,
                                const std::vector<std::int64_t>& ids) {
  // The shared pointer is copied under the cell's lock and used after it is released. The copy
  // keeps the server object alive through the call even if the cell lets go of it meanwhile.
  std::shared_ptr<server::ServerState> running = server.lock()->server;
  if (running) running->set_server_blocklist(ids);
}

std::vector<std::int64_t> cached_ids(const std::vector<CachedBlockedSong>& cached) {
  std::vector<std::int64_t> ids;
  ids.reserve(cached.size());
  for (const auto& c : cached) ids.push_back(c.id);
  return ids;
}

ordered_json entries_json(const std::vector<BlockedSongEntry>& entries) {
  return json::to_ordered_json(entries);
}

}  // namespace

// One bad entry refuses the whole list. remove_blocked_song writes back what it loaded, so reading
// a damaged list as empty or partial would let that write destroy the rest.
std::expected<std::vector<BlockedSongEntry>, std::string> load_gig_blocklist(
    catalog::Connection& db, std::string_view key) {
  auto value = stored_value(db, key);
  if (!value) return std::unexpected(value.error());
  const auto& text = *value;
  // Only a missing value counts as an empty list; a stored empty string goes on to the reader and
  // is refused.
  if (!text) return std::vector<BlockedSongEntry>();
  auto entries = json::read<std::vector<BlockedSongEntry>>(*text);
  if (!entries) return std::unexpected("Corrupt blocklist entry: " + entries.error().text());
  for (const auto& e : *entries)
    if (blank(e.artist) || blank(e.title))
      return std::unexpected("A blocked song needs both artist and title");
  return std::move(*entries);
}

// Database errors are still reported, but text that does not parse gives an empty list. That can
// be tolerated because cache_gig_blocklist replaces this value whole, without reading the old one
// first.
std::expected<std::vector<CachedBlockedSong>, std::string> load_gig_blocklist_cache(
    catalog::Connection& db, std::string_view key) {
  auto value = stored_value(db, key);
  if (!value) return std::unexpected(value.error());
  const auto& text = *value;
  if (!text) return std::vector<CachedBlockedSong>();
  auto entries = json::read<std::vector<CachedBlockedSong>>(*text);
  if (!entries) return std::vector<CachedBlockedSong>();
  return std::move(*entries);
}

// Merges both lists by song key, so a song in both appears once. The cached entries come second
// and overwrite, so their spelling is the one shown.
std::map<std::string, std::string> build_blocked_song_map(
    const std::vector<BlockedSongEntry>& entries, const std::vector<CachedBlockedSong>& cached) {
  std::map<std::string, std::string> map;
  for (const auto& e : entries) map[song_key(e.artist, e.title)] = blocked_label(e.artist, e.title);
  for (const auto& c : cached) {
    // Skipped only when both texts are blank. An entry with an artist and no title is kept,
    // whereas load_gig_blocklist would refuse it.
    if (blank(c.artist) && blank(c.title)) continue;
    map[song_key(c.artist, c.title)] = blocked_label(c.artist, c.title);
  }
  return map;
}

void register_blocklist_commands(CommandRegistry& registry) {
  registry.immediate(
      "set_active_gig", {"state", "serverState", "dbState", "activeGig"},
      [](CommandContext& c, LineShowState& show_cell, LocalServerStateCell& server, DbStateCell& db,
         ActiveGigState& gig) -> Result {
        const auto gig_id = c.opt<std::string>("gigId");
        const auto gig_label = c.opt<std::string>("gigLabel");

        {
          // The block ends the gig's lock before the database is opened.
          auto active = gig.lock();
          active->gig_id = gig_id;
          // Without a gig there is no label, even if one was sent. With gig "g7", the label
          // "Friday" is kept, while a missing or blank label falls back to "g7".
          active->label = !gig_id                           ? std::nullopt
                          : gig_label && !blank(*gig_label) ? gig_label
                                                            : gig_id;
        }
        const std::string part = gig_key_part(gig_id);
        auto conn = open_own_host_db(db);
        if (!conn) return std::unexpected(conn.error());
        auto entries = load_gig_blocklist(*conn, std::string(kGigBlocklistPrefix) + part);
        if (!entries) return std::unexpected(entries.error());
        auto cached = load_gig_blocklist_cache(*conn, std::string(kGigBlocklistCachePrefix) + part);
        if (!cached) return std::unexpected(cached.error());

        // Held to the end of the command, because the push below reads the show. The map must be
        // replaced before that push, or the old blocked songs would go out.
        auto show = show_cell.lock();
        show->blocked_songs = build_blocked_song_map(*entries, *cached);
        hand_blocked_ids_to_server(server, cached_ids(*cached));
        push_rotation_update(server, *show);
        return nullptr;
      });

  // Reads the stored list of the gig active at this moment and leaves the show and the server
  // untouched.
  registry.immediate("get_gig_blocklist", {"dbState", "activeGig"},
                     [](CommandContext&, DbStateCell& db, ActiveGigState& gig) -> Result {
                       const std::string part = gig_key_part(active_gig_id(gig));
                       auto conn = open_own_host_db(db);
                       if (!conn) return std::unexpected(conn.error());
                       auto entries =
                           load_gig_blocklist(*conn, std::string(kGigBlocklistPrefix) + part);
                       if (!entries) return std::unexpected(entries.error());
                       return entries_json(*entries);
                     });

  // The answer can be empty for two reasons: nothing was cached, or the cached value could not be
  // read.
  registry.immediate("get_gig_blocklist_cache", {"dbState", "activeGig"},
                     [](CommandContext&, DbStateCell& db, ActiveGigState& gig) -> Result {
                       const std::string part = gig_key_part(active_gig_id(gig));
                       auto conn = open_own_host_db(db);
                       if (!conn) return std::unexpected(conn.error());
                       auto cached = load_gig_blocklist_cache(
                           *conn, std::string(kGigBlocklistCachePrefix) + part);
                       if (!cached) return std::unexpected(cached.error());
                       return json::to_ordered_json(*cached);
                     });

  // Stores the list the interface sends in place of the old one, then applies it to the show and
  // the server. An empty list therefore clears the cached ids.
  registry.immediate(
      "cache_gig_blocklist", {"state", "serverState", "dbState", "activeGig"},
      [](CommandContext& c, LineShowState& show_cell, LocalServerStateCell& server, DbStateCell& db,
         ActiveGigState& gig) -> Result {
        const auto entries = c.arg<std::vector<CachedBlockedSong>>("entries");

        const std::string part = gig_key_part(active_gig_id(gig));
        auto conn = open_own_host_db(db);
        if (!conn) return std::unexpected(conn.error());
        if (auto made = catalog::ensure_app_settings_table(*conn); !made)
          return std::unexpected(made.error());
        if (auto stored = catalog::write_app_setting(
                *conn, std::string(kGigBlocklistCachePrefix) + part, json::write(entries));
            !stored)
          return std::unexpected(stored.error());
        // The map needs both lists, so the artist/title list is loaded here; the cached entries
        // are used as received and not read back.
        auto listed = load_gig_blocklist(*conn, std::string(kGigBlocklistPrefix) + part);
        if (!listed) return std::unexpected(listed.error());

        auto show = show_cell.lock();
        show->blocked_songs = build_blocked_song_map(*listed, entries);
        hand_blocked_ids_to_server(server, cached_ids(entries));
        push_rotation_update(server, *show);
        return nullptr;
      });

  // Answers with one array of ids per pair, in the order of the pairs, so the caller matches them
  // by position. Three pairs of which the second is unknown might give [[4, 9], [], [12]].
  registry.immediate(
      "resolve_song_ids_by_meta", {"dbState"}, [](CommandContext& c, DbStateCell& db) -> Result {
        const auto pairs = c.arg<std::vector<std::pair<std::string, std::string>>>("pairs");
        const fs::path path = db.lock()->db_path;
        auto conn = catalog::open_connection(path);
        if (!conn) return std::unexpected(conn.error().message);
        ordered_json out = ordered_json::array();
        try {
          // SQLite's NOCASE folds ASCII letters only: "ABBA" finds "Abba", but "É" does not find
          // "é". Ordering by id keeps the answer stable between calls.
          SQLite::Statement query(*conn,
                                  "SELECT id FROM songs\n"
                                  "WHERE artist = ?1 COLLATE NOCASE AND title = ?2 COLLATE NOCASE\n"
                                  "ORDER BY id");
          // Pairs past this number are not looked up and get no array: 620 pairs give 500 arrays,
          // so the caller must send a longer list in portions.
          constexpr std::size_t kMaxPairs = 500;
          for (std::size_t i = 0; i < pairs.size() && i < kMaxPairs; ++i) {
            // One prepared statement serves all the pairs. SQLite refuses to bind to a statement
            // that has been stepped and not reset, so the reset comes before the binds.
            query.reset();
            query.bind(1, std::string(trim_unicode(pairs[i].first)));
            query.bind(2, std::string(trim_unicode(pairs[i].second)));
            // Pushed even when it stays empty; leaving it out would shift the position of the
            // answers after it.
            ordered_json ids = ordered_json::array();
            while (query.executeStep()) ids.push_back(query.getColumn(0).getInt64());
            out.push_back(std::move(ids));
          }
        } catch (const SQLite::Exception& e) {
          return std::unexpected(std::string(e.what()));
        }
        return out;
      });

  // Takes a song out of the artist/title list by song key, so the entry goes even if its spelling
  // differs in ways the key ignores. A song that is not listed is no error: the list is stored
  // again unchanged and returned.
  registry.immediate(
      "remove_blocked_song", {"state", "serverState", "dbState", "activeGig"},
      [](CommandContext& c, LineShowState& show_cell, LocalServerStateCell& server, DbStateCell& db,
         ActiveGigState& gig) -> Result {
        const auto artist = c.arg<std::string>("artist");
        const auto title = c.arg<std::string>("title");

        const std::string part = gig_key_part(active_gig_id(gig));
        const std::string target = song_key(artist, title);
        const std::string list_key = std::string(kGigBlocklistPrefix) + part;
        auto conn = open_own_host_db(db);
        if (!conn) return std::unexpected(conn.error());
        auto entries = load_gig_blocklist(*conn, list_key);
        if (!entries) return std::unexpected(entries.error());
        std::erase_if(*entries, [&](const BlockedSongEntry& e) {
          return song_key(e.artist, e.title) == target;
        });
        if (auto made = catalog::ensure_app_settings_table(*conn); !made)
          return std::unexpected(made.error());
        if (auto stored = catalog::write_app_setting(*conn, list_key, json::write(*entries));
            !stored)
          return std::unexpected(stored.error());
        // The cached list is read for the map but not changed, which is why no new ids are handed
        // to the server here.
        auto cached = load_gig_blocklist_cache(*conn, std::string(kGigBlocklistCachePrefix) + part);
        if (!cached) return std::unexpected(cached.error());

        {
          // The show's lock ends with this block, before the answer is turned into JSON.
          auto show = show_cell.lock();
          show->blocked_songs = build_blocked_song_map(*entries, *cached);
          push_rotation_update(server, *show);
        }
        return entries_json(*entries);
      });

  // Sets the running server's ids and nothing else: they are not stored and the show's map stays
  // as it is. The next set_active_gig or cache_gig_blocklist that succeeds replaces them with the
  // cached ids.
  registry.immediate("replace_local_blocked_song_ids", {"state"},
                     [](CommandContext& c, LocalServerStateCell& server) -> Result {
                       const auto ids = c.arg<std::vector<std::int64_t>>("songIds");
                       hand_blocked_ids_to_server(server, ids);
                       return nullptr;
                     });
}

}  // namespace orv::app
