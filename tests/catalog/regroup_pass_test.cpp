// The whole-catalog regroup writes only what changes; these pin that it ends exactly where the
// statement-by-statement rebuild ends, also from untidy states (stale group ids, orphaned and
// duplicated version rows, several pins), and that an unchanged catalog gets no write at all.
#include "catalog/regroup_pass.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/scan_support.hpp"
#include "catalog/sql.hpp"
#include "catalog/text_keys.hpp"
#include "catalog/versions.hpp"
#include "catalog_fixture.hpp"

namespace orv::catalog {
namespace {

using testing::CatalogTest;
using testing::open_or_die;
using testing::q_int;
using testing::scanned;

// Every ":memory:" connection is a database of its own, so two catalogs made here share nothing
// and can be regrouped in different ways. Failure throws because the ASSERT macros work only in
// functions that return void.
Connection memory_catalog() {
  Connection db = open_or_die(":memory:");
  auto r = init_catalog_db(db);
  if (!r) throw std::runtime_error(display(r.error()));
  return db;
}

// Every song row in full, and the version rows of each group in their stored order (their ids
// aside, which a rebuild is free to renumber).
std::vector<std::string> dump(Connection& db) {
  std::vector<std::string> out;
  auto rows = [&](const char* query) {
    SQLite::Statement st(db, query);
    while (st.executeStep()) {
      std::string line;
      for (int i = 0; i < st.getColumnCount(); ++i) {
        const SQLite::Column c = st.getColumn(i);
        // The storage type goes in front of the value, so an integer 1 ("1:1") and a text '1'
        // ("3:1") do not compare equal, and neither do a null and an empty text.
        line += std::to_string(c.getType()) + ':' + (c.isNull() ? "<null>" : c.getString());
        line += '|';
      }
      out.push_back(std::move(line));
    }
  };
  rows("SELECT * FROM songs ORDER BY id");
  rows(
      "SELECT version_group_id, song_id, manufacturer_code, disk_number, track_number, filename, "
      "filepath, is_default FROM song_versions ORDER BY version_group_id, id");
  return out;
}

// How the song ids of a random state lie: close together as a catalog hands them out, far
// apart, from below zero, or out at the ends of the 64-bit range.
enum class Ids { dense, sparse, negative, edges };

// A random catalog state, the same for the same seed, written into `db`.
void random_state(Connection& db, unsigned seed, Ids layout = Ids::dense) {
  std::mt19937 rng(seed);
  // Gives 0 to n - 1; n must be above 0. Taking the remainder of the raw generator output keeps
  // the draws the same for a seed. The draws form one sequence, so an added or moved call changes
  // all the state drawn after it.
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const std::vector<std::string> keys = {"", "glass", "rain", "tide", "ember"};
  const std::vector<std::string> codes = {"", "A", "B", "C"};
  db.exec("PRAGMA foreign_keys = OFF");
  std::vector<std::int64_t> ids;
  const int songs = 1 + pick(14);
  // With 14 songs at most and steps of 1 to 3, negative ids run from -39 up to 2 at the furthest,
  // so some states cross zero.
  std::int64_t id = layout == Ids::negative ? -40 : 0;
  for (int i = 0; i < songs; ++i) {
    if (layout == Ids::sparse) {
      // One step can reach 4,000,000,000, so after a few songs the ids no longer fit in 32 bits.
      id += 1 + static_cast<std::int64_t>(rng() % 4'000'000'000U);
    } else if (layout == Ids::edges) {
      constexpr std::int64_t kLow = std::numeric_limits<std::int64_t>::min();
      constexpr std::int64_t kHigh = std::numeric_limits<std::int64_t>::max();
      // In ascending order like the other layouts, with neighbours at both ends of the range,
      // where adding or subtracting one could overflow.
      const std::int64_t at[] = {kLow, kLow + 1, -3, 0, 2, kHigh - 1, kHigh};
      // This layout has seven ids to give, so a draw of more songs stops here, and the loops below
      // go by the ids made and not by the number drawn.
      if (static_cast<std::size_t>(i) >= std::size(at)) break;
      id = at[i];
    } else {
      id += 1 + pick(3);
    }
    ids.push_back(id);
  }
  const int songs_made = static_cast<int>(ids.size());
  for (std::int64_t id : ids) {
    std::int64_t group = 0;
    // Half the songs stay in group 0. Of the rest, a third get any number from 0 to 19, often a
    // group that belongs to nobody, and the others get the id of a song in this state.
    if (pick(2) == 0)
      group = pick(3) == 0 ? pick(20) : ids[static_cast<std::size_t>(pick(songs_made))];
    SQLite::Statement st(db,
                         "INSERT INTO songs (id, manufacturer_code, disk_number, track_number, "
                         "filename, filepath, group_key, version_group_id, is_default_version, "
                         "is_manual_default, date_added) "
                         "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, '2024-05-01 20:00:00')");
    st.bind(1, id);
    st.bind(2, codes[static_cast<std::size_t>(pick(4))]);
    st.bind(3, std::to_string(pick(3)));
    st.bind(4, std::to_string(pick(3)));
    st.bind(5, "f" + std::to_string(pick(3)));
    // Paths are made from the id and therefore unique, while file names, disks and tracks repeat
    // on purpose.
    st.bind(6, "p" + std::to_string(id));
    st.bind(7, keys[static_cast<std::size_t>(pick(5))]);
    st.bind(8, group);
    // The old default flag is drawn without regard to the group, so a group may begin with several
    // defaults or with none.
    st.bind(9, pick(2));
    st.bind(10, pick(5) == 0 ? 1 + pick(2) : 0);  // now and then a pin, or a stray 2
    st.exec();
  }
  // Up to 11 rows, drawn independently, so one song may have several rows, also in different
  // groups.
  for (int i = pick(12); i > 0; --i) {
    SQLite::Statement st(db,
                         "INSERT INTO song_versions (version_group_id, song_id, manufacturer_code, "
                         "disk_number, track_number, filename, filepath, is_default) "
                         "VALUES (?, ?, ?, '0', '0', 'f0', ?, ?)");
    const std::int64_t group =
        pick(4) == 0 ? pick(20) : ids[static_cast<std::size_t>(pick(songs_made))];
    // One row in five names a song from 900 to 904. Dense ids end at 42 at most (14 songs, steps
    // of 3), so there such a row is an orphan.
    const std::int64_t song =
        pick(5) == 0 ? 900 + pick(5) : ids[static_cast<std::size_t>(pick(songs_made))];
    st.bind(1, group);
    st.bind(2, song);
    st.bind(3, codes[static_cast<std::size_t>(pick(4))]);
    st.bind(4, "p" + std::to_string(song));
    st.bind(5, pick(2));
    st.exec();
  }
  // Now and then a value the rebuild refuses when it reads it: text that is not UTF-8, a blob.
  for (const char* damage : {"UPDATE songs SET filename = CAST(X'C328' AS TEXT) WHERE id = ?",
                             "UPDATE songs SET disk_number = X'01' WHERE id = ?",
                             "UPDATE song_versions SET manufacturer_code = CAST(X'FF' AS TEXT) "
                             "WHERE id = ?"}) {
    // Each kind of damage is applied in about one state out of eight, so most states stay readable
    // and reach the comparison of the tables.
    if (pick(8) != 0) continue;
    SQLite::Statement st(db, damage);
    // The name "song_versions" does not contain "songs", so this tells the two tables apart. For a
    // song an existing id is drawn; for a version row a number from 1 to 6, which may match no row
    // and then changes nothing.
    const bool on_song = std::string_view(damage).find("songs") != std::string_view::npos;
    st.bind(1, on_song ? ids[static_cast<std::size_t>(pick(songs_made))] : 1 + pick(6));
    st.exec();
  }
  std::vector<std::string> prefs = {"A", "B", "C", "X"};
  std::shuffle(prefs.begin(), prefs.end(), rng);
  // Keeps 0 to 4 brands, so some states have no brand order at all. X is carried by no song, which
  // gives lists that name only an absent brand.
  prefs.resize(static_cast<std::size_t>(pick(5)));
  for (std::size_t i = 0; i < prefs.size(); ++i) {
    SQLite::Statement st(
        db, "INSERT INTO manufacturer_pref (manufacturer_code, preference_order) VALUES (?, ?)");
    st.bind(1, prefs[i]);
    st.bind(2, static_cast<int>(i));
    st.exec();
  }
  // Turning the checks on again does not examine rows already stored, so the orphans stay for the
  // pass to deal with.
  db.exec("PRAGMA foreign_keys = ON");
}

// Runs 4 id layouts with 200 seeds each, 800 states in all. The stepwise rebuild serves as the
// reference: the fast form must end in the same rows or fail with the same error.
TEST(RegroupPass, EndsWhereTheStepwiseRebuildEndsFromAnyState) {
  for (const Ids layout : {Ids::dense, Ids::sparse, Ids::negative, Ids::edges})
    for (unsigned seed = 1; seed <= 200; ++seed) {
      SCOPED_TRACE("ids " + std::to_string(static_cast<int>(layout)) + ", seed " +
                   std::to_string(seed));
      Connection fast = memory_catalog();
      Connection slow = memory_catalog();
      // Both catalogs are filled from the same seed and layout, so any difference afterwards comes
      // from the regrouping.
      random_state(fast, seed, layout);
      random_state(slow, seed, layout);
      auto a = regroup_all_versions(fast);
      auto b = regroup_all_versions_stepwise(slow);
      // On a mismatch the message shows the error of the form that failed, as the other one has
      // none.
      ASSERT_EQ(a.has_value(), b.has_value()) << (a ? display(b.error()) : display(a.error()));
      if (!a) {
        EXPECT_EQ(a.error(), b.error());
        continue;
      }
      ASSERT_EQ(dump(fast), dump(slow));
      // A second pass over its own result changes nothing in either form.
      ASSERT_TRUE(regroup_all_versions(fast));
      // Each form runs again on its own result, so a pass that depends on leftovers of the state
      // before it would drift apart here.
      ASSERT_TRUE(regroup_all_versions_stepwise(slow));
      ASSERT_EQ(dump(fast), dump(slow));
    }
}

// A catalog state written out by hand, and what the regrouping must leave of it.
struct SongRow {
  // The id also decides things: the smallest one among the songs of a shared key becomes the
  // group's id.
  std::int64_t id;
  const char* key;
  const char* code;
  // The group the song carries before the pass. It need not fit the key; a value left from another
  // grouping makes the song a stale member.
  std::int64_t group = 0;
  std::int64_t is_default = 0;
  // Exactly 1 is a pin; another value such as 2 has no effect.
  std::int64_t manual = 0;
};
struct VersionRow {
  std::int64_t group, song_id;
  const char* code;
};
// What a song must carry after the pass, written by hand so that a mistake shared by both forms is
// still caught.
struct Outcome {
  std::int64_t id, group, is_default;
};
// The preferred brand stands first in prefs, and its place in the list becomes its
// preference_order. An empty list means that no brand order is stored.
struct RulesCase {
  const char* name;
  std::vector<SongRow> songs;
  std::vector<VersionRow> versions;  // stored before the pass, in this order
  std::vector<std::string> prefs;
  std::vector<Outcome> want;  // every song, ascending id
};

// Fills one catalog from a hand-written case. Columns the rules do not turn on get fixed values,
// and date_added is fixed too, so that two catalogs written at different moments still dump alike.
void write_state(Connection& db, const RulesCase& c) {
  db.exec("PRAGMA foreign_keys = OFF");
  for (const SongRow& s : c.songs) {
    SQLite::Statement st(db,
                         "INSERT INTO songs (id, manufacturer_code, disk_number, track_number, "
                         "filename, filepath, group_key, version_group_id, is_default_version, "
                         "is_manual_default, date_added) "
                         "VALUES (?, ?, '1', '1', 'f', ?, ?, ?, ?, ?, '2024-05-01 20:00:00')");
    sql::bind_all(st, s.id, s.code, "p" + std::to_string(s.id), s.key, s.group, s.is_default,
                  s.manual);
    st.exec();
  }
  // Rows are inserted in the order of the list and get rising ids, which is what makes one of them
  // the first row of its group.
  for (const VersionRow& v : c.versions) {
    SQLite::Statement st(db,
                         "INSERT INTO song_versions (version_group_id, song_id, manufacturer_code, "
                         "disk_number, track_number, filename, filepath, is_default) "
                         "VALUES (?, ?, ?, '1', '1', 'f', ?, 0)");
    sql::bind_all(st, v.group, v.song_id, v.code, "p" + std::to_string(v.song_id));
    st.exec();
  }
  for (std::size_t i = 0; i < c.prefs.size(); ++i) {
    SQLite::Statement st(
        db, "INSERT INTO manufacturer_pref (manufacturer_code, preference_order) VALUES (?, ?)");
    sql::bind_all(st, c.prefs[i], static_cast<std::int64_t>(i));
    st.exec();
  }
  db.exec("PRAGMA foreign_keys = ON");
}

// One text for each song, "id:group:default", so "3:1:0" is song 3 in group 1 and not its default.
// A mismatch then prints in a readable form.
std::vector<std::string> outcome(Connection& db) {
  std::vector<std::string> out;
  SQLite::Statement st(db,
                       "SELECT id || ':' || version_group_id || ':' || is_default_version "
                       "FROM songs ORDER BY id");
  while (st.executeStep()) out.push_back(st.getColumn(0).getString());
  return out;
}

TEST(RegroupPass, BothFormsApplyTheSameRulesToTrickyStates) {
  // The two stale-row cases differ only in the brand order. Song 5 carries group 1 and has the
  // group's oldest version row, which stays, because its key "solo" is not shared. The rows of
  // songs 1 and 2 are written after it. With the order {"X"} no brand matches and the first row
  // leads, so song 5 is the default; with no order the smallest id leads, so song 1 is.
  const RulesCase cases[] = {
      {"without a brand order the smallest id leads and names the group",
       {{3, "k", "B"}, {1, "k", "A"}, {2, "k", "C"}},
       {},
       {},
       {{1, 1, 1}, {2, 1, 0}, {3, 1, 0}}},
      {"the first row of the best-ranked brand leads",
       {{1, "k", "A"}, {2, "k", "C"}, {3, "k", "C"}, {4, "k", "B"}},
       {},
       {"C", "A"},
       {{1, 1, 0}, {2, 1, 1}, {3, 1, 0}, {4, 1, 0}}},
      {"with no brand of the list present, the group's first row leads, a stale one included",
       {{1, "k", "A"}, {2, "k", "B"}, {5, "solo", "Z", 1}},
       {{1, 5, "Z"}},
       {"X"},
       {{1, 1, 0}, {2, 1, 0}, {5, 1, 1}}},
      {"with no brand order the smallest id leads over a stale first row",
       {{1, "k", "A"}, {2, "k", "B"}, {5, "solo", "Z", 1}},
       {{1, 5, "Z"}},
       {},
       {{1, 1, 1}, {2, 1, 0}, {5, 1, 0}}},
      {"of two pins the smaller id leads, over the preferred brand",
       {{1, "k", "A"}, {2, "k", "B", 0, 0, 1}, {3, "k", "C", 0, 0, 1}},
       {},
       {"A"},
       {{1, 1, 0}, {2, 1, 1}, {3, 1, 0}}},
      {"a manual flag of 2 pins nothing",
       {{1, "k", "B", 0, 1, 2}, {2, "k", "A"}},
       {},
       {"A"},
       {{1, 1, 0}, {2, 1, 1}}},
      {"a pin on a stale member of the group leads",
       {{1, "k", "A"}, {2, "k", "B"}, {7, "solo", "C", 1, 0, 1}},
       {},
       {"A"},
       {{1, 1, 0}, {2, 1, 0}, {7, 1, 1}}},
      {"a key held by one song is not visited, nor are empty keys",
       {{1, "solo", "A", 7}, {2, "k", "B"}, {3, "k", "A"}, {4, "", "A", 9, 1}, {5, "", "A"}},
       {{7, 1, "A"}},
       {},
       {{1, 7, 0}, {2, 2, 1}, {3, 2, 0}, {4, 9, 1}, {5, 0, 0}}},
      {"old rows of the members go and the group takes new ones",
       {{1, "k", "A", 1, 1}, {2, "k", "B", 1}, {3, "k", "C"}},
       {{1, 2, "B"}, {1, 1, "A"}, {4, 3, "Q"}},
       {"C", "B"},
       {{1, 1, 0}, {2, 1, 0}, {3, 1, 1}}},
      // Keys are visited in byte order ("B" < "a" < "b" < "é"). Song 4 still carries group 1
      // while "a" is visited, but its pin goes with it to the group of "b": group 1 keeps a
      // default of its own.
      {"a pinned song moving on to a later key's group takes its pin along",
       {{1, "a", "A"},
        {2, "a", "B"},
        {4, "b", "A", 1, 0, 1},
        {5, "b", "B"},
        {6, "B", "A"},
        {8, "B", "B"},
        {9, "\xc3\xa9", "A"},
        {10, "\xc3\xa9", "A", 0, 0, 1}},
       {},
       {"A"},
       {{1, 1, 1}, {2, 1, 0}, {4, 4, 1}, {5, 4, 0}, {6, 6, 1}, {8, 6, 0}, {9, 9, 0}, {10, 9, 1}}},
      {"the old version row of a song moving on to a later key's group is no candidate",
       {{1, "b", "A"}, {2, "b", "B", 3}, {3, "a", "A", 3, 1}, {4, "a", "A", 3}},
       {{3, 2, "B"}, {3, 3, "A"}, {3, 4, "A"}},
       {"B"},
       {{1, 1, 0}, {2, 1, 1}, {3, 3, 1}, {4, 3, 0}}},
  };
  for (const RulesCase& c : cases) {
    SCOPED_TRACE(c.name);
    Connection fast = memory_catalog();
    Connection slow = memory_catalog();
    write_state(fast, c);
    write_state(slow, c);
    // The in-memory form takes the brand order as an argument, so it is read from the same catalog
    // first. Calling that form directly matters: through regroup_all_versions a case could pass by
    // way of the fallback.
    const auto prefs = read_brand_preferences(fast);
    ASSERT_TRUE(prefs);
    ASSERT_TRUE(regroup_all_in_memory(fast, *prefs));  // the in-memory form, not its fallback
    ASSERT_TRUE(regroup_all_versions_stepwise(slow));
    EXPECT_EQ(dump(fast), dump(slow));
    // A case may leave its outcome empty to be checked only for agreement of the two forms.
    if (!c.want.empty()) {
      std::vector<std::string> want;
      for (const Outcome& o : c.want) {
        want.push_back(std::to_string(o.id) + ':' + std::to_string(o.group) + ':' +
                       std::to_string(o.is_default));
      }
      EXPECT_EQ(outcome(fast), want);
    }
    // Whatever the state, every group the pass built leaves it with exactly one default.
    SQLite::Statement shared(fast,
                             "SELECT MIN(id) FROM songs WHERE group_key != '' GROUP BY group_key "
                             "HAVING COUNT(*) > 1");
    // A key shared by two or more songs names its group by the smallest id: songs 2 and 3 under
    // "k" give group 2. Stale members count as well, since the query goes by group id and not by
    // key.
    while (shared.executeStep()) {
      const std::int64_t group = shared.getColumn(0).getInt64();
      EXPECT_EQ(q_int(fast, "SELECT COUNT(*) FROM songs WHERE version_group_id = " +
                                std::to_string(group) + " AND is_default_version = 1"),
                1)
          << "group " << group;
    }
  }
}

// Every row of both tables with its id, as a scan leaves them.
std::vector<std::string> dump_with_ids(Connection& db) {
  // Stricter than dump, as the ids of the version rows must agree too. That fits two runs of the
  // same pass, which should insert and delete alike, but not a comparison with the stepwise
  // rebuild, which may number its rows differently.
  std::vector<std::string> out = dump(db);
  SQLite::Statement st(db, "SELECT id || ':' || version_group_id FROM song_versions ORDER BY id");
  while (st.executeStep()) out.push_back(st.getColumn(0).getString());
  return out;
}

// Compares a pass that reads the songs itself with one that is handed rows loaded earlier. The
// sizes held in those rows are checked against load_song_sizes on the way.
TEST(RegroupPass, SongRowsReadBeforehandGiveTheSamePassAndSizes) {
  for (unsigned seed = 1; seed <= 200; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Connection read_here = memory_catalog();
    Connection read_before = memory_catalog();
    random_state(read_here, seed);
    random_state(read_before, seed);
    // The size follows from the id, so a size filed under the wrong path is noticed. Both catalogs
    // get it because the dumps compare full song rows.
    read_before.exec("UPDATE songs SET file_size = id * 7");
    read_here.exec("UPDATE songs SET file_size = id * 7");
    auto rows = SongRows::load(read_before);
    // The random state may hold an unreadable file name or disk number. Loading must succeed all
    // the same and leave it to the pass to decide whether that matters.
    ASSERT_TRUE(rows);
    const auto sizes = load_song_sizes(read_before).value();
    ASSERT_EQ(rows->size(), sizes.size());
    for (const auto& [path, size] : sizes) {
      ASSERT_NE(rows->size_of(path), nullptr) << path;
      EXPECT_EQ(*rows->size_of(path), size);
    }
    // Dense ids start at 1 or above, so no song has the path "p0"; an unknown path gives a null
    // pointer, not a size of 0.
    EXPECT_EQ(rows->size_of("p0"), nullptr);
    auto a = regroup_all_versions_checking_paths(read_here);
    // The rows are handed over and must not be used after this call. They have to match the table
    // as it stands, so nothing may write to songs between the load and here.
    auto b = regroup_all_versions_checking_paths(read_before, std::move(rows));
    ASSERT_EQ(a.has_value(), b.has_value());
    if (!a) {
      EXPECT_EQ(a.error(), b.error());
      continue;
    }
    EXPECT_EQ(*a, *b);
    ASSERT_EQ(dump_with_ids(read_here), dump_with_ids(read_before));
  }
}

// Path, size and group key must be readable in every song, unlike file name and disk number: one
// bad value makes the whole load fail. SQLite keeps 'big' as text even in an integer column, so it
// does arrive here as a wrong type.
TEST(RegroupPass, SongRowsRefuseWhatTheSizeMapCannotHold) {
  for (const char* damage :
       {"UPDATE songs SET filepath = CAST(X'C328' AS TEXT) WHERE id = (SELECT MIN(id) FROM songs)",
        "UPDATE songs SET file_size = 'big' WHERE id = (SELECT MIN(id) FROM songs)",
        "UPDATE songs SET group_key = X'01' WHERE id = (SELECT MIN(id) FROM songs)"}) {
    SCOPED_TRACE(damage);
    Connection db = memory_catalog();
    // Any seed makes at least one song, so MIN(id) finds a row to damage.
    random_state(db, 7);
    db.exec(damage);
    EXPECT_FALSE(SongRows::load(db));
  }
}

// 1,200 songs in pairs, none grouped yet: every row changes, enough to set the update trigger
// aside.
void fill_pairs(Connection& db) {
  // The prepared upsert writes songs as a scan does and does not group them, which leaves the
  // whole work to the pass under test.
  auto upsert = SongUpsert::prepare(db);
  if (!upsert) throw std::runtime_error(display(upsert.error()));
  db.exec("BEGIN");
  for (int i = 0; i < 1200; ++i) {
    // Songs i and i + 1 share a title for even i: 0 and 1 are both "Song 0", one from SC and one
    // from ZM. That makes 600 groups of two.
    const ScannedSong s = scanned("Zo\u00eb Park", "Song " + std::to_string(i / 2),
                                  "p/" + std::to_string(i) + ".mp3", i % 2 ? "ZM" : "SC");
    if (!upsert->run(s, search_norm_for(s.artist, s.title, s.filename),
                     make_group_key(s.artist, s.title))) {
      throw std::runtime_error("upsert failed");
    }
  }
  // The two catalogs are filled one after the other, so their own times of adding could differ and
  // upset the comparison of the dumps.
  db.exec("UPDATE songs SET date_added = '2024-05-01 20:00:00'");
  db.exec("COMMIT");
}

// Covers the path on which the pass drops the update trigger and restores it. Rows, trigger texts
// and search results must all come out as in the stepwise rebuild.
TEST(RegroupPass, ManyChangedRowsKeepTheSearchIndexAndTheTriggers) {
  Connection fast = memory_catalog();
  Connection slow = memory_catalog();
  fill_pairs(fast);
  fill_pairs(slow);
  ASSERT_TRUE(regroup_all_versions(fast));
  ASSERT_TRUE(regroup_all_versions_stepwise(slow));
  EXPECT_EQ(dump(fast), dump(slow));
  const char* triggers = "SELECT group_concat(sql, ';') FROM sqlite_master WHERE type = 'trigger'";
  EXPECT_EQ(testing::q_text(fast, triggers), testing::q_text(slow, triggers));
  // This command makes the search index check itself; an inconsistent index is reported as an SQL
  // error, which exec throws.
  fast.exec("INSERT INTO songs_fts(songs_fts) VALUES('integrity-check')");
  for (const char* match : {"zoe", "song", "\"song 7\"", "mp3"}) {
    const std::string q =
        std::string("SELECT COUNT(*) FROM songs_fts WHERE songs_fts MATCH '") + match + "'";
    EXPECT_EQ(q_int(fast, q), q_int(slow, q)) << match;
  }
  // Equal counts would also hold if both indexes were empty, so one count is pinned: the plain
  // "zoe" must find all 1200 songs by "Zoë".
  EXPECT_EQ(q_int(fast, "SELECT COUNT(*) FROM songs_fts WHERE songs_fts MATCH 'zoe'"), 1200);
}

TEST(RegroupPass, TheUpdateTriggerComesBackAsItWasStored) {
  // A trigger written in another hand than this version's schema (an older catalog, say).
  Connection db = memory_catalog();
  fill_pairs(db);
  // Layout and the trailing comment set this text apart, so a pass that wrote the trigger anew
  // from the schema's own wording would fail the comparison. It keeps the search index up to date
  // as before, by removing the old entry and adding the new one.
  db.exec(
      "DROP TRIGGER songs_au; "
      "CREATE TRIGGER songs_au AFTER UPDATE ON songs BEGIN\n"
      "  INSERT INTO songs_fts(songs_fts, rowid, artist, title, filename, search_norm) "
      "VALUES ('delete', old.id, old.artist, old.title, old.filename, old.search_norm);\n"
      "  INSERT INTO songs_fts(rowid, artist, title, filename, search_norm) "
      "VALUES (new.id, new.artist, new.title, new.filename, new.search_norm); -- kept\n"
      "END");
  // SQLite stores the text of a CREATE statement with its inner spacing and comments, which allows
  // an exact comparison.
  const char* stored = "SELECT sql FROM sqlite_master WHERE name = 'songs_au'";
  const std::string before = testing::q_text(db, stored);
  ASSERT_TRUE(regroup_all_versions(db));  // outside any transaction
  EXPECT_EQ(testing::q_text(db, stored), before);
  // Shows that the pass really changed the rows; without that, an untouched trigger would prove
  // nothing.
  EXPECT_EQ(q_int(db, "SELECT COUNT(*) FROM songs WHERE version_group_id > 0"), 1200);
  // The trigger is live again: an edit reaches the search index.
  db.exec("UPDATE songs SET title = 'Quartz' WHERE id = 5");
  EXPECT_EQ(q_int(db, "SELECT COUNT(*) FROM songs_fts WHERE songs_fts MATCH 'quartz'"), 1);
  db.exec("INSERT INTO songs_fts(songs_fts) VALUES('integrity-check')");
}

// Starts its tests from a catalog that is already regrouped. Songs 1 to 3 form group 1, songs 4
// and 5 form group 4, and song 6 belongs to no shared group; the tests use these numbers as
// literals.
class RegroupPassTest : public CatalogTest {
 protected:
  // Three versions of one title, two of another, and a song alone.
  void SetUp() override {
    // The base class must run first, as the calls below use its database.
    CatalogTest::SetUp();
    add(scanned("Marla Venn", "Glass", "SC/glass.mp3", "SC"));
    add(scanned("Marla Venn", "Glass", "ZM/glass.mp3", "ZM"));
    add(scanned("marla venn", "GLASS", "CB/glass.mp3", "CB"));
    add(scanned("Orrin Pell", "Rain", "SC/rain.mp3", "SC"));
    add(scanned("Orrin Pell", "Rain", "ZM/rain.mp3", "ZM"));
    add(scanned("Ida Quill", "Tide", "SC/tide.mp3", "SC"));
    // Written with plain SQL, which does not regroup anything by itself; the call after it applies
    // the order. CB is left out of the list and so has no rank.
    db->exec(
        "INSERT INTO manufacturer_pref (manufacturer_code, preference_order) VALUES "
        "('ZM', 0), ('SC', 1)");
    ASSERT_TRUE(regroup_all_versions(*db));
  }

  // Includes the ids of the version rows, so rows that were deleted and inserted again with the
  // same content still show as a change.
  std::vector<std::string> rows_with_ids() {
    std::vector<std::string> out;
    for (const char* q : {"SELECT id || ':' || version_group_id || ':' || is_default_version "
                          "FROM songs ORDER BY id",
                          "SELECT id || ':' || song_id || ':' || is_default FROM song_versions "
                          "ORDER BY id"}) {
      SQLite::Statement st(*db, q);
      while (st.executeStep()) out.push_back(st.getColumn(0).getString());
    }
    return out;
  }
};

TEST_F(RegroupPassTest, AnUnchangedCatalogIsNotWritten) {
  const auto before = rows_with_ids();
  // SQLite counts here the rows inserted, updated or deleted on this connection since it was
  // opened, those changed by triggers included. An update that writes the same value again is
  // counted too, which a comparison of contents would miss.
  const int changes = db->getTotalChanges();
  ASSERT_TRUE(regroup_all_versions(*db));
  EXPECT_EQ(db->getTotalChanges(), changes);
  EXPECT_EQ(rows_with_ids(), before);
  EXPECT_EQ(q_int(*db,
                  "SELECT song_id FROM song_versions WHERE is_default = 1 AND "
                  "version_group_id = 1"),
            2);  // ZM is preferred
}

TEST_F(RegroupPassTest, OnlyTheGroupThatChangedIsRewrittenAndTheIndexStaysWhole) {
  const std::int64_t rain_rows_before =
      q_int(*db, "SELECT group_concat(id) FROM song_versions WHERE version_group_id = 4");
  // A new preferred version of Glass, written as a scan writes it (no regrouping of its own).
  auto upsert = SongUpsert::prepare(*db);
  ASSERT_TRUE(upsert);
  const ScannedSong aa = scanned("Marla Venn", "Glass", "AA/glass.mp3", "AA");
  ASSERT_TRUE(upsert->run(aa, search_norm_for(aa.artist, aa.title, aa.filename),
                          make_group_key(aa.artist, aa.title)));
  // Moves ZM to 1 and SC to 2, so that AA can take 0 and rank first.
  db->exec("UPDATE manufacturer_pref SET preference_order = preference_order + 1");
  db->exec("INSERT INTO manufacturer_pref (manufacturer_code, preference_order) VALUES ('AA', 0)");
  ASSERT_TRUE(regroup_all_versions(*db));
  // The new song is the seventh added and takes over as default, but the group keeps the id 1 of
  // its oldest song.
  EXPECT_EQ(q_int(*db,
                  "SELECT id FROM songs WHERE is_default_version = 1 AND "
                  "version_group_id = 1"),
            7);
  EXPECT_EQ(q_int(*db, "SELECT COUNT(*) FROM song_versions WHERE version_group_id = 1"), 4);
  EXPECT_EQ(q_int(*db, "SELECT group_concat(id) FROM song_versions WHERE version_group_id = 4"),
            rain_rows_before);
  db->exec("INSERT INTO songs_fts(songs_fts) VALUES('integrity-check')");
  EXPECT_EQ(q_int(*db, "SELECT COUNT(*) FROM songs_fts WHERE songs_fts MATCH 'glass'"), 4);
}

// Text that is not valid UTF-8 or a blob in the wrong column must not change what the caller gets:
// the same success or the same error as from the stepwise rebuild. Whether there is an error
// depends on the song being in a shared group.
TEST_F(RegroupPassTest, RowsItCannotModelFallBackToTheStepwiseRebuild) {
  struct Case {
    const char* damage;
    const char* error;  // empty: the pass succeeds
  };
  const Case cases[] = {
      // A member of a rebuilt group: the rebuild reads it and fails on it.
      {"UPDATE songs SET filename = CAST(X'C328' AS TEXT) WHERE id = 2",
       "Database error: Invalid UTF-8 text at index: 4, name: filename"},
      // A song in no shared group is never read by the rebuild.
      {"UPDATE songs SET filename = CAST(X'C328' AS TEXT) WHERE id = 6", ""},
      {"UPDATE songs SET disk_number = X'00' WHERE id = 6", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.damage);
    // Each case damages the catalog inside a savepoint, so the next one starts from the intact
    // state of SetUp. The regrouping therefore also runs within an open transaction here.
    db->exec("SAVEPOINT t");
    db->exec(c.damage);
    auto r = regroup_all_versions(*db);
    // Runs on the same catalog right after the first form. When that one fails, the damage is
    // still there, so this one meets the same value.
    auto s = regroup_all_versions_stepwise(*db);
    if (*c.error == '\0') {
      EXPECT_TRUE(r);
      EXPECT_TRUE(s);
    } else {
      ASSERT_FALSE(r);
      ASSERT_FALSE(s);
      EXPECT_EQ(display(r.error()), c.error);
      EXPECT_EQ(r.error(), s.error());
    }
    // ROLLBACK TO undoes the changes but leaves the savepoint open; RELEASE closes it, so the next
    // round can begin a fresh one.
    db->exec("ROLLBACK TO t; RELEASE t");
  }
}

}  // namespace
}  // namespace orv::catalog
