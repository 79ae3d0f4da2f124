// Phone requests arriving from a show server, and their withdrawal.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/hostlink_dispatch_fixture.hpp"
#include "core/text.hpp"
#include "rotation/turns.hpp"
#include "show/show_state.hpp"

namespace orv::dispatchtest {
namespace {

using nlohmann::ordered_json;

// Builds a solo request: the count is 1 and the lead is also the sole member. The name is needed
// twice, so it is copied first and moved last.
link::NewRequest phone_request(std::string singer, std::int64_t song_id, std::string artist,
                               std::string title) {
  link::NewRequest m;
  m.singer_name = singer;
  m.song_id = song_id;
  m.artist = std::move(artist);
  m.title = std::move(title);
  m.singer_count = 1;
  m.singer_names = {std::move(singer)};
  return m;
}

class DispatchIntakeTest : public DispatchFixture {};

TEST_F(DispatchIntakeTest, PhoneRequestReachesInboxAndItsAcceptanceIsConfirmedToThePhone) {
  write_zip("Queen - Bohemian Rhapsody.zip");
  const auto id =
      add_catalog_song("Queen - Bohemian Rhapsody.zip", "Queen", "Bohemian Rhapsody", "SC");
  // The stray spaces and lower case must still match the catalog entry; the record below carries
  // the catalog's spelling, not the phone's.
  auto m = phone_request("Ann", id, " queen ", "bohemian rhapsody ");
  m.account_id = "acct-ann";
  deliver(m);

  const auto record = only_event("singer-request");
  const std::string key = record.value("key", "");
  // 36 characters is the text length of a UUID. The assertion stops the test here because the key
  // is used in the expectations and in the acceptance below.
  ASSERT_EQ(key.size(), 36u);
  // The ordered JSON dumps its fields in insertion order, so this pins their order as well as
  // their values. Doubled braces are literal ones in the format string; {0} is the key, used
  // twice, and {1} is the song id.
  EXPECT_EQ(record.dump(),
            fmt::format(R"({{"key":"{0}","rotation_reservation_id":"{0}","singer_name":"Ann",)"
                        R"("account_id":"acct-ann","song_id":{1},"singer_count":1,)"
                        R"("singer_names":["Ann"],"band_name":null,"title":"Bohemian Rhapsody",)"
                        R"("artist":"Queen","filepath":"Queen - Bohemian Rhapsody.zip",)"
                        R"("assignTo":"Ann","selectedFilepath":"Queen - Bohemian Rhapsody.zip",)"
                        R"("versions":[]}})",
                        key, id));
  {
    // The handler's lock order: the live show, then the pending requests.
    auto s = show().lock();
    auto p = pending().lock();
    ASSERT_EQ(p->size(), 1u);
    EXPECT_EQ((*p)[0].value("filepath", ""), "Queen - Bohemian Rhapsody.zip");
    // The line holds a reservation under the same key that the inbox record carries.
    EXPECT_TRUE(s->line.incoming_reservations.contains(key));
    // Ann is not in the line yet: the account waits for her under her name's key.
    EXPECT_EQ(s->pending_account_links["ann"], "acct-ann");
  }
  // Arrival alone sends no reply on either link; the confirmation comes with the acceptance below.
  EXPECT_TRUE(sent().empty());

  // The operator accepts it from the inbox.
  add_singer("Ann");
  // Passing the record's key back as rotationReservationId ties the accepted song to the phone's
  // request, so the confirmation can go to the LAN link that brought it.
  ok("add_song_request",
     fmt::format(R"({{"singerName":"Ann","songFilepath":"Queen - Bohemian Rhapsody.zip",)"
                 R"("songTitle":"Bohemian Rhapsody","songArtist":"Queen",)"
                 R"("rotationReservationId":"{}"}})",
                 key));
  const auto confirmed = sent_of<link::RequestConfirmed>("lan");
  ASSERT_EQ(confirmed.size(), 1u);
  EXPECT_EQ(confirmed[0].singer_name, "Ann");
  // Slots count from 1, and Ann is the one singer in the line.
  EXPECT_EQ(confirmed[0].slot, 1u);
  EXPECT_FALSE(sent_of<link::RotationUpdate>("lan").empty());
  EXPECT_FALSE(sent_of<link::RotationUpdate>("cloud").empty());
  EXPECT_EQ(entry("Ann").pocket.size(), 1u);
}

TEST_F(DispatchIntakeTest, RequestOverTheSingerLimitIsRefusedAndNothingIsKept) {
  struct Case {
    std::uint8_t max_singers;
    std::uint32_t singer_count;
    std::size_t names;
    int limit;
  };
  // The columns are the show's setting, the claimed count, the number of names and the limit
  // quoted in the reply. A setting of 0 still allows one singer and 6 is capped at 4. In the third
  // case the count claims 1 but five names arrive, so the names are counted too; in the last the
  // count of 3 exceeds 2 although the names fit.
  const Case cases[] = {{0, 2, 1, 1}, {6, 5, 1, 4}, {4, 1, 5, 4}, {2, 3, 2, 2}};
  for (const auto& tc : cases) {
    SCOPED_TRACE(::testing::Message() << "max_singers " << int(tc.max_singers));
    clear_sent();
    clear_events();
    // The lock lasts for this statement alone, so the show is free again when the handler locks
    // it.
    show().lock()->max_singers = tc.max_singers;
    auto m = phone_request("Ann", 1, "A", "T");
    m.singer_count = tc.singer_count;
    // Copies of one name count in full: five times "Ann" is five singers.
    m.singer_names.assign(tc.names, "Ann");
    deliver(m);
    const auto rejected = sent_of<link::RequestRejected>("lan");
    ASSERT_EQ(rejected.size(), 1u);
    EXPECT_EQ(rejected[0].singer_name, "Ann");
    EXPECT_EQ(rejected[0].reason,
              fmt::format("This show allows up to {} singer(s) per song.", tc.limit));
    EXPECT_TRUE(payloads("singer-request").empty());
    EXPECT_TRUE(pending().lock()->empty());
    EXPECT_TRUE(show().lock()->line.incoming_reservations.empty());
  }
  // At the limit is fine.
  clear_sent();
  show().lock()->max_singers = 2;
  // Two singers with a setting of 2: the limit itself is allowed, and a request is refused from
  // the next singer on.
  auto m = phone_request("Ann", 1, "A", "T");
  m.singer_count = 2;
  m.singer_names = {"Ann", "Bob"};
  deliver(m);
  EXPECT_TRUE(sent_of<link::RequestRejected>("lan").empty());
  EXPECT_EQ(payloads("singer-request").size(), 1u);
}

TEST_F(DispatchIntakeTest, RequestNamingAControlCharacterIsRefusedAndNothingIsKept) {
  // The newline ends up in the lead name and in the member list, since the helper fills both. The
  // second message keeps a clean lead and has the bad character in a member's name.
  auto lead = phone_request("An\nn", 1, "A", "T");
  auto member = phone_request("Ann", 1, "A", "T");
  member.singer_count = 2;
  // The explicit length of 4 keeps the embedded NUL; built from the literal alone, the string
  // would end after "Bo".
  member.singer_names = {"Ann", std::string("Bo\0b", 4)};
  for (const auto& m : {lead, member}) {
    clear_sent();
    deliver(m);
    const auto rejected = sent_of<link::RequestRejected>("lan");
    ASSERT_EQ(rejected.size(), 1u);
    // The refusal is addressed to the lead name exactly as sent, newline included, even when
    // another member's name caused it.
    EXPECT_EQ(rejected[0],
              (link::RequestRejected{m.singer_name, std::string(kNameControlCharacterText)}));
  }
  EXPECT_TRUE(payloads("singer-request").empty());
  EXPECT_TRUE(pending().lock()->empty());
  EXPECT_TRUE(show().lock()->line.incoming_reservations.empty());
}

TEST_F(DispatchIntakeTest, SongsTheCatalogCannotMatchArriveAsPlaceholders) {
  // No song was added to the catalog, so neither id nor text can match. The first request still
  // has a title to show: it is trimmed and marked. The second has a blank title, so its
  // placeholder quotes the id 98 instead.
  deliver(phone_request("Ann", 99, "  Abba ", " Waterloo "));
  deliver(phone_request("Bob", 98, "Abba", "  "));
  const auto records = payloads("singer-request");
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0]["title"], "Waterloo (not in library)");
  EXPECT_EQ(records[0]["artist"], "Abba");
  EXPECT_EQ(records[0]["filepath"], "");
  EXPECT_EQ(records[0]["selectedFilepath"], "");
  EXPECT_EQ(records[1]["title"], "Unknown song (id 98 not in library)");
  // Both requests stay pending although they have no file.
  EXPECT_EQ(pending().lock()->size(), 2u);
}

TEST_F(DispatchIntakeTest, IdNamingAnotherSongIsResolvedByArtistAndTitle) {
  const auto other = add_catalog_song("Abba - Waterloo.zip", "Abba", "Waterloo", "SC");
  add_catalog_song("Queen - Bohemian Rhapsody.zip", "Queen", "Bohemian Rhapsody", "SC");
  // The id belongs to Waterloo while the text names the Queen song. Artist and title decide which
  // file is offered.
  deliver(phone_request("Ann", other, "Queen", "Bohemian Rhapsody"));
  const auto record = only_event("singer-request");
  EXPECT_EQ(record["filepath"], "Queen - Bohemian Rhapsody.zip");
  EXPECT_EQ(record["song_id"], other);  // the phone's id stays
}

class DispatchCancelTest : public DispatchFixture {
 protected:
  // Ann and then Bob join the line with one song each, so Ann is first to sing. Her song's id is
  // kept for the cancels, and the messages sent during the setup are dropped so that a test sees
  // just its own.
  void SetUp() override {
    queue_song("Ann", "Abba", "Waterloo");
    queue_song("Bob", "Queen", "Bohemian Rhapsody");
    ann_song_ = entry("Ann").pocket.at(0).request_id.str();
    clear_sent();
  }
  std::string ann_song_;
};

// While a staged restore waits for the restart that replaces the show, nothing a phone sends
// changes it: a request, a check-in, a rename and a reorder are answered with the hold's text on
// the link that brought them, the rest is dropped, and the operator's inbox hears none of it.
TEST_F(DispatchCancelTest, WhileARestoreHoldsTheShowPhonesAreToldAndNothingChanges) {
  // The handler looks up the session through the shared states, so it has to be managed there;
  // suspending its writes is what puts the show on hold.
  auto session =
      std::make_shared<app::SessionFileState>(db_path().parent_path() / "session_state.json");
  states().manage(session);
  session->suspend_writes();
  // A copy of the whole show, taken under a lock that ends with the statement, so the deliveries
  // below can lock it again.
  const show::LineShow before = *show().lock();
  clear_sent();
  clear_events();
  // Bea's request is the one message sent over the relay, so her refusal must appear there, while
  // Ann's refused reorder appears on the LAN link.
  deliver(phone_request("Bea", 1, "A", "T"), "cloud");
  deliver(link::CheckInRequested{"Cleo"});
  deliver(link::SingerRenameRequested{"Ann", "Annie"});
  deliver(link::ReorderQueueRequested{ann_song_, ann_song_, "Ann"});
  deliver(link::RequestCancelled{ann_song_, "Ann"});
  deliver(link::SingerPaused{"Ann"});
  deliver(link::SingerPresence{"Ann", "beyond"});

  const std::string held = app::kShowRestoringText;
  // Comparing whole lists also proves that no further reply of that kind was sent.
  EXPECT_EQ(sent_of<link::RequestRejected>("cloud"),
            (std::vector<link::RequestRejected>{{"Bea", held}}));
  EXPECT_EQ(sent_of<link::CheckInResult>("lan"),
            (std::vector<link::CheckInResult>{{"Cleo", false, 0, held}}));
  EXPECT_EQ(sent_of<link::RenameResult>("lan"),
            (std::vector<link::RenameResult>{{"Ann", "Annie", false, held}}));
  EXPECT_EQ(sent_of<link::RequestRejected>("lan"),
            (std::vector<link::RequestRejected>{{"Ann", held}}));
  EXPECT_EQ(*show().lock(), before);
  EXPECT_TRUE(pending().lock()->empty());
  for (const char* event : {"singer-request", "singer-checked-in", "singer-renamed",
                            "singer-cancelled", "singer-paused"})
    EXPECT_TRUE(payloads(event).empty()) << event;

  // A restore that staged nothing gives the show back: phones' changes are taken again.
  session->resume_writes();
  deliver(phone_request("Bea", 1, "A", "T"));
  EXPECT_EQ(payloads("singer-request").size(), 1u);
}

TEST_F(DispatchCancelTest, OwnerCancelRemovesTheSongAndSnapshotsOnTheDeliveringLinkOnly) {
  // The owner is matched regardless of case, but the event repeats the name as the phone sent it.
  deliver(link::RequestCancelled{ann_song_, "ANN"});
  EXPECT_TRUE(entry("Ann").pocket.empty());
  EXPECT_EQ(sent_tags("lan"), std::vector<std::string>{"rotation_update"});
  EXPECT_TRUE(sent_tags("cloud").empty());
  EXPECT_EQ(only_event("singer-cancelled").dump(),
            fmt::format(R"({{"request_id":"{}","singer_name":"ANN"}})", ann_song_));
}

TEST_F(DispatchCancelTest, RefusedCancelsChangeNothingAndTellNobody) {
  const struct {
    const char* why;
    std::string singer;
  } cases[] = {
      {"another singer", "Bob"},
      // No peer relays a phone's cancel without the phone's stage name.
      {"blank name", "  "},
      {"empty name", ""},
  };
  // The id is valid in all three cases, so the name alone must stop the cancel.
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.why);
    deliver(link::RequestCancelled{ann_song_, tc.singer});
    EXPECT_EQ(entry("Ann").pocket.size(), 1u);
    EXPECT_TRUE(sent().empty());
    EXPECT_TRUE(payloads("singer-cancelled").empty());
  }
}

TEST_F(DispatchCancelTest, SongBeingSungCannotBeCancelled) {
  ok("start_playing");
  // The song being sung sits in in_progress and no longer in the pocket, so its id is read from
  // there. Naming the right owner does not help.
  const auto playing = show().lock()->line.in_progress->song.request_id.str();
  clear_sent();
  deliver(link::RequestCancelled{playing, "Ann"});
  EXPECT_TRUE(show().lock()->line.in_progress.has_value());
  EXPECT_TRUE(sent().empty());
  EXPECT_TRUE(payloads("singer-cancelled").empty());
}

TEST_F(DispatchCancelTest, CancelOfWhatTheLineDoesNotHoldOnlyTellsTheInbox) {
  const auto before = show().lock()->line;
  // One id is not a UUID and the other is unknown to the line. Both cancels raise an event, since
  // the request may still wait in the inbox, but an unchanged line sends no update.
  deliver(link::RequestCancelled{"not-a-uuid", "Ann"});
  deliver(link::RequestCancelled{Uuid::v4().str(), "Ann"});  // still only in the inbox
  EXPECT_EQ(payloads("singer-cancelled").size(), 2u);
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(show().lock()->line, before);
}

// A link whose queue is always full.
class FullLink final : public show::HostLink {
 public:
  // Reports a full queue without keeping the message, so a reply sent here is lost.
  show::QueueOutcome try_queue(link::HostMessage) override { return show::QueueOutcome::Full; }
};

TEST_F(DispatchCancelTest, ReplyLostToAFullQueueLeavesTheChangeStandingWithoutALogLine) {
  FullLink full;
  // The deliver helper can pick just the server's own two links, so the context for this one is
  // built by hand.
  const hostlink::LinkContext context{full, db_path(), false};
  ::testing::internal::CaptureStderr();
  handler_->handle(link::RequestCancelled{ann_song_, "Ann"}, context);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  // The song is gone and the event was raised: a failed reply does not roll the cancel back.
  EXPECT_TRUE(entry("Ann").pocket.empty());
  EXPECT_EQ(payloads("singer-cancelled").size(), 1u);
}

}  // namespace
}  // namespace orv::dispatchtest
