#include "catalog/versions.hpp"

#include <SQLiteCpp/Statement.h>

#include <optional>

#include "catalog/host_tables.hpp"
#include "catalog/regroup_pass.hpp"
#include "catalog/row_digest.hpp"
#include "catalog/sql.hpp"
#include "catalog/text_keys.hpp"
#include "catalog/version_rules.hpp"

namespace orv::catalog {
namespace {

std::vector<std::string> brand_preferences(Connection& db) {
  return sql::query_texts(
      db, "SELECT manufacturer_code FROM manufacturer_pref ORDER BY preference_order");
}

void mark_default(Connection& db, std::int64_t group_id, std::int64_t song_id) {
  sql::execute(db, "UPDATE songs SET is_default_version = 0 WHERE version_group_id = ?", group_id);
  sql::execute(db, "UPDATE songs SET is_default_version = 1 WHERE id = ?", song_id);
  sql::execute(db, "UPDATE song_versions SET is_default = 0 WHERE version_group_id = ?", group_id);
  sql::execute(db, "UPDATE song_versions SET is_default = 1 WHERE song_id = ?", song_id);
}

void apply_default(Connection& db, std::int64_t group_id, const std::vector<std::string>& prefs) {
  version_rules::DefaultChoice choice(prefs);
  {
    SQLite::Statement st(
        db, "SELECT id FROM songs WHERE version_group_id = ? AND is_manual_default = ?");
    sql::bind_all(st, group_id, version_rules::kPinned);
    while (st.executeStep()) choice.song(sql::get_int(st, 0), version_rules::kPinned);
  }
  if (!choice.pinned()) {
    SQLite::Statement st(
        db, "SELECT song_id, manufacturer_code FROM song_versions WHERE version_group_id = ?");
    sql::bind(st, 1, group_id);
    while (st.executeStep()) choice.version(sql::get_int(st, 0), sql::get_text(st, 1));
  }
  if (const auto chosen = choice.chosen()) mark_default(db, group_id, *chosen);
}

// Gives the key's songs their group and version rows, without a default yet; returns the group
// they formed, none for a lone song.
std::optional<std::int64_t> settle_key(Connection& db, std::string_view key) {
  if (key.empty()) return std::nullopt;
  struct Member {
    std::int64_t id;
    std::string code, disk, track, filename, filepath;
  };
  std::vector<Member> members;
  {
    SQLite::Statement st(db,
                         "SELECT id, manufacturer_code, disk_number, track_number, filename, "
                         "filepath FROM songs WHERE group_key = ?");
    sql::bind(st, 1, key);
    while (st.executeStep()) {
      members.push_back({sql::get_int(st, 0), sql::get_text(st, 1), sql::get_text(st, 2),
                         sql::get_text(st, 3), sql::get_text(st, 4), sql::get_text(st, 5)});
    }
  }
  if (members.empty()) return std::nullopt;
  if (!version_rules::forms_group(members.size())) {
    const std::int64_t id = members.front().id;
    sql::execute(db, "UPDATE songs SET version_group_id = ?, is_default_version = 1 WHERE id = ?",
                 version_rules::kNoGroup, id);
    sql::execute(db, "DELETE FROM song_versions WHERE song_id = ?", id);
    return std::nullopt;
  }
  version_rules::GroupId group;
  for (const auto& m : members) group.member(m.id);
  const std::int64_t group_id = group.id();
  sql::execute(db, "UPDATE songs SET version_group_id = ? WHERE group_key = ?", group_id, key);
  SQLite::Statement del(db, "DELETE FROM song_versions WHERE song_id = ?");
  for (const auto& m : members) {
    sql::bind(del, 1, m.id);
    del.exec();
    del.reset();
  }
  SQLite::Statement ins(db,
                        "INSERT INTO song_versions (version_group_id, song_id, manufacturer_code, "
                        "disk_number, track_number, filename, filepath, is_default) "
                        "VALUES (?, ?, ?, ?, ?, ?, ?, 0)");
  for (const auto& m : members) {
    sql::bind_all(ins, group_id, m.id, m.code, m.disk, m.track, m.filename, m.filepath);
    ins.exec();
    ins.reset();
  }
  return group_id;
}

template <typename Keys>
void regroup_keys(Connection& db, const Keys& keys, const std::vector<std::string>& prefs) {
  version_rules::regroup_keys(
      keys, [&](std::string_view key) { return settle_key(db, key); },
      [&](std::int64_t group) { apply_default(db, group, prefs); });
}

void regroup_key(Connection& db, std::string_view key, const std::vector<std::string>& prefs) {
  const std::string_view keys[] = {key};
  regroup_keys(db, keys, prefs);
}

// Keys held by two or more songs, in the order a whole pass visits them.
std::vector<std::string> shared_group_keys(Connection& db) {
  SQLite::Statement st(db,
                       "SELECT group_key, COUNT(*) FROM songs WHERE group_key != '' "
                       "GROUP BY group_key ORDER BY group_key");
  std::vector<std::string> keys;
  while (st.executeStep()) {
    if (version_rules::forms_group(static_cast<std::size_t>(sql::get_int(st, 1)))) {
      keys.push_back(sql::get_text(st, 0));
    }
  }
  return keys;
}

// The last whole regrouping that found nothing to change, kept in the settings table: the
// digests of what it read and whether every version row then copied its song. Its first word
// names the rules it was checked by (version_rules::kVersion).
constexpr std::string_view kSettledKey = "version_groups_settled";
constexpr std::string_view kSettledRules = version_rules::kVersion;

struct Settled {
  std::string songs, versions, prefs;
  bool paths_follow_songs = false;

  std::string text() const {
    return std::string(kSettledRules) + ' ' + songs + ' ' + versions + ' ' + prefs + ' ' +
           (paths_follow_songs ? '1' : '0');
  }
  static std::optional<Settled> parse(std::string_view text) {
    std::vector<std::string_view> words;
    while (!text.empty()) {
      const std::size_t space = text.find(' ');
      words.push_back(text.substr(0, space));
      text = space == std::string_view::npos ? std::string_view() : text.substr(space + 1);
    }
    if (words.size() != 5 || words[0] != kSettledRules || (words[4] != "0" && words[4] != "1")) {
      return std::nullopt;
    }
    return Settled{std::string(words[1]), std::string(words[2]), std::string(words[3]),
                   words[4] == "1"};
  }
};

std::string prefs_digest(const std::vector<std::string>& prefs) {
  RowDigest digest;
  digest.add_integer(static_cast<std::int64_t>(prefs.size()));
  for (const auto& code : prefs) digest.add_text(code);
  return digest.finish();
}

// The record is kept only where the settings table exists (a scan makes sure of it); it is
// an aid, so a failure to read or keep it only means that the next pass runs in full.
bool has_settings_table(Connection& db) {
  return sql::query_int(db,
                        "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND "
                        "name = 'app_settings'") > 0;
}

std::optional<Settled> read_settled(Connection& db) {
  auto value = read_app_setting(db, kSettledKey);
  if (!value) return std::nullopt;
  const std::optional<std::string>& text = *value;
  if (!text) return std::nullopt;
  return Settled::parse(*text);
}

}  // namespace

std::expected<std::vector<std::string>, CatalogError> read_brand_preferences(Connection& db) {
  return sql::catching([&] { return brand_preferences(db); });
}

std::expected<void, CatalogError> regroup_key_internal(Connection& db, std::string_view group_key,
                                                       const std::vector<std::string>& prefs) {
  return sql::catching([&] { regroup_key(db, group_key, prefs); });
}

std::expected<void, CatalogError> regroup_changed_key_internal(
    Connection& db, std::string_view new_key, std::string_view old_key,
    const std::vector<std::string>& prefs) {
  return sql::catching([&] {
    if (old_key == new_key) return regroup_key(db, new_key, prefs);
    const std::string_view keys[] = {new_key, old_key};
    regroup_keys(db, keys, prefs);
  });
}

std::expected<void, CatalogError> apply_default_version(Connection& db, std::int64_t group_id,
                                                        const std::vector<std::string>& prefs) {
  return sql::catching([&] { apply_default(db, group_id, prefs); });
}

std::expected<void, CatalogError> regroup_all_versions(Connection& db) {
  return sql::catching([&] {
    const auto prefs = brand_preferences(db);
    if (regroup_all_in_memory(db, prefs)) return;
    regroup_keys(db, shared_group_keys(db), prefs);
  });
}

std::expected<bool, CatalogError> regroup_all_versions_checking_paths(
    Connection& db, std::optional<SongRows> songs) {
  return sql::catching([&] {
    const auto prefs = brand_preferences(db);
    const bool remember = has_settings_table(db);
    const std::string prefs_read = remember ? prefs_digest(prefs) : std::string();
    bool follow = false;
    if (songs) {
      // The scan's read of the songs serves the pass too. A pass over the very rows the last
      // pass found settled would find them settled again: its result depends on nothing but
      // what it reads. Where the brand order matches the record, the version rows are read for
      // their digest first, on the guess that each copies its song: a match with the songs'
      // then settles the rescan without building any rows, and otherwise a held guess serves
      // the pass without a second read. Other digests are taken, from the rows the pass holds,
      // only when they are compared or kept.
      const auto rows = songs->take_regroup_rows();
      songs.reset();
      std::optional<Settled> last;
      if (remember) last = read_settled(db);
      if (last && last->prefs != prefs_read) last.reset();
      std::optional<std::string> songs_read;
      const auto songs_digest = [&]() -> const std::string& {
        if (!songs_read) songs_read = rows->songs_digest();
        return *songs_read;
      };
      std::string versions_read;
      bool loaded = false;
      if (last) {
        RowDigest versions;
        rows->digest_versions(db, versions);
        versions_read = versions.finish();
        if (last->versions == versions_read && last->songs == songs_digest()) {
          return last->paths_follow_songs;
        }
        loaded = rows->confirm_versions(versions_read);
      }
      if (loaded || rows->load_versions(db)) {
        bool wrote = false;
        if (rows->regroup(db, prefs, &follow, &wrote)) {
          if (remember && !wrote) {
            if (!last) versions_read = rows->versions_digest();
            const Settled now{songs_digest(), versions_read, prefs_read, follow};
            (void)write_app_setting(db, kSettledKey, now.text());
          }
          return follow;
        }
      }
    } else {
      RegroupRecord record;
      if (regroup_all_in_memory(db, prefs, &follow, remember ? &record : nullptr)) {
        if (remember && !record.wrote) {
          const Settled now{record.songs, record.versions, prefs_read, follow};
          (void)write_app_setting(db, kSettledKey, now.text());
        }
        return follow;
      }
    }
    regroup_keys(db, shared_group_keys(db), prefs);
    return false;
  });
}

std::expected<void, CatalogError> regroup_all_versions_stepwise(Connection& db) {
  return sql::catching([&] {
    const auto prefs = brand_preferences(db);
    regroup_keys(db, shared_group_keys(db), prefs);
  });
}

std::expected<void, CatalogError> set_version_default(Connection& db, std::int64_t song_id) {
  return sql::catching([&] {
    const std::int64_t group_id =
        sql::query_int(db, "SELECT version_group_id FROM songs WHERE id = ?", song_id);
    if (group_id == 0) return;
    sql::transaction(db, [&] {
      sql::execute(db,
                   "UPDATE songs SET is_default_version = 0, is_manual_default = 0 "
                   "WHERE version_group_id = ?",
                   group_id);
      sql::execute(db, "UPDATE song_versions SET is_default = 0 WHERE version_group_id = ?",
                   group_id);
      sql::execute(db,
                   "UPDATE songs SET is_default_version = 1, is_manual_default = 1 WHERE id = ?",
                   song_id);
      sql::execute(db, "UPDATE song_versions SET is_default = 1 WHERE song_id = ?", song_id);
    });
  });
}

std::expected<void, CatalogError> regroup_key_for_title(Connection& db, std::string_view artist,
                                                        std::string_view title) {
  const std::string key = make_group_key(artist, title);
  return sql::catching(
      [&] { sql::transaction(db, [&] { regroup_key(db, key, brand_preferences(db)); }); });
}

}  // namespace orv::catalog
