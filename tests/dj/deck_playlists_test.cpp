// Deck and saved playlists over a real catalog file: the list each operation leaves, the event
// and the analysis queue after each change, and the failure texts.
#include "dj/playlists/deck_playlists.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <fstream>
#include <mutex>

#include "catalog/dj_stores.hpp"
#include "catalog/init.hpp"
#include "catalog/track_ids.hpp"
#include "dj/dj_test_audio.hpp"
#include "dj/playlists/analysis_queue.hpp"
#include "dj/recording_background.hpp"
#include "support/refusing_sink.hpp"

namespace orv::dj::playlists {
namespace {

using nlohmann::ordered_json;

using testing::RecordingBackground;

// Every test gets its own directory, a catalog file opened there and an environment pointing at
// both recorders. The functions under test get only the path, while the tests seed and read rows
// through `db`. Members are destroyed in reverse order, so the connection closes before `dir` goes
// away.
class DeckPlaylists : public ::testing::Test {
 protected:
  DeckPlaylists() {
    env.db_path = dir.path() / "karaoke_catalog.db";
    env.events = &events;
    env.background = background;
    db.emplace(std::move(catalog::open_catalog_db(env.db_path).value()));
  }

  // A real file (its metadata is what the analysis cache is compared with).
  std::string file(const std::string& name) {
    const auto p = dir.path() / (name + ".mp3");
    // The temporary stream closes at the end of this statement, so the full size is on disk before
    // anything takes the file's stamp.
    std::ofstream(p) << "audio of " << name;
    return p.string();
  }
  DeckTrack track(const std::string& name) { return DeckTrack{file(name), "a", name, ""}; }
  // Reads the stored list directly instead of through get_deck_playlist, which would queue files
  // for analysis and upset the later queue checks.
  std::vector<std::string> titles(std::uint8_t deck) {
    std::vector<std::string> out;
    const auto list = catalog::load_deck_playlist(*db, deck).value();
    for (const auto& t : list) out.push_back(t.title);
    return out;
  }
  // The decks named by "deck-playlist-updated" since the last call.
  std::vector<ordered_json> updates() {
    std::vector<ordered_json> out;
    // Events with other names are taken out as well and dropped. The payload is just the deck
    // number.
    for (const auto& e : events.take())
      if (e.name == "deck-playlist-updated") out.push_back(e.payload);
    return out;
  }
  std::vector<std::string> take_queued() { return background->take_queued(); }
  // Stores a cache row carrying the file's stamp as it is now, so the row stays current until the
  // file changes. A failed ASSERT here leaves only this helper, not the calling test.
  void analyse(const std::string& path, double bpm, const char* key) {
    const auto stamp = file_stamp(path).value();
    catalog::TrackAnalysisRow row;
    row.filepath = path;
    row.file_size = stamp.size;
    row.mtime = stamp.mtime;
    row.analysis_version = catalog::kAnalysisVersion;
    row.bpm = bpm;
    row.key_camelot = key;
    ASSERT_TRUE(catalog::save_track_analysis(*db, row));
  }

  testing::TempDir dir;
  RecordingEventSink events;
  // Kept under its concrete type so that tests can set the current track and read the queue; `env`
  // shares the same object.
  std::shared_ptr<RecordingBackground> background = std::make_shared<RecordingBackground>();
  PlaylistEnv env;
  std::optional<catalog::Connection> db;
};

TEST_F(DeckPlaylists, TheViewShowsCachedTempoAndKeyAndQueuesWhatHasNoCurrentAnalysis) {
  EXPECT_EQ(get_deck_playlist(env, 0).value().size(), 0u);
  EXPECT_TRUE(take_queued().empty());

  const auto fresh = track("fresh"), stale = track("stale"), fresh_other = track("never");
  const DeckTrack gone{(dir.path() / "gone.mp3").string(), "a", "gone", ""};
  // Saved straight into the catalog, because add_deck_track would queue the files before the view
  // gets the chance to.
  ASSERT_TRUE(catalog::save_deck_playlist(*db, 0, {fresh, stale, gone, fresh_other}));
  analyse(fresh.filepath, 124.5, "8A");
  analyse(stale.filepath, 90.0, "1B");
  // Appending takes the file from 14 to 20 bytes, so the stamp differs even if the modification
  // time looks the same.
  std::ofstream(stale.filepath, std::ios::app) << " grown";  // size changed since the analysis

  const auto rows = get_deck_playlist(env, 0).value();
  ASSERT_EQ(rows.size(), 4u);
  // ordered_json keeps insertion order, so comparing the dumps checks the order of the keys as
  // well as their values.
  EXPECT_EQ(ordered_json(rows[0]).dump(), ordered_json({{"filepath", fresh.filepath},
                                                        {"artist", "a"},
                                                        {"title", "fresh"},
                                                        {"format", ""},
                                                        {"bpm", 124.5},
                                                        {"key_camelot", "8A"}})
                                              .dump());
  EXPECT_EQ(rows[1].bpm, 90.0) << "the view shows the stored row however old";
  EXPECT_EQ(rows[2].bpm, std::nullopt);
  EXPECT_EQ(ordered_json(rows[3])["key_camelot"], nullptr);
  // The queue follows list order. "fresh" is left out because its stamp still matches, and "gone"
  // because there is no file to analyse.
  EXPECT_EQ(take_queued(), (std::vector<std::string>{stale.filepath, fresh_other.filepath}));
  EXPECT_TRUE(updates().empty()) << "the view announces nothing";
  EXPECT_EQ(background->refreshes(), 0);

  // Without a DJ background nothing is queued, and the view still answers.
  PlaylistEnv bare = env;
  bare.background = nullptr;
  EXPECT_EQ(get_deck_playlist(bare, 0).value().size(), 4u);
  EXPECT_TRUE(take_queued().empty());
}

TEST_F(DeckPlaylists, EachChangeIsWrittenAnnouncedAndHandedToAutomix) {
  const auto t1 = track("T1"), t2 = track("T2"), t3 = track("T3");
  ASSERT_TRUE(add_deck_track(env, 0, t1, std::nullopt));
  ASSERT_TRUE(add_deck_track(env, 0, t2, std::nullopt));
  ASSERT_TRUE(add_deck_track(env, 1, t3, std::nullopt));
  EXPECT_EQ(updates(), (std::vector<ordered_json>{0, 0, 1}));
  EXPECT_EQ(take_queued(), (std::vector<std::string>{t1.filepath, t2.filepath, t3.filepath}));
  // One refresh for each add, whichever deck it went to.
  EXPECT_EQ(background->refreshes(), 3);

  // Automix plays T1: "next" goes right after it.
  background->set_current(t1.filepath);
  // Position 0 lands at index 1 here, behind the T1 that automix is playing, not at the head of
  // the list.
  ASSERT_TRUE(add_deck_track(env, 0, t3, 0));
  EXPECT_EQ(titles(0), (std::vector<std::string>{"T1", "T3", "T2"}));
  EXPECT_EQ(titles(1), (std::vector<std::string>{"T3"})) << "the other deck is its own";
  EXPECT_EQ(take_queued(), (std::vector<std::string>{t3.filepath}));

  // The target index counts after the track is taken out: T1 leaves [T1, T3, T2], and index 2 of
  // the remaining [T3, T2] is the end.
  ASSERT_TRUE(move_deck_track(env, 0, 0, 2));
  EXPECT_EQ(titles(0), (std::vector<std::string>{"T3", "T2", "T1"}));
  // A target past the end is no error and is not clamped: clamping would have given T3, T1, T2.
  ASSERT_TRUE(move_deck_track(env, 0, 1, 9));
  EXPECT_EQ(titles(0), (std::vector<std::string>{"T3", "T2", "T1"}));
  ASSERT_TRUE(shuffle_deck_playlist(env, 1, 7));
  // The result counts the tracks removed; a path that is not in the list is skipped without an
  // error.
  EXPECT_EQ(remove_deck_tracks_by_path(env, 0, {t2.filepath, "/nowhere"}).value(), 1u);
  EXPECT_EQ(remove_deck_tracks_by_path(env, 0, {"/nowhere"}).value(), 0u);
  EXPECT_EQ(updates(), (std::vector<ordered_json>{0, 0, 0, 1, 0, 0}))
      << "unchanged lists are announced too";

  // The list is now [T3, T1], so index 2 is the first one out of range. Unlike an unchanged list,
  // a refused call sends no event.
  EXPECT_EQ(remove_deck_track(env, 0, 2).error(), "Index out of range");
  EXPECT_TRUE(updates().empty());
  ASSERT_TRUE(remove_deck_track(env, 0, 0));
  EXPECT_EQ(titles(0), (std::vector<std::string>{"T1"}));
  EXPECT_EQ(updates(), (std::vector<ordered_json>{0}));
  EXPECT_TRUE(take_queued().empty()) << "only adds and loads queue files";
}

TEST_F(DeckPlaylists, IdentifiedNamesSurviveEveryEdit) {
  const auto t1 = track("T1"), t2 = track("T2");
  ASSERT_TRUE(add_deck_track(env, 0, t1, std::nullopt));
  ASSERT_TRUE(add_deck_track(env, 0, t2, std::nullopt));
  ASSERT_EQ(catalog::apply_identified_names(*db, t1.filepath, "Real Artist", "Real Title").value(),
            1);
  // The same file comes back under a hand-typed title. The name stored by identification has to
  // win over the one in the request.
  DeckTrack renamed = t1;
  renamed.title = "typed by hand";
  ASSERT_TRUE(add_deck_track(env, 0, renamed, 1));
  ASSERT_TRUE(shuffle_deck_playlist(env, 0, 3));
  ASSERT_TRUE(move_deck_track(env, 0, 0, 1));
  const auto list = catalog::load_deck_playlist(*db, 0).value();
  // Three adds leave two entries, so adding a path the deck already holds does not duplicate it.
  // The shuffle may have changed the order, hence the search by path.
  ASSERT_EQ(list.size(), 2u);
  for (const auto& t : list) {
    if (t.filepath == t1.filepath) {
      EXPECT_EQ(t.title, "Real Title");
    }
  }
}

TEST_F(DeckPlaylists, AFailedWriteKeepsTheListAndAnnouncesNothing) {
  ASSERT_TRUE(add_deck_track(env, 0, track("T1"), std::nullopt));
  // Drops what the successful add recorded, so the empty checks below speak only for the refused
  // calls.
  updates();
  take_queued();
  // A trigger is stored in the database file, so it also applies to connections other than this
  // one.
  db->exec(
      "CREATE TRIGGER refuse BEFORE INSERT ON deck_playlists "
      "BEGIN SELECT RAISE(ABORT, 'disk refused'); END");
  EXPECT_EQ(add_deck_track(env, 0, track("T2"), 0).error(), "Database error: disk refused");
  // Moving a track onto its own place fails too, which shows that even this move inserts rows
  // again.
  EXPECT_EQ(move_deck_track(env, 0, 0, 0).error(), "Database error: disk refused");
  // T1 is still there, so a refused insert must not leave the deck with its old rows already
  // deleted.
  EXPECT_EQ(titles(0), (std::vector<std::string>{"T1"}));
  EXPECT_TRUE(updates().empty());
  EXPECT_TRUE(take_queued().empty());

  PlaylistEnv nowhere = env;
  // SQLite creates a missing file but not a missing directory, so opening fails. The text arrives
  // without the "Database error: " prefix of a failed write.
  nowhere.db_path = dir.path() / "missing" / "karaoke_catalog.db";
  EXPECT_EQ(get_deck_playlist(nowhere, 0).error(), "unable to open database file");
  EXPECT_EQ(check_deck(2).error(), "invalid deck index: 2 (must be 0 or 1)");
  EXPECT_EQ(check_deck(255).error(), "invalid deck index: 255 (must be 0 or 1)");
  EXPECT_TRUE(check_deck(1).has_value());
}

// An interface that refuses the event: the change stands and stderr says what was not sent.
TEST_F(DeckPlaylists, AnEventTheInterfaceRefusesLeavesTheChangeAndIsSaid) {
  orv::testing::RefusingSink refusing;
  env.events = &refusing;
  ::testing::internal::CaptureStderr();
  // The result is kept until the capture has ended. The captured text is compared whole, so any
  // extra line on stderr fails the test as well.
  const auto added = add_deck_track(env, 1, track("T1"), std::nullopt);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "dj: sending deck-playlist-updated failed: window gone\n");
  EXPECT_TRUE(added);
  EXPECT_EQ(titles(1), std::vector<std::string>{"T1"});
}

TEST_F(DeckPlaylists, SavedPlaylistsRoundTripBetweenDecks) {
  const auto t1 = track("T1"), t2 = track("T2");
  ASSERT_TRUE(add_deck_track(env, 0, t1, std::nullopt));
  ASSERT_TRUE(add_deck_track(env, 0, t2, std::nullopt));
  // Surrounding blanks are trimmed before the name is stored, so this and the plain "Friday set"
  // below are one playlist.
  const auto id = save_playlist_as(env, 0, "  Friday set \t").value();
  EXPECT_EQ(save_playlist_as(env, 1, "Friday set").value(), id) << "same name, same id";
  // Deck 1 was empty when it was saved under this name. Saving deck 0 again makes sure the
  // playlist holds T1 and T2 for the load below.
  ASSERT_TRUE(save_playlist_as(env, 0, "Friday set"));
  // U+3000, the ideographic space, counts as blank too, so nothing is left of this name.
  EXPECT_EQ(save_playlist_as(env, 0, " \u3000 ").error(), "Playlist name can't be empty");
  PlaylistEnv nowhere = env;
  nowhere.db_path = dir.path() / "missing" / "x.db";
  EXPECT_EQ(save_playlist_as(nowhere, 0, "   ").error(), "Playlist name can't be empty")
      << "refused before the file is opened";
  EXPECT_EQ(list_saved_playlists(env).value(), (std::vector<SavedPlaylistRow>{{id, "Friday set"}}));
  updates();
  take_queued();

  ASSERT_TRUE(load_saved_playlist(env, 1, id));
  EXPECT_EQ(titles(1), (std::vector<std::string>{"T1", "T2"}));
  EXPECT_EQ(updates(), (std::vector<ordered_json>{1}));
  // Neither file has an analysis, so loading queues both, in playlist order.
  EXPECT_EQ(take_queued(), (std::vector<std::string>{t1.filepath, t2.filepath}));

  ASSERT_TRUE(delete_saved_playlist(env, id));
  // Deleting an id that is already gone succeeds.
  ASSERT_TRUE(delete_saved_playlist(env, id));
  EXPECT_TRUE(list_saved_playlists(env).value().empty());
  EXPECT_TRUE(updates().empty()) << "saving and deleting announce nothing";

  // A playlist that no longer exists empties the deck.
  ASSERT_TRUE(load_saved_playlist(env, 1, id));
  // Deck 1 held T1 and T2 from the first load, so the empty list comes from this one, and it is
  // announced like any other change.
  EXPECT_TRUE(titles(1).empty());
  EXPECT_EQ(updates(), (std::vector<ordered_json>{1}));
}

}  // namespace
}  // namespace orv::dj::playlists
