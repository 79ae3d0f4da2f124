// Pending phone requests, their reservations in the line, and cancelling a queued request.
#include <gtest/gtest.h>

#include "app/command_fixture.hpp"
#include "app/commands/singers.hpp"
#include "rotation/groups.hpp"
#include "rotation/pauses.hpp"
#include "rotation/reservations.hpp"
#include "show/pending_requests.hpp"

namespace orv::testing {
namespace {

using nlohmann::ordered_json;

// Drives the pending-request commands and delete_request through the command registry and checks
// what they leave in the show's line. An entry arrives directly in the pending list, reserves a
// place in the line under its token, and is read back with get_persisted_pending_requests. The
// list and the line's reservations have to agree, so the tests look at both after a sync or a
// release. Once a token is settled, a later arrival or sync cannot reserve it again. The
// delete_request tests work on songs already queued, with singers added first.
class PendingRequestCommands : public CommandFixture {
 protected:
  PendingRequestCommands() { app::register_singer_commands(registry(), clock_); }

  // Reserves a request's place the way the host client does when a phone request arrives.
  void arrive(const std::string& request_json) {
    // The show is locked before the pending list, and both locks are held through the reconcile
    // because it changes the line and the list together.
    auto s = show().lock();
    auto p = pending().lock();
    // The incoming list starts as a copy of the present one, so earlier requests count as still
    // sent and the new one goes last.
    show::PendingRequests incoming = *p;
    incoming.push_back(nlohmann::json::parse(request_json));
    show::reconcile_pending_requests(s->line, *p, std::move(incoming));
  }
  std::vector<std::string> pending_keys() {
    std::vector<std::string> out;
    // Entries need not be objects: one without a key is shown by its JSON text, so a bare 7 reads
    // as "7". A key that isn't a string would throw in get.
    for (const auto& r : ok("get_persisted_pending_requests"))
      out.push_back(r.is_object() && r.contains("key") ? r["key"].get<std::string>() : r.dump());
    return out;
  }
};

TEST_F(PendingRequestCommands, SyncKeepsLiveReservationsAndDropsWhatIsGone) {
  arrive(R"({"key":"t1","singer_name":"Ann","title":"Waterloo"})");
  arrive(R"({"key":"t2","singer_name":"Ben"})");
  EXPECT_EQ(pending_keys(), (std::vector<std::string>{"t1", "t2"}));

  // An empty list from the interface keeps both: their places are still reserved.
  ok("sync_pending_requests", R"({"requests":[]})");
  EXPECT_EQ(pending_keys(), (std::vector<std::string>{"t1", "t2"}));

  // Entries without a token stay while the interface sends them, and reserve nothing.
  ok("sync_pending_requests",
     R"({"requests":[7,{"key":"t2","note":"kept as sent"},{"rotation_reservation_id":null,"key":"t9"},)"
     R"({"rotation_reservation_id":5,"key":"t8"},{"title":"no key"}]})");
  const auto list = ok("get_persisted_pending_requests");
  // Six is the five entries just sent plus t1, which was left out but still holds its reservation.
  // t2 is not doubled, because its own entry was among those sent.
  ASSERT_EQ(list.size(), 6u) << list.dump();
  EXPECT_EQ(list[0], 7);
  EXPECT_EQ(list[1]["note"], "kept as sent");
  EXPECT_EQ(list[5]["key"], "t1") << "carried over after the incoming entries";
  // A rotation_reservation_id that is present but null or a number does not fall back to the key,
  // so neither t9 nor t8 becomes a token.
  EXPECT_FALSE(show().lock()->line.incoming_reservations.contains("t9"));
  EXPECT_FALSE(show().lock()->line.incoming_reservations.contains("t8"));

  // The empty list drops the four entries without a token. t2 now comes before t1 because the
  // previous sync stored the carried-over t1 last.
  ok("sync_pending_requests", R"({"requests":[]})");
  EXPECT_EQ(pending_keys(), (std::vector<std::string>{"t2", "t1"}));
}

TEST_F(PendingRequestCommands, ReleaseSettlesTheTokenDropsItsEntriesAndPushes) {
  connect_links(true, false);
  // With both fields present, rotation_reservation_id is the token rather than the key: releasing
  // "tok" below removes this entry, while "k1" plays no part.
  arrive(R"({"rotation_reservation_id":"tok","key":"k1","singer_name":"Ann"})");
  arrive(R"({"key":"TOK","singer_name":"Ben"})");

  EXPECT_EQ(ok("release_incoming_request", R"({"token":"tok"})"), nullptr);
  EXPECT_EQ(pending_keys(), std::vector<std::string>{"TOK"}) << "tokens compare exactly";
  EXPECT_TRUE(show().lock()->line.settled_reservations.contains("tok"));
  // The count of one belongs to the release, since arrive changes the line without going through a
  // command.
  EXPECT_EQ(sent_of<link::RotationUpdate>().size(), 1u);

  // A settled token is never reserved again.
  ok("sync_pending_requests", R"({"requests":[{"rotation_reservation_id":"tok"}]})");
  // The entry for the settled token is left out even though the interface sent it, while TOK is
  // carried over although it was not sent.
  EXPECT_EQ(pending_keys(), std::vector<std::string>{"TOK"});

  // Releasing a token nobody holds still settles it.
  EXPECT_EQ(ok("release_incoming_request", R"({"token":"never-seen"})"), nullptr);
  // The token was settled before its request came in, so the late arrival finds no place to
  // reserve.
  arrive(R"({"key":"never-seen","singer_name":"Cy"})");
  EXPECT_FALSE(show().lock()->line.incoming_reservations.contains("never-seen"));
}

TEST_F(PendingRequestCommands, ResolveNamesGivesBoundSingersTheirPresentName) {
  const Uuid ann = add_singer("Ann");
  // Ann has to be in the line before this arrives, so that her name can be bound to her id. Zed
  // matches no singer and stays a plain name.
  arrive(R"({"key":"g1","singer_name":"Ann","singer_names":["ann","Zed"]})");
  ok("rename_singer", ordered_json{{"singerId", ann.str()}, {"newName", "Annie"}}.dump());
  // " ANN " finds the bound singer despite its case and spaces and gives her new name. Unbound
  // names come back exactly as sent, so " Zed" keeps its leading space.
  EXPECT_EQ(ok("resolve_pending_request_names", R"({"token":"g1","names":[" ANN ","Zed"," Zed"]})"),
            ordered_json::array({"Annie", "Zed", " Zed"}));
  // The names are looked up through the token's reservation. With an unknown token there is none,
  // and even " Ann " is returned untouched.
  EXPECT_EQ(ok("resolve_pending_request_names", R"({"token":"other","names":[" Ann "]})"),
            ordered_json::array({" Ann "}));
}

TEST_F(PendingRequestCommands, DeleteRequestCancelsOneQueuedSong) {
  connect_links(true, false);
  const Uuid ann = add_singer("Ann");
  const Uuid ben = add_singer("Ben");
  queue_song(ann, "ABBA", "Waterloo");
  const auto blur = queue_song(ben, "Blur", "Song 2");
  // Ben is paused to show that a pause does not stop his request from being cancelled.
  ASSERT_TRUE(rotation::set_singer_paused(show().lock()->line, ben));

  EXPECT_EQ(ok("delete_request", ordered_json{{"requestId", blur.request_id.str()}}.dump()),
            "Cancelled Blur - Song 2 for Ben");
  // Cancelling takes the song out of the pocket but leaves Ben's entry in place.
  EXPECT_TRUE(entry(ben).pocket.empty());
  EXPECT_EQ(sent().size(), 1u);
}

TEST_F(PendingRequestCommands, DeleteRequestCancelsAPendingGroupForEveryMember) {
  const Uuid ann = add_singer("Ann");
  const Uuid ben = add_singer("Ben");
  // Ann's solo song goes in first and keeps the duet waiting among the pending groups instead of
  // being seated as a block.
  queue_song(ann, "ABBA", "Waterloo");
  const rotation::LineSong duet{Uuid::v4(), Uuid::v4(), "Elton - Duet"};
  ASSERT_TRUE(rotation::add_group_song(show().lock()->line, {ann, ben}, duet, std::nullopt));
  // The URN form of the id is read too.
  EXPECT_EQ(
      ok("delete_request", ordered_json{{"requestId", "urn:uuid:" + duet.request_id.str()}}.dump()),
      "Cancelled Elton - Duet for Ann");
  // The answer names Ann alone, yet the song is gone for both members. Her one remaining pocket
  // entry is the solo song, which the cancel must not touch.
  EXPECT_TRUE(show().lock()->line.pending_groups.empty());
  EXPECT_TRUE(entry(ben).pocket.empty());
  EXPECT_EQ(entry(ann).pocket.size(), 1u);
}

TEST_F(PendingRequestCommands, DeleteRequestRefusals) {
  connect_links(true, false);
  const Uuid ann = add_singer("Ann");
  const auto song = queue_song(ann, "ABBA", "Waterloo");
  start_turn();
  // The id is parsed before any lookup. The "n" at position 1 is the first character that is not a
  // hex digit, so the parser's own message is passed on.
  EXPECT_EQ(error("delete_request", R"({"requestId":"not-a-uuid"})"),
            "Invalid request_id: invalid character: found `n` at 1");
  // This id is valid and known, but its song is the turn in progress, which gets a refusal of its
  // own instead of "Request not found".
  EXPECT_EQ(error("delete_request", ordered_json{{"requestId", song.request_id.str()}}.dump()),
            "That song is on the mic \u2014 complete or skip it instead of cancelling it");
  EXPECT_EQ(error("delete_request", ordered_json{{"requestId", Uuid::v4().str()}}.dump()),
            "Request not found");
  // A refusal must not push anything to the links, even though they are connected.
  EXPECT_TRUE(sent().empty());
}

}  // namespace
}  // namespace orv::testing
