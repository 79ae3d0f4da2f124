/*
 * Prepares the song catalog at start-up and folds the older break lists into deck 0's playlist.
 * prepare_catalog runs its steps in order on one connection and returns at the first that fails,
 * with a log line and a note for the operator; nullopt means that every step succeeded. The
 * settings table has to exist before unify_break_playlist runs, because the flag that keeps a
 * finished merge from running again is stored there.
 */
#include "app/catalog_startup.hpp"

#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <set>
#include <vector>

#include "catalog/dj_stores.hpp"
#include "catalog/host_tables.hpp"
#include "catalog/init.hpp"
#include "core/log.hpp"

namespace orv::app {

namespace {

// Reads the legacy table in its play order, with the id deciding between equal sort_order values.
// SQLiteCpp throws on a failure such as a missing table; the catch turns that into an error text,
// the form the callers handle.
std::expected<std::vector<catalog::DeckTrack>, std::string> legacy_break_tracks(
    catalog::Connection& db) {
  try {
    SQLite::Statement st(db,
                         "SELECT filepath, artist, title, format FROM break_tracks "
                         "ORDER BY sort_order ASC, id ASC");
    std::vector<catalog::DeckTrack> out;
    while (st.executeStep()) {
      // The values are matched by position, so the SELECT's columns and this list must change
      // together.
      out.push_back({st.getColumn(0).getString(), st.getColumn(1).getString(),
                     st.getColumn(2).getString(), st.getColumn(3).getString()});
    }
    return out;
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

}  // namespace

std::expected<std::size_t, std::string> unify_break_playlist(catalog::Connection& db) {
  auto flag = catalog::read_app_setting(db, kBreakPlaylistUnifiedKey);
  if (!flag) return std::unexpected(flag.error());
  // A setting that is absent, or holds anything but "1", lets the merge run.
  if (*flag && **flag == "1") return 0;

  // All three lists are read before anything is written: a failed read changes nothing and leaves
  // the flag unset, so the next start tries again.
  auto deck_a = catalog::load_deck_playlist(db, 0);
  if (!deck_a) return std::unexpected(catalog::display(deck_a.error()));
  auto legacy = legacy_break_tracks(db);
  if (!legacy) return std::unexpected(legacy.error());
  auto deck_b = catalog::load_deck_playlist(db, 1);
  if (!deck_b) return std::unexpected(catalog::display(deck_b.error()));

  std::vector<catalog::DeckTrack> merged = *deck_a;
  std::set<std::string> paths;
  for (const auto& t : merged) paths.insert(t.filepath);
  // Deck A [a, b], legacy [b, c] and deck B [c, d] give [a, b, c, d], two tracks added. For a path
  // in several lists the first entry wins, with its artist and title. Duplicates already within
  // deck A stay, as `merged` began as a full copy of it.
  for (const auto* source : {&*legacy, &*deck_b}) {
    for (const auto& t : *source) {
      if (paths.insert(t.filepath).second) merged.push_back(t);
    }
  }
  const std::size_t added = merged.size() - deck_a->size();
  if (added != 0) {
    if (auto saved = catalog::save_deck_playlist(db, 0, merged); !saved) {
      return std::unexpected(catalog::display(saved.error()));
    }
  }
  // Written last, also when nothing was added. If the run ends between the save and this line, the
  // next one finds the tracks already in deck A and adds none twice.
  if (auto marked = catalog::write_app_setting(db, kBreakPlaylistUnifiedKey, "1"); !marked) {
    return std::unexpected(marked.error());
  }
  return added;
}

std::optional<std::string> prepare_catalog(const std::filesystem::path& db_path) {
  const std::string file = db_path.string();
  auto db = catalog::open_connection(db_path);
  if (!db) {
    logf("setup", "cannot open the catalog {}: {}", file, catalog::display(db.error()));
    return fmt::format(
        "The song catalog {} could not be opened ({}). It was left as it is; songs, history and "
        "playlists are unavailable until it is repaired or replaced.",
        file, catalog::display(db.error()));
  }
  if (catalog::is_read_only(*db)) {
    // Bringing the schema up to date would write: a read-only file is only read.
    const int why = ::access(db_path.c_str(), W_OK) == 0 ? EROFS : errno;
    // `why` is the errno access() left, for example EACCES. When access() finds the file writable
    // there is no errno to report, and EROFS is used instead.
    const std::string reason = std::strerror(why);
    logf("setup", "the catalog {} is read-only: {}", file, reason);
    return fmt::format(
        "The song catalog {} is read-only ({}). Songs can be searched, but nothing is saved to "
        "it until it can be written again.",
        file, reason);
  }
  if (auto r = catalog::init_catalog_db(*db); !r) {
    const std::string reason = catalog::display(r.error());
    logf("setup", "cannot read the catalog {}: {}", file, reason);
    return fmt::format(
        "The song catalog {} could not be read ({}). It was left as it is; songs, history and "
        "playlists are unavailable until it is repaired or replaced.",
        file, reason);
  }
  // Joins the two steps so that a failure of either reaches the one report below.
  auto added = [&]() -> std::expected<std::size_t, std::string> {
    if (auto r = catalog::ensure_app_settings_table(*db); !r) return std::unexpected(r.error());
    return unify_break_playlist(*db);
  }();
  if (!added) {
    logf("setup", "break playlist migration of {} failed: {}", file, added.error());
    return fmt::format(
        "The break music of the song catalog {} could not be brought together in one playlist "
        "({}). The older lists were left as they are.",
        file, added.error());
  }
  if (*added != 0) {
    logf("setup", "break playlist: merged {} legacy track(s) into the Lullmix playlist", *added);
  }
  return std::nullopt;
}

}  // namespace orv::app
