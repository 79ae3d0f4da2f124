// Deck playlist edits in one write transaction, saved playlists, and the identification cache's
// queries, on a real catalog file.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "catalog/dj_stores.hpp"
#include "catalog/saved_playlists.hpp"
#include "catalog/track_ids.hpp"
#include "catalog_fixture.hpp"

namespace orv::catalog {
namespace {

using testing::CatalogTest;
using testing::q_int;

// The fourth field is the same for every track made here, so comparisons of whole lists turn on
// path, artist, title and order.
DeckTrack track(std::string path, std::string artist = "", std::string title = "") {
  return DeckTrack{std::move(path), std::move(artist), std::move(title), "mp3"};
}

TEST_F(CatalogTest, EditsOfOneDeckFromManyConnectionsLoseNothing) {
  constexpr int kPerWriter = 25;
  // Each thread opens a connection of its own to the same file. An append reads the list, changes
  // it and writes it back; if that were not one write transaction, both writers could start from
  // the same list and the later one would drop the other's track. The ASSERT macros return from
  // this lambda only, not from the test.
  auto writer = [&](std::string prefix) {
    auto conn = open_catalog_db(db_path);
    ASSERT_TRUE(conn.has_value()) << conn.error();
    for (int i = 0; i < kPerWriter; ++i) {
      auto r = edit_deck_playlist(*conn, 0, [&](std::vector<DeckTrack>& list) {
        list.push_back(track(prefix + std::to_string(i)));
      });
      ASSERT_TRUE(r.has_value()) << display(r.error());
    }
  };
  // The lambda refers to locals of the test, so both threads must be joined before the test goes
  // on to read the result or leaves its scope.
  std::thread a(writer, "/a/"), b(writer, "/b/");
  a.join();
  b.join();
  const auto list = load_deck_playlist(*db, 0).value();
  EXPECT_EQ(list.size(), 2u * kPerWriter);
  // Two writers with 25 tracks each make 50, and with places counted from 0 the last one is 49.
  EXPECT_EQ(q_int(*db, "SELECT MAX(sort_order) FROM deck_playlists WHERE deck = 0"),
            2 * kPerWriter - 1);
}

TEST_F(CatalogTest, AnEditKeepsLockedNamesAndOtherDecks) {
  ASSERT_TRUE(save_deck_playlist(*db, 0, {track("/t1", "a1", "t1"), track("/t2")}));
  ASSERT_TRUE(save_deck_playlist(*db, 1, {track("/t1", "b", "b")}));
  // The path stands on both decks, hence 2 rows changed. Naming a row also locks it, so the second
  // call changes 0.
  ASSERT_EQ(apply_identified_names(*db, "/t1", "Real", "Name").value(), 2);
  EXPECT_EQ(apply_identified_names(*db, "/t1", "Again", "Again").value(), 0) << "already locked";
  // After the swap /t1 is at index 1. Its new place is kept, but the artist "edited" is discarded
  // in favour of the locked "Real".
  ASSERT_TRUE(edit_deck_playlist(*db, 0, [](std::vector<DeckTrack>& list) {
    std::swap(list[0], list[1]);
    list[1].artist = "edited";
  }));
  EXPECT_EQ(load_deck_playlist(*db, 0).value(),
            (std::vector<DeckTrack>{track("/t2"), track("/t1", "Real", "Name")}));
  EXPECT_EQ(load_deck_playlist(*db, 1).value(),
            (std::vector<DeckTrack>{track("/t1", "Real", "Name")}));
  // A list that names a file twice is refused whole.
  auto twice =
      edit_deck_playlist(*db, 0, [](std::vector<DeckTrack>& list) { list.push_back(list[0]); });
  ASSERT_FALSE(twice.has_value());
  // The refused edit leaves the two tracks of the edit before it.
  EXPECT_EQ(load_deck_playlist(*db, 0).value().size(), 2u);
}

TEST_F(CatalogTest, SavedPlaylistsUpsertByNameAndCascade) {
  const auto first = save_playlist_as(*db, "friday", {track("/a"), track("/b")}).value();
  ASSERT_TRUE(save_playlist_as(*db, "Zed", {}));
  ASSERT_TRUE(save_playlist_as(*db, "Friday", {track("/c")}));
  // Saving under an existing name keeps the playlist's id and replaces its tracks: /a is gone and
  // /b has new names. "Friday" differs in case and so is a playlist of its own.
  EXPECT_EQ(save_playlist_as(*db, "friday", {track("/b", "B", "bee")}).value(), first);
  // Names sort by bytes, capitals first; an order that ignored case would put the two Fridays side
  // by side.
  EXPECT_EQ(list_saved_playlists(*db).value(),
            (std::vector<SavedPlaylistRow>{
                {first + 2, "Friday"}, {first + 1, "Zed"}, {first, "friday"}}));
  EXPECT_EQ(load_saved_playlist_tracks(*db, first).value(),
            (std::vector<DeckTrack>{track("/b", "B", "bee")}));
  EXPECT_TRUE(load_saved_playlist_tracks(*db, 999).value().empty());
  ASSERT_TRUE(delete_saved_playlist(*db, first));
  // Deleting an unknown id succeeds, just as loading one gives an empty list.
  ASSERT_TRUE(delete_saved_playlist(*db, 999));
  EXPECT_EQ(q_int(*db, "SELECT COUNT(*) FROM saved_playlist_tracks WHERE playlist_id = " +
                           std::to_string(first)),
            0);
  EXPECT_EQ(list_saved_playlists(*db).value().size(), 2u);
}

TEST_F(CatalogTest, IdentifyCandidatesComeOnceByFirstPlaceWithTheirCache) {
  ASSERT_TRUE(save_deck_playlist(*db, 0, {track("/x"), track("/y"), track("/z")}));
  ASSERT_TRUE(save_deck_playlist(*db, 1, {track("/w"), track("/z")}));
  TrackIdRow cached;
  cached.filepath = "/z";
  cached.file_size = 10;
  cached.mtime = 20;
  cached.fingerprint_b64 = "AQAA";
  cached.id_year = 1999;
  cached.score = 0.75;
  cached.status = TrackIdStatus::NoMatch;
  ASSERT_TRUE(write_track_id(*db, cached));
  const auto candidates = load_identify_candidates(*db).value();
  ASSERT_EQ(candidates.size(), 4u);
  // /x and /w share place 0; /y and /z (at 1 on deck 1, 2 on deck 0) come after them.
  auto pair_at = [&](std::size_t i) {
    return std::set<std::string>{candidates[i].filepath, candidates[i + 1].filepath};
  };
  EXPECT_EQ(pair_at(0), (std::set<std::string>{"/x", "/w"}));
  EXPECT_EQ(pair_at(2), (std::set<std::string>{"/y", "/z"}));
  for (const auto& c : candidates) {
    SCOPED_TRACE(c.filepath);
    if (c.filepath == "/z") {
      ASSERT_TRUE(c.cached.has_value());
      // The whole row must survive the write and the join, and a file already marked NoMatch is
      // still a candidate.
      EXPECT_EQ(*c.cached, cached);
    } else {
      EXPECT_FALSE(c.cached.has_value());
    }
  }
  // No time is set on the row above, so it has to be filled in when the row is stored.
  EXPECT_EQ(q_int(*db, "SELECT COUNT(*) FROM track_id WHERE identified_at IS NOT NULL"), 1);
}

}  // namespace
}  // namespace orv::catalog
