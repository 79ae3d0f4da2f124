#include "app/catalog_startup.hpp"

#include <SQLiteCpp/Statement.h>

#include <exception>
#include <set>
#include <vector>

#include "catalog/dj_stores.hpp"
#include "catalog/host_tables.hpp"
#include "catalog/init.hpp"
#include "core/log.hpp"

namespace orv::app {

namespace {

std::expected<std::vector<catalog::DeckTrack>, std::string> legacy_break_tracks(
    catalog::Connection& db) {
  try {
    SQLite::Statement st(db,
                         "SELECT filepath, artist, title, format FROM break_tracks "
                         "ORDER BY sort_order ASC, id ASC");
    std::vector<catalog::DeckTrack> out;
    while (st.executeStep()) {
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
  if (*flag && **flag == "1") return 0;

  auto deck_a = catalog::load_deck_playlist(db, 0);
  if (!deck_a) return std::unexpected(catalog::display(deck_a.error()));
  auto legacy = legacy_break_tracks(db);
  if (!legacy) return std::unexpected(legacy.error());
  auto deck_b = catalog::load_deck_playlist(db, 1);
  if (!deck_b) return std::unexpected(catalog::display(deck_b.error()));

  std::vector<catalog::DeckTrack> merged = *deck_a;
  std::set<std::string> paths;
  for (const auto& t : merged) paths.insert(t.filepath);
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
  if (auto marked = catalog::write_app_setting(db, kBreakPlaylistUnifiedKey, "1"); !marked) {
    return std::unexpected(marked.error());
  }
  return added;
}

void prepare_catalog(const std::filesystem::path& db_path) {
  auto run = [&]() -> std::expected<std::size_t, std::string> {
    auto db = catalog::open_connection(db_path);
    if (!db) return std::unexpected(catalog::display(db.error()));
    if (auto r = catalog::init_catalog_db(*db); !r)
      return std::unexpected(catalog::display(r.error()));
    if (auto r = catalog::ensure_app_settings_table(*db); !r) return std::unexpected(r.error());
    return unify_break_playlist(*db);
  };
  auto added = run();
  if (!added) {
    logf("setup", "break playlist migration failed: {}", added.error());
  } else if (*added != 0) {
    logf("setup", "break playlist: merged {} legacy track(s) into the Lullmix playlist", *added);
  }
}

}  // namespace orv::app
