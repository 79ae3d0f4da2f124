// Plain relays to the interface, remote-control requests and library browsing from phones.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <limits>

#include "app/commands/library.hpp"
#include "app/hostlink_dispatch_fixture.hpp"
#include "catalog/search_connection.hpp"
#include "core/song_key.hpp"
#include "server/local_server.hpp"

namespace orv::dispatchtest {
namespace {

using nlohmann::ordered_json;

class DispatchRelayTest : public DispatchFixture {};

TEST_F(DispatchRelayTest, PlainRelaysBecomeTheirEventsWithFieldsUnchanged) {
  // The optional fields left unset here must appear as null in the payload, not be left out. The
  // tip is a copy with three of them filled in.
  link::SingerMessageReceived bare;
  bare.message_id = "msg-1";
  bare.singer_name = " Ann ";
  bare.text = "hi";
  link::SingerMessageReceived tip = bare;
  tip.kind = "tip";
  tip.tip_amount = "$5";
  tip.reply_to_id = "msg-0";
  // Each row pairs a message with its event name and the exact JSON text. Names with spaces around
  // them, such as " Ann ", show that a relay does not trim, and messages without fields give a
  // null payload.
  const struct {
    link::ServerToHostMessage message;
    const char* event;
    const char* payload;
  } cases[] = {
      {link::BannedSingers{{"Ann", "bob "}}, "banned-singers", R"(["Ann","bob "])"},
      {link::ClaimRequested{"a1", "Ann", "Annie"}, "claim-request",
       R"({"account_id":"a1","account_name":"Ann","target_name":"Annie"})"},
      {link::SingerDisconnected{" Ann"}, "singer-disconnected", R"(" Ann")"},
      {link::SingerConnected{"Ann", std::nullopt}, "singer-connected", R"("Ann")"},
      {link::RemotePlayRequested{}, "remote-play", "null"},
      {link::RemoteStopRequested{}, "remote-stop", "null"},
      {link::RemoteNextRequested{}, "remote-next", "null"},
      {link::RemoteRemoveRequested{"r-1"}, "remote-remove-request", R"({"request_id":"r-1"})"},
      {link::RemoteTriggerSoundboardRequested{"pad-3"}, "remote-trigger-soundboard",
       R"({"pad_id":"pad-3"})"},
      {link::RemoteAddSingerRequested{" New "}, "remote-add-singer", R"({"singer_name":" New "})"},
      {link::RemoteDeleteSingerRequested{"s-1"}, "remote-delete-singer", R"({"singer_id":"s-1"})"},
      {link::RemotePlayBreakRequested{}, "remote-play-break", "null"},
      {link::RemoteStopBreakRequested{}, "remote-stop-break", "null"},
      {link::RemoteSkipBreakRequested{}, "remote-skip-break", "null"},
      {bare, "singer-message-received",
       R"({"message_id":"msg-1","singer_name":" Ann ","text":"hi","kind":null,"artist":null,)"
       R"("title":null,"tip_amount":null,"reply_to_id":null})"},
      {tip, "singer-message-received",
       R"({"message_id":"msg-1","singer_name":" Ann ","text":"hi","kind":"tip","artist":null,)"
       R"("title":null,"tip_amount":"$5","reply_to_id":"msg-0"})"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.event);
    // Without this, the events of earlier rows would break the count of exactly one.
    clear_events();
    deliver(tc.message);
    const auto events = events_.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_FALSE(events[0].window.has_value());
    EXPECT_EQ(events[0].name, tc.event);
    EXPECT_EQ(events[0].payload.dump(), tc.payload);
  }
  // Checked once after the loop: none of the relays sent anything on either link.
  EXPECT_TRUE(sent().empty());
}

TEST_F(DispatchRelayTest, EchoesOfTheHostsOwnMessagesAreIgnored) {
  queue_song("Ann", "Abba", "Waterloo");
  clear_sent();
  clear_events();
  const auto before = show().lock()->line;
  deliver(link::RotationState{});
  // This is the type the host itself sends to answer a phone's search, so getting one back must
  // cause neither an event nor a reply.
  deliver(link::RemoteSearchResults{"q1", {}, 0, 1, false});
  EXPECT_TRUE(events_.events().empty());
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(show().lock()->line, before);
}

TEST_F(DispatchRelayTest, ShowConnectedSendsTheJoinAddressToTheRelay) {
  deliver(link::ShowConnected{"show-1", std::nullopt}, "cloud");
  // The message goes out even when there is no join address to give; its field is then empty.
  EXPECT_EQ(sent_of<link::LanJoinUrl>("cloud"), std::vector<link::LanJoinUrl>{{std::nullopt}});
  EXPECT_TRUE(sent_tags("lan").empty());
  EXPECT_EQ(only_event("show-connected").dump(), R"({"show_id":"show-1","show_code":null})");

  // Without a relay link there is no one to tell, but the interface still hears of it.
  server().lock()->cloud_client.reset();
  clear_sent();
  clear_events();
  // Delivered over the LAN link, because the helper would fail on a relay link that has just been
  // removed.
  deliver(link::ShowConnected{"show-1", "ABCD"});
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(only_event("show-connected").dump(), R"({"show_id":"show-1","show_code":"ABCD"})");
}

class DispatchRemoteTest : public DispatchFixture {
 protected:
  // The catalog holds three songs that differ in state: Waterloo is queued, Fernando is blocked
  // and the Queen song is free. The counts expected by the tests below rest on this.
  void SetUp() override {
    waterloo_ = add_catalog_song("Abba - Waterloo.zip", "Abba", "Waterloo", "SC");
    fernando_ = add_catalog_song("Abba - Fernando.zip", "Abba", "Fernando", "SC");
    queen_ = add_catalog_song("Queen - Bohemian Rhapsody.zip", "Queen", "Bohemian Rhapsody", "SC");
    // Waterloo is queued tonight; Fernando is on the gig's blocked list.
    queue_song("Ann", "Abba", "Waterloo");
    // Blocked songs are looked up by the key made from artist and title, not by catalog id.
    show().lock()->blocked_songs[song_key("Abba", "Fernando")] = "Abba - Fernando";
    clear_sent();
  }
  // Sends one browse request and returns its answer. Clearing first leaves just this reply to
  // count; if none came, the test fails but an empty result lets it go on.
  link::LibraryResults browse(std::string query, std::int64_t page = 1,
                              std::int64_t page_size = 20) {
    clear_sent();
    deliver(link::BrowseLibraryForwarded{"b1", "Ann", std::move(query), page, page_size});
    const auto results = sent_of<link::LibraryResults>("lan");
    EXPECT_EQ(results.size(), 1u);
    return results.empty() ? link::LibraryResults{} : results[0];
  }
  // The same round trip for the remote control's search, which has its own reply type and request
  // id.
  link::RemoteSearchResults search(std::string query, std::int64_t page = 1,
                                   std::int64_t page_size = 20) {
    clear_sent();
    deliver(link::RemoteSearchSongsRequested{std::move(query), page, page_size, "s1"});
    const auto results = sent_of<link::RemoteSearchResults>("lan");
    EXPECT_EQ(results.size(), 1u);
    return results.empty() ? link::RemoteSearchResults{} : results[0];
  }
  std::int64_t waterloo_ = 0, fernando_ = 0, queen_ = 0;
};

TEST_F(DispatchRemoteTest, BrowseHidesBlockedSongsAndMarksTakenOnes) {
  const auto page = browse("abba");
  EXPECT_EQ(page.request_id, "b1");
  // Fernando is dropped from the page and Waterloo is flagged as taken. The total stays at 2
  // because it is not reduced for the blocked song, so a page can hold fewer songs than the total
  // suggests.
  EXPECT_EQ(page.songs, (std::vector<link::SingerSongView>{{waterloo_, "Abba", "Waterloo", true}}));
  EXPECT_EQ(page.total_count, 2);  // the catalog's count
  EXPECT_FALSE(page.has_more);

  const auto remote = search("abba");
  EXPECT_EQ(remote.request_id, "s1");
  // The remote control does see the blocked song. Within one artist the songs are ordered by
  // title, so Fernando comes before Waterloo.
  EXPECT_EQ(remote.songs,
            (std::vector<link::SingerSongView>{{fernando_, "Abba", "Fernando", false},
                                               {waterloo_, "Abba", "Waterloo", true}}));
  EXPECT_TRUE(sent_tags("cloud").empty());
}

TEST_F(DispatchRemoteTest, PagesAreLimitedBeforeTheSearch) {
  // With three songs, page 0 of size 0 becomes page 1 of size 1 and leaves two songs over. Page 2
  // of size 2 skips two and holds the last one. For the largest page number, a plain (page - 1) *
  // size would overflow 64 bits.
  const struct {
    std::int64_t page, page_size, answered_page;
    std::size_t songs;
    bool has_more;
  } cases[] = {
      {0, 0, 1, 1, true},     // page 1 of one song
      {-5, 2, 1, 2, true},    //
      {2, 2, 2, 1, false},    //
      {1, 500, 1, 3, false},  // capped at 100
      // Far beyond the end: no overflow, just an empty page.
      {std::numeric_limits<std::int64_t>::max(), 100, std::numeric_limits<std::int64_t>::max(), 0,
       false},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(::testing::Message() << tc.page << "/" << tc.page_size);
    // An empty query matches the whole catalog, so the total is 3 whatever page is asked for.
    const auto r = search("", tc.page, tc.page_size);
    EXPECT_EQ(r.page, tc.answered_page);
    EXPECT_EQ(r.songs.size(), tc.songs);
    EXPECT_EQ(r.total_count, 3);
    EXPECT_EQ(r.has_more, tc.has_more);
  }
}

TEST_F(DispatchRemoteTest, SearchOperatorsTypedOnAPhoneAreWords) {
  // As operators these would widen, narrow or break the search; as words they match (or not)
  // like any other text.
  const struct {
    // A song must match all the words, so "abba OR queen" finds nothing, where the operator would
    // have found all three songs. Stray quotes, stars and brackets do no harm: two queries still
    // find both Abba songs. "queen rhapsody" matches one word in the artist and one in the title.
    const char* query;
    std::int64_t matches;
  } cases[] = {
      {"abba OR queen", 0}, {"NEAR(abba", 0}, {"title:abba", 0},     {"abba NOT waterloo", 0},
      {"\"abba", 2},        {"abba*)", 2},    {"queen rhapsody", 1},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.query);
    const auto r = search(tc.query);
    EXPECT_EQ(r.total_count, tc.matches);
    EXPECT_EQ(r.songs.size(), static_cast<std::size_t>(tc.matches));
  }
}

TEST_F(DispatchRemoteTest, PhoneSearchesRunOnTheSearchConnectionsTheOperatorsSearchKeeps) {
  auto kept = std::make_shared<catalog::SearchConnections>();
  // The pool must be managed before the first search, or the searches would not find it in the
  // shared states.
  ASSERT_TRUE(states().manage(kept));
  app::register_library_commands(registry());
  EXPECT_EQ(ok("search_songs_cmd", R"({"query":"abba","page":1,"pageSize":20})")["total_count"], 2);
  // The answers of a connection of their own.
  EXPECT_EQ(browse("abba").songs,
            (std::vector<link::SingerSongView>{{waterloo_, "Abba", "Waterloo", true}}));
  EXPECT_EQ(search("abba").songs,
            (std::vector<link::SingerSongView>{{fernando_, "Abba", "Fernando", false},
                                               {waterloo_, "Abba", "Waterloo", true}}));
  EXPECT_EQ(search("queen rhapsody").total_count, 1);
  // A song added since is found where it belongs.
  const auto sos = add_catalog_song("Abba - SOS.zip", "Abba", "SOS", "SC");
  EXPECT_EQ(search("abba").songs,
            (std::vector<link::SingerSongView>{{fernando_, "Abba", "Fernando", false},
                                               {sos, "Abba", "SOS", false},
                                               {waterloo_, "Abba", "Waterloo", true}}));
  // One connection served them all from the application's pool: the catalog's order was read
  // for the operator's search and again after the song was added, not for every search.
  auto one = kept->take(db_path());
  ASSERT_TRUE(one);
  EXPECT_EQ(one->ranks().reads(), 2u);
}

TEST_F(DispatchRemoteTest, UnreadableCatalogAnswersAnEmptyPage) {
  // The folder does not exist, so the database can be neither opened nor created there.
  const std::filesystem::path missing = root() / "nowhere" / "catalog.db";
  std::shared_ptr<show::HostLink> lan = server().lock()->lan_client;
  const hostlink::LinkContext context{*lan, missing, false};
  ::testing::internal::CaptureStderr();
  handler_->handle(link::BrowseLibraryForwarded{"b2", "Ann", "abba", 3, 10}, context);
  const std::string log = ::testing::internal::GetCapturedStderr();
  // Just the fixed start of the log line is compared, since the rest depends on the error.
  EXPECT_NE(log.find("Host client failed to open catalog DB: "), std::string::npos) << log;
  // The phone is still answered, with its own request id and page number 3 but no songs and a
  // total of 0.
  EXPECT_EQ(sent_of<link::LibraryResults>("lan"),
            (std::vector<link::LibraryResults>{{"b2", {}, 0, 3, false}}));
}

TEST_F(DispatchRemoteTest, MoveSingerNamesTheSingerWhoHoldsTheRequest) {
  const auto song = entry("Ann").pocket.at(0).request_id.str();
  // The message carries a song's request id, while the event must name the singer whose pocket
  // holds it.
  deliver(link::RemoteMoveSingerRequested{song, 3});
  // An unknown UUID and a text that is no UUID raise no event; a second event would make the check
  // below fail.
  deliver(link::RemoteMoveSingerRequested{Uuid::v4().str(), 1});
  deliver(link::RemoteMoveSingerRequested{"junk", 1});
  EXPECT_EQ(only_event("remote-move-singer").dump(),
            fmt::format(R"({{"singer_id":"{}","to_slot":3}})", singer_id("Ann").str()));
}

TEST_F(DispatchRemoteTest, AddSongLooksTheFileUp) {
  // Three lookups: a known id, no id, and an id the catalog lacks. Just the first yields a file.
  deliver(link::RemoteAddSongRequested{"Ann", queen_, "Queen", "Bohemian Rhapsody"});
  deliver(link::RemoteAddSongRequested{"Bob", std::nullopt, "Abba", "Waterloo"});
  deliver(link::RemoteAddSongRequested{"Cat", 12345, "X", "Y"});
  const auto added = payloads("remote-add-song");
  ASSERT_EQ(added.size(), 3u);
  EXPECT_EQ(added[0].dump(), fmt::format(R"({{"singer_name":"Ann","song_id":{},)"
                                         R"("song_filepath":"Queen - Bohemian Rhapsody.zip",)"
                                         R"("artist":"Queen","title":"Bohemian Rhapsody"}})",
                                         queen_));
  EXPECT_EQ(added[1]["song_id"], nullptr);
  // Waterloo is in the catalog, yet without an id the path stays empty: artist and title are not
  // used to find it.
  EXPECT_EQ(added[1]["song_filepath"], "");
  EXPECT_EQ(added[2]["song_filepath"], "");
}

}  // namespace
}  // namespace orv::dispatchtest
