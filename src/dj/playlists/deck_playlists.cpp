/*
 * Carries out the operator's playlist commands against the catalog file. An edit hands
 * catalog::edit_deck_playlist a lambda that applies one rule from list_rules to the deck's list,
 * and results the rule produces come back through captured locals. Every failure returns before
 * after_change, so a command that reports an error queues and announces nothing. Loading a saved
 * playlist overwrites the deck's list outright but ends in the same after_change, while listing,
 * saving and deleting saved playlists leave the deck lists alone and skip it.
 */
#include "dj/playlists/deck_playlists.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "catalog/init.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "dj/playlists/analysis_queue.hpp"
#include "dj/playlists/list_rules.hpp"

namespace orv::dj::playlists {
namespace {

// Needed only for errors of catalog calls on an open connection; open_catalog_db already fails
// with a string, which is passed on as it is.
std::string db_text(const catalog::CatalogError& e) {
  return catalog::display(e);
}

// Copies the paths, so the result stays valid after the tracks themselves are moved away.
std::vector<std::string> paths_of(const std::vector<DeckTrack>& tracks) {
  std::vector<std::string> out;
  out.reserve(tracks.size());
  for (const auto& t : tracks) out.push_back(t.filepath);
  return out;
}

// The steps after a successful write, in their order.
void after_change(const PlaylistEnv& env, std::uint8_t deck,
                  const std::vector<std::string>& added) {
  // Adding and loading pass paths here. Removing, moving and shuffling bring in no file, so they
  // pass an empty list and go straight to the event.
  if (!added.empty()) queue_unanalysed_tracks(env.background.get(), env.db_path, added);
  emit_deck_playlist_updated(env.events, deck);
  if (env.background) env.background->deck_playlist_stored();
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const DeckPlaylistRow& row) {
  // Drops whatever j held before. ordered_json keeps insertion order, so the order of the
  // assignments below is the order of the keys in the output.
  j = nlohmann::ordered_json::object();
  j["filepath"] = row.track.filepath;
  j["artist"] = row.track.artist;
  j["title"] = row.track.title;
  j["format"] = row.track.format;
  // Both arms are wrapped in ordered_json because the conditional needs one common type. The key
  // is written even without a value, as null.
  j["bpm"] = row.bpm ? nlohmann::ordered_json(*row.bpm) : nlohmann::ordered_json(nullptr);
  j["key_camelot"] =
      row.key_camelot ? nlohmann::ordered_json(*row.key_camelot) : nlohmann::ordered_json(nullptr);
}

std::expected<void, std::string> check_deck(std::uint8_t deck) {
  // The index is unsigned, so the upper bound is the only test needed. The operations below do not
  // call this; they pass their deck index on as given.
  if (deck >= 2)
    return std::unexpected(fmt::format("invalid deck index: {} (must be 0 or 1)", deck));
  return {};
}

void emit_deck_playlist_updated(EventSink* events, std::uint8_t deck) {
  if (events == nullptr) return;
  // Catching here lets after_change go on to deck_playlist_stored, and lets the command still
  // report success for a write that is already stored.
  try {
    events->emit(kDeckPlaylistUpdated, nlohmann::ordered_json(deck));
  } catch (const std::exception& e) {
    // An event that cannot be delivered changes nothing that was written.
    logf("dj", "sending {} failed: {}", kDeckPlaylistUpdated, e.what());
  }
}

std::expected<std::vector<DeckPlaylistRow>, std::string> get_deck_playlist(const PlaylistEnv& env,
                                                                           std::uint8_t deck) {
  auto db = catalog::open_catalog_db(env.db_path);
  if (!db) return std::unexpected(db.error());
  auto list = catalog::load_deck_playlist(*db, deck);
  if (!list) return std::unexpected(db_text(list.error()));
  // Must come before the loop below, which moves the tracks out of the list and would leave no
  // paths to collect.
  queue_unanalysed_tracks(env.background.get(), env.db_path, paths_of(*list));
  std::vector<DeckPlaylistRow> rows;
  rows.reserve(list->size());
  for (auto& t : *list) {
    // From here on t is moved from, so the lookup reads the path from the row.
    DeckPlaylistRow row{std::move(t), std::nullopt, std::nullopt};
    // A failed lookup leaves both fields empty for this row only; the rest of the view is still
    // built.
    if (auto found = catalog::lookup_bpm_key(*db, row.track.filepath)) {
      row.bpm = found->first;
      row.key_camelot = std::move(found->second);
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

std::expected<void, std::string> add_deck_track(const PlaylistEnv& env, std::uint8_t deck,
                                                DeckTrack track,
                                                std::optional<std::uint64_t> position) {
  // Read once, before the list: a change of automix's track during the call is not seen.
  std::optional<std::string> current;
  // Without a background, current stays empty and a position counts from the start of the list.
  if (env.background) current = env.background->automix_current_track_path();
  auto db = catalog::open_catalog_db(env.db_path);
  if (!db) return std::unexpected(db.error());
  // Copied now because the lambda moves the track away, and after_change needs the path
  // afterwards.
  const std::string added = track.filepath;
  auto written = catalog::edit_deck_playlist(*db, deck, [&](std::vector<DeckTrack>& list) {
    // Moving from the captured track means the lambda can do its work only once.
    add_track(list, std::move(track), position, current);
  });
  if (!written) return std::unexpected(db_text(written.error()));
  // Runs even if the file was already listed and add_track left the list as it was: the path is
  // still queued and the event still sent.
  after_change(env, deck, {added});
  return {};
}

std::expected<void, std::string> remove_deck_track(const PlaylistEnv& env, std::uint8_t deck,
                                                   std::uint64_t index) {
  auto db = catalog::open_catalog_db(env.db_path);
  if (!db) return std::unexpected(db.error());
  // Set by the lambda, since the edit's own result tells only whether the database work succeeded,
  // not whether the index existed.
  bool removed = false;
  auto written = catalog::edit_deck_playlist(
      *db, deck, [&](std::vector<DeckTrack>& list) { removed = remove_at(list, index); });
  if (!written) return std::unexpected(db_text(written.error()));
  // Tested after the database error, so that a failed edit is not reported as a bad index.
  if (!removed) return std::unexpected(std::string(kIndexOutOfRange));
  after_change(env, deck, {});
  return {};
}

std::expected<std::size_t, std::string> remove_deck_tracks_by_path(
    const PlaylistEnv& env, std::uint8_t deck, const std::vector<std::string>& filepaths) {
  auto db = catalog::open_catalog_db(env.db_path);
  if (!db) return std::unexpected(db.error());
  // Zero matches is a success here, unlike a bad index in remove_deck_track: the count 0 is
  // returned and after_change still runs.
  std::size_t removed = 0;
  auto written = catalog::edit_deck_playlist(
      *db, deck, [&](std::vector<DeckTrack>& list) { removed = remove_paths(list, filepaths); });
  if (!written) return std::unexpected(db_text(written.error()));
  after_change(env, deck, {});
  return removed;
}

std::expected<void, std::string> move_deck_track(const PlaylistEnv& env, std::uint8_t deck,
                                                 std::uint64_t from, std::uint64_t to) {
  auto db = catalog::open_catalog_db(env.db_path);
  if (!db) return std::unexpected(db.error());
  // move_track ignores positions out of range or equal without saying so, so such a call also
  // succeeds and sends the event.
  auto written = catalog::edit_deck_playlist(
      *db, deck, [&](std::vector<DeckTrack>& list) { move_track(list, from, to); });
  if (!written) return std::unexpected(db_text(written.error()));
  after_change(env, deck, {});
  return {};
}

std::expected<void, std::string> shuffle_deck_playlist(const PlaylistEnv& env, std::uint8_t deck,
                                                       std::uint64_t seed) {
  auto db = catalog::open_catalog_db(env.db_path);
  if (!db) return std::unexpected(db.error());
  // The rule permutes the order stored at that moment, so repeating a seed shuffles the shuffled
  // list again instead of giving the same result.
  auto written = catalog::edit_deck_playlist(
      *db, deck, [&](std::vector<DeckTrack>& list) { shuffle(list, seed); });
  if (!written) return std::unexpected(db_text(written.error()));
  after_change(env, deck, {});
  return {};
}

std::expected<std::vector<SavedPlaylistRow>, std::string> list_saved_playlists(
    const PlaylistEnv& env) {
  auto db = catalog::open_catalog_db(env.db_path);
  if (!db) return std::unexpected(db.error());
  auto rows = catalog::list_saved_playlists(*db);
  if (!rows) return std::unexpected(db_text(rows.error()));
  // Moved because returning *rows as it stands would copy the whole vector.
  return std::move(*rows);
}

std::expected<std::int64_t, std::string> save_playlist_as(const PlaylistEnv& env, std::uint8_t deck,
                                                          std::string_view name) {
  const std::string_view trimmed = trim_unicode(name);
  if (trimmed.empty()) return std::unexpected(std::string(kEmptyPlaylistName));
  auto db = catalog::open_catalog_db(env.db_path);
  if (!db) return std::unexpected(db.error());
  // The source is the deck's list as stored in the catalog, not one supplied by the caller.
  auto list = catalog::load_deck_playlist(*db, deck);
  if (!list) return std::unexpected(db_text(list.error()));
  auto id = catalog::save_playlist_as(*db, trimmed, *list);
  if (!id) return std::unexpected(db_text(id.error()));
  return *id;
}

std::expected<void, std::string> load_saved_playlist(const PlaylistEnv& env, std::uint8_t deck,
                                                     std::int64_t playlist_id) {
  auto db = catalog::open_catalog_db(env.db_path);
  if (!db) return std::unexpected(db.error());
  auto tracks = catalog::load_saved_playlist_tracks(*db, playlist_id);
  if (!tracks) return std::unexpected(db_text(tracks.error()));
  // Uses a plain save instead of edit_deck_playlist because nothing of the deck's old list is
  // kept.
  if (auto written = catalog::save_deck_playlist(*db, deck, *tracks); !written)
    return std::unexpected(db_text(written.error()));
  // If the saved list has no tracks, the queue step is skipped, but the event and the automix
  // refresh still follow.
  after_change(env, deck, paths_of(*tracks));
  return {};
}

std::expected<void, std::string> delete_saved_playlist(const PlaylistEnv& env,
                                                       std::int64_t playlist_id) {
  auto db = catalog::open_catalog_db(env.db_path);
  if (!db) return std::unexpected(db.error());
  // No deck list is written here, so there is nothing to announce.
  if (auto r = catalog::delete_saved_playlist(*db, playlist_id); !r)
    return std::unexpected(db_text(r.error()));
  return {};
}

}  // namespace orv::dj::playlists
