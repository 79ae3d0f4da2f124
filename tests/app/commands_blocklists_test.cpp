// Gig blocklists: which settings rows each gig reads and writes, how the two lists make the
// show's blocked songs, what the local server is handed, and the catalog id lookup.
#include <set>
#include <shared_mutex>

#include "app/commands/blocklists.hpp"
#include "app/request_fixture.hpp"
#include "catalog/host_tables.hpp"
#include "core/song_key.hpp"
#include "server/server_state.hpp"

namespace orv::reqtest {
namespace {

using nlohmann::ordered_json;

// Works on both ends of the blocklist commands: the helpers write and read settings rows through
// connections of their own, and read the results from the live show, the messages sent to the link
// and the server's id set. A test usually stores rows first, then runs a command, since the show's
// blocked songs are rebuilt by commands and not by the stored row itself.
class BlocklistCommands : public RequestFixture {
 protected:
  // The assertions return from this helper only; the calling test records the failure and runs on.
  void store(std::string_view key, std::string_view value) {
    auto conn = catalog::open_connection(db_path());
    ASSERT_TRUE(conn.has_value());
    ASSERT_TRUE(catalog::write_app_setting(*conn, key, value).has_value());
  }
  // Gives no value both for a row that does not exist and for a failed read.
  std::optional<std::string> stored(std::string_view key) {
    auto conn = catalog::open_connection(db_path());
    auto value = catalog::read_app_setting(*conn, key);
    return value ? *value : std::nullopt;
  }
  std::map<std::string, std::string> blocked() { return show().lock()->blocked_songs; }
  // Puts a bare server state into the shared slot, with no listening socket or runtime, which is
  // enough for commands that hand over song ids.
  std::shared_ptr<server::ServerState> run_server() {
    auto state = std::make_shared<server::ServerState>("token");
    server().lock()->server = state;
    return state;
  }
  // Keys from the newest rotation update, or an empty list if none has been sent.
  std::vector<std::string> last_snapshot_keys() {
    auto updates = sent_of<link::RotationUpdate>();
    return updates.empty() ? std::vector<std::string>() : updates.back().blocked_song_keys;
  }
  // Copies the ids while holding the shared lock. The result is an ordered set, so comparisons do
  // not depend on the order in which the server keeps them.
  std::set<std::int64_t> server_ids(const server::ServerState& s) {
    std::shared_lock g(s.blocked_ids_mutex);
    return {s.blocked_song_ids.begin(), s.blocked_song_ids.end()};
  }
};

TEST_F(BlocklistCommands, GigKeysAndLabels) {
  store("gig_blocklist:default", R"([{"artist":"Abba","title":"SOS"}])");
  store("gig_blocklist:gig 7", R"([{"artist":"Queen","title":"Bicycle","note":"x"}])");
  EXPECT_EQ(ok("get_gig_blocklist").dump(), R"([{"artist":"Abba","title":"SOS"}])");

  // The row is found by the trimmed id, `gig_blocklist:gig 7`, while the state keeps the id as it
  // was sent. The blank label is replaced by that untrimmed id.
  ok("set_active_gig", R"({"gigId":"  gig 7 ","gigLabel":"  "})");
  {
    auto gig = states().try_get<app::ActiveGigState>()->lock();
    EXPECT_EQ(gig->gig_id, "  gig 7 ");
    EXPECT_EQ(gig->label, "  gig 7 ");
  }
  // The stored entry's extra `note` field is dropped when the list is read.
  EXPECT_EQ(ok("get_gig_blocklist").dump(), R"([{"artist":"Queen","title":"Bicycle"}])");
  EXPECT_EQ(
      blocked(),
      (std::map<std::string, std::string>{{song_key("Queen", "Bicycle"), "Queen - Bicycle"}}));
  EXPECT_EQ(last_snapshot_keys(), std::vector<std::string>{song_key("Queen", "Bicycle")});

  // A blank id shares the default rows; no id means no gig.
  ok("set_active_gig", R"({"gigId":" ","gigLabel":"Friday"})");
  EXPECT_EQ(ok("get_gig_blocklist").dump(), R"([{"artist":"Abba","title":"SOS"}])");
  ok("set_active_gig", R"({"gigId":null})");
  EXPECT_FALSE(states().try_get<app::ActiveGigState>()->lock()->gig_id);
  // The one song left is Abba's from the default row; having no gig does not mean having no
  // blocked songs.
  EXPECT_EQ(blocked().size(), 1u);
}

TEST_F(BlocklistCommands, UnreadableLists) {
  // A row that was never stored is an empty list, not an error, for both commands.
  EXPECT_EQ(ok("get_gig_blocklist").dump(), "[]");
  EXPECT_EQ(ok("get_gig_blocklist_cache").dump(), "[]");
  // JSON of the wrong kind, an empty value and an entry without a title. The artist and title list
  // reports each as corrupt, while the cached list falls back to empty.
  for (const char* bad : {"null", "{}", "", "[{\"artist\":\"A\"}]"}) {
    store("gig_blocklist:default", bad);
    store("gig_blocklist_cache:default", bad);
    EXPECT_TRUE(error("get_gig_blocklist").starts_with("Corrupt blocklist entry: ")) << bad;
    EXPECT_EQ(ok("get_gig_blocklist_cache").dump(), "[]") << bad;
  }
  // Well-formed JSON, but the title is blank once trimmed. Reading, switching gigs and removing a
  // song all refuse the list, and the stored row is left as it was.
  store("gig_blocklist:default", R"([{"artist":"Abba","title":"   "}])");
  for (const char* command : {"get_gig_blocklist", "set_active_gig"})
    EXPECT_EQ(error(command), "A blocked song needs both artist and title");
  EXPECT_EQ(error("remove_blocked_song", R"({"artist":"Abba","title":"SOS"})"),
            "A blocked song needs both artist and title");
  EXPECT_EQ(stored("gig_blocklist:default"), R"([{"artist":"Abba","title":"   "}])");
}

TEST_F(BlocklistCommands, CachedListReplacesTheServersIdsAndMergesWithTheArtistTitleList) {
  auto running = run_server();
  store("gig_blocklist:default",
        R"([{"artist":"Abba","title":"SOS"},{"artist":"Queen","title":"Bicycle"}])");
  // Id 4 appears twice with different songs, and id 9 has neither artist nor title. The row keeps
  // all three entries as sent.
  ok("cache_gig_blocklist", R"({"entries":[{"id":4,"artist":" ABBA","title":"sos "},
                                           {"id":9,"artist":" ","title":""},
                                           {"id":4,"artist":"Cher","title":"Believe"}]})");
  EXPECT_EQ(stored("gig_blocklist_cache:default"),
            R"([{"id":4,"artist":" ABBA","title":"sos "},{"id":9,"artist":" ","title":""},)"
            R"({"id":4,"artist":"Cher","title":"Believe"}])");
  // SOS is in both lists but has one key, and the cached spelling, trimmed to "ABBA - sos", gives
  // the label. The entry with id 9 makes no key here, yet its id still reaches the server below.
  EXPECT_EQ(blocked(),
            (std::map<std::string, std::string>{{song_key("Abba", "SOS"), "ABBA - sos"},
                                                {song_key("Queen", "Bicycle"), "Queen - Bicycle"},
                                                {song_key("Cher", "Believe"), "Cher - Believe"}}));
  EXPECT_EQ(server_ids(*running), (std::set<std::int64_t>{4, 9}));
  EXPECT_EQ(sent_tags().back(), "rotation_update");

  // An empty cached list clears the server's ids, but the two songs of the artist and title list
  // stay blocked.
  ok("cache_gig_blocklist", R"({"entries":[]})");
  EXPECT_TRUE(server_ids(*running).empty());
  EXPECT_EQ(blocked().size(), 2u);

  // Blocked songs are refused by the request commands.
  add_singer("Ann");
  write_zip("sos.zip");
  // `forceDuplicate` does not get past the blocklist, and the lower-case artist still matches. The
  // refusal quotes the request's own spelling.
  EXPECT_EQ(error("add_song_request", ordered_json{{"singerName", "Ann"},
                                                   {"songFilepath", "sos.zip"},
                                                   {"songTitle", "SOS"},
                                                   {"songArtist", "abba"},
                                                   {"forceDuplicate", true}}
                                          .dump()),
            "\"abba - SOS\" is on this gig's blocked-song list and can't be added");
}

TEST_F(BlocklistCommands, RemoveBlockedSongRemovesEverySpellingAndRewritesTheList) {
  // With no row stored and nothing to remove, the command still writes an empty list.
  EXPECT_EQ(ok("remove_blocked_song", R"({"artist":"X","title":"Y"})").dump(), "[]");
  EXPECT_EQ(stored("gig_blocklist:default"), "[]");

  store("gig_blocklist:default",
        R"([{"artist":"Abba","title":"SOS"},{"artist":"Cher","title":"Believe"},)"
        R"({"artist":" abba","title":"sos  "}])");
  store("gig_blocklist_cache:default", R"([{"id":3,"artist":"Cher","title":"Believe"}])");
  // The first and third entries are the same song under different case and spacing, and the
  // request uses yet another spelling. Both go and Cher stays; being in the cached list too, Cher
  // still counts as one blocked song.
  auto left = ok("remove_blocked_song", R"({"artist":" ABBA ","title":"Sos"})");
  EXPECT_EQ(left.dump(), R"([{"artist":"Cher","title":"Believe"}])");
  EXPECT_EQ(stored("gig_blocklist:default"), R"([{"artist":"Cher","title":"Believe"}])");
  EXPECT_EQ(blocked(),
            (std::map<std::string, std::string>{{song_key("Cher", "Believe"), "Cher - Believe"}}));
  EXPECT_EQ(sent_tags().back(), "rotation_update");
}

TEST_F(BlocklistCommands, LocalServerIdsAreDroppedWhileItIsStopped) {
  // Without a server the call succeeds and the ids are not kept for later: the state created next
  // starts empty.
  EXPECT_TRUE(ok("replace_local_blocked_song_ids", R"({"songIds":[1,2]})").is_null());
  auto running = run_server();
  EXPECT_TRUE(server_ids(*running).empty());
  ok("replace_local_blocked_song_ids", R"({"songIds":[5,5,6]})");
  EXPECT_EQ(server_ids(*running), (std::set<std::int64_t>{5, 6}));
}

TEST_F(BlocklistCommands, ResolveSongIdsByMeta) {
  const auto upper = add_catalog_song("a.zip", "ABBA", "SOS", "SC");
  const auto other = add_catalog_song("b.zip", "abba", "sos", "SF");
  add_catalog_song("c.zip", "Cher ", "Believe", "SC");
  add_catalog_song("d.zip", "\u00c9dith", "Non", "SC");
  auto ids = ok("resolve_song_ids_by_meta",
                R"({"pairs":[[" abba ","Sos"],["Cher","Believe"],["\u00e9dith","Non"]]})");
  // One answer per pair, in request order. The request is trimmed and matched without regard to
  // ASCII case, so both Abba rows are found. The catalog's "Cher " keeps its trailing space and
  // does not match, nor does a capital É match a small é.
  EXPECT_EQ(ids, ordered_json::parse("[[" + std::to_string(upper) + "," + std::to_string(other) +
                                     "],[],[]]"));

  // Only the first 500 pairs are answered; the 501st is dropped without an error.
  ordered_json many = ordered_json::array();
  for (int i = 0; i < 501; ++i) many.push_back({"x", "y"});
  EXPECT_EQ(ok("resolve_song_ids_by_meta", ordered_json{{"pairs", many}}.dump()).size(), 500u);
}

}  // namespace
}  // namespace orv::reqtest
