// Checking, answering and forwarding what phones send.
#include "server/singer_handling.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/song_key.hpp"
#include "core/text.hpp"
#include "server/take_all.hpp"

namespace orv::server {
namespace {

using testing::take_all;

// Feeds parsed singer messages straight into handle_singer_message, with no sockets, and checks
// what comes out on the two channels of a ServerState: answers to phones and messages forwarded to
// the host. GoogleTest builds a new fixture for each test, so bans, claims and counters start
// afresh. Both receivers subscribe before a test sends anything, and the state is declared ahead
// of them because they are made from it. Reading a channel empties it, so an expectation covers
// only what arrived since the last read. Tests drop the host receiver to play an absent host and
// subscribe again to bring it back.
class Handling : public ::testing::Test {
 protected:
  ServerState state{"tok"};
  SingerChannel::Receiver phones = state.singer_tx.subscribe();
  // Optional so that a test can reset it: with no receiver left on the channel, the server treats
  // the host as away.
  std::optional<HostChannel::Receiver> host = state.host_tx.subscribe();

  std::vector<ServerToSingerMessage> to_phones() { return take_all(phones); }
  // Gives an empty list while the host is away, so tests may call it without checking that a
  // receiver exists.
  std::vector<link::ServerToHostMessage> to_host() {
    return host ? take_all(*host) : std::vector<link::ServerToHostMessage>{};
  }

  // The defaults pair with the block lists used below: id 5 is the one a test puts on the server
  // blocklist, and "ABBA" with "Dancing Queen" is the blocked song key. A test that needs to get
  // past the id check passes 6.
  static SubmitRequest request(std::string name, std::int64_t id = 5,
                               std::string title = "Dancing Queen") {
    return SubmitRequest{id, "ABBA", std::move(title), std::move(name), 1, {"x"}, std::nullopt};
  }
  // Sends the request and hands back the reason of its single answer. With no answer or several it
  // returns a text such as "<0 answers>", so the caller's comparison fails and shows the count.
  // Anything left unread on the phones' channel would be counted too, so drain it first.
  std::string rejection_of(SubmitRequest r, std::string_view stage = "maria") {
    handle_singer_message(state, std::nullopt, std::move(r), stage);
    auto msgs = to_phones();
    if (msgs.size() != 1) return "<" + std::to_string(msgs.size()) + " answers>";
    return std::get<link::RequestRejected>(msgs[0]).reason;
  }
};

// Each request here trips several checks at once, and the reason that comes back shows which check
// runs first. The order is name, server blocklist, host present, requests open, and last the
// host's blocked songs. Between steps the test removes only the cause just reported: id 5 becomes
// 6, the host returns, then requests open.
TEST_F(Handling, SubmitChecksComeInOrder) {
  state.set_server_blocklist({5});
  state.accepting_requests = false;
  // Both the request's name and the connection's own are blank, so there is no name to fall back
  // on. Song 5 is blocked and requests are closed as well, yet the name is what gets reported.
  EXPECT_EQ(rejection_of(request("  ", 5), " "), kNeedNameText);
  EXPECT_EQ(rejection_of(request("Maria", 5)), kSongUnavailableText);
  host.reset();  // no host peer
  EXPECT_EQ(rejection_of(request("Maria", 6)), kHostAwayText);
  // A new subscription starts empty, so the later check that the host heard nothing speaks for the
  // refusals from here on.
  host = state.host_tx.subscribe();
  EXPECT_EQ(rejection_of(request("Maria", 6)), kNotAcceptingText);
  state.accepting_requests = true;
  state.blocked_song_keys.insert(song_key("ABBA", "Dancing Queen"));
  // The padded title still matches the blocked key, and the text quotes it trimmed.
  EXPECT_EQ(rejection_of(request("Maria", 6, "  Dancing Queen ")),
            "\"Dancing Queen\" is not available at this show \u2014 the host has it on tonight's "
            "blocked list.");
  EXPECT_TRUE(to_host().empty());

  // An empty title is never looked up, so it goes through.
  handle_singer_message(state, std::nullopt, request("Maria", 6, ""), "maria");
  EXPECT_TRUE(to_phones().empty());
  EXPECT_EQ(to_host().size(), 1u);
}

TEST_F(Handling, NewRequestGoesOnlyUnderTheConnectionsOwnNameWithItsAccount) {
  const std::optional<std::string> acc = "acc-1";
  // The name matches the connection's "maria" despite case and spaces. What goes on is the
  // request's own spelling, trimmed, which is why "MARIA" is expected below.
  handle_singer_message(state, acc, request(" MARIA "), "maria");
  // A blank name is filled in from the connection, giving "anonymous".
  handle_singer_message(state, std::nullopt, request("  "), "anonymous");
  auto msgs = to_host();
  ASSERT_EQ(msgs.size(), 2u);
  const auto& first = std::get<link::NewRequest>(msgs[0]);
  EXPECT_EQ(first.singer_name, "MARIA");
  EXPECT_EQ(first.account_id, "acc-1");
  EXPECT_EQ(first.song_id, 5);
  // The list of names is passed on as sent, even though "x" is not the submitting singer.
  EXPECT_EQ(first.singer_names, std::vector<std::string>{"x"});
  EXPECT_EQ(std::get<link::NewRequest>(msgs[1]).singer_name, "anonymous");

  // Another singer's name is refused, and the host hears nothing of it.
  EXPECT_EQ(rejection_of(request("Ana")), kOwnNameOnlyText);
  EXPECT_TRUE(to_host().empty());
}

// A banned singer reaches the host by no message: not under the name, device or account the
// ban holds, not as a group member, and not from a connection that opened by browsing (which
// may only browse).
TEST_F(Handling, BannedSingersAndBrowsingConnectionsActForNobody) {
  // One ban holds only a name, the other only a device with an empty name, so a refusal in the
  // table can be traced to one or the other.
  state.banned_singers = {link::BannedSingerView{"Bob", std::nullopt, std::nullopt},
                          link::BannedSingerView{"", std::string("dev-x"), std::nullopt}};
  const SingerSender browser{.stage_name = "anonymous", .joined = false};
  const SingerSender alice{.stage_name = "Alice", .device_key = "dev-a"};
  // Carl's name is free, so only the device key can get him refused; the answers still carry his
  // stage name.
  const SingerSender carl_banned_device{.stage_name = "Carl", .device_key = "dev-x"};
  auto message = [](std::string name) {
    return SendMessageToHost{std::move(name), "hi",         std::nullopt,
                             std::nullopt,    std::nullopt, std::nullopt};
  };
  const ConnectionRejected bob_rejected{std::string("Bob"), "Connection rejected"};

  // All cases run against one state in table order. Expected names show how each is echoed: " bob
  // " comes back trimmed as "bob", and "BOB" keeps its case though the ban says "Bob".
  struct Case {
    const char* what;
    SingerSender sender;
    SingerMessage message;
    std::optional<ServerToSingerMessage> answer;  // none: dropped without a word
  } cases[] = {
      {"browsing, submits as the banned name", browser, request(" bob "),
       link::RequestRejected{"bob", "Connection rejected"}},
      {"browsing, submits as a free name", browser, request("Carl"),
       link::RequestRejected{"Carl", std::string(kNeedNameText)}},
      {"browsing, messages as the banned name", browser, message("BOB"),
       ConnectionRejected{std::string("BOB"), "Connection rejected"}},
      {"browsing, messages as a free name", browser, message("Carl"), std::nullopt},
      {"browsing, claims the banned name", browser, RequestClaim{"Bob"}, bob_rejected},
      {"browsing, pauses", browser, PauseSelf{}, std::nullopt},
      {"joined, a banned group member", alice,
       SubmitRequest{5, "A", "T", "Alice", 2, {"Alice", "Bob"}, std::nullopt},
       link::RequestRejected{"Alice", "Connection rejected"}},
      {"joined, messages as the banned name", alice, message("Bob"), bob_rejected},
      {"joined, messages as another free name", alice, message("Carl"), std::nullopt},
      {"joined, claims the banned name", alice, RequestClaim{"Bob"}, bob_rejected},
      {"joined, renames to the banned name", alice, RenameSelf{"Bob"},
       link::RenameResult{"Alice", "Bob", false, "Connection rejected"}},
      {"banned device since it joined", carl_banned_device, request("Carl"),
       link::RequestRejected{"Carl", "Connection rejected"}},
      {"banned device since it joined, checks in", carl_banned_device, CheckIn{},
       ConnectionRejected{std::string("Carl"), "Connection rejected"}},
  };
  for (auto& c : cases) {
    handle_singer_message(state, c.sender, c.message);
    EXPECT_TRUE(to_host().empty()) << c.what;
    auto answers = to_phones();
    if (!c.answer) {
      EXPECT_TRUE(answers.empty()) << c.what;
      continue;
    }
    // Stops the test on a wrong count, because the next check reads the first answer.
    ASSERT_EQ(answers.size(), 1u) << c.what;
    // Compares type and fields together; the JSON form is printed on failure to show which answer
    // came instead.
    EXPECT_TRUE(answers[0] == *c.answer)
        << c.what << ": " << serialize_server_to_singer_message(answers[0]);
  }

  // Browsing is what such a connection may do; a joined singer's own request goes through.
  handle_singer_message(state, browser, BrowseLibrary{"q", 1, 10, "r"});
  // "alice" differs from the stage name "Alice" only in case, so it counts as her own name and is
  // forwarded as she wrote it.
  handle_singer_message(state, alice, request("alice"));
  auto forwarded = to_host();
  ASSERT_EQ(forwarded.size(), 2u);
  EXPECT_EQ(std::get<link::BrowseLibraryForwarded>(forwarded[0]).singer_name, "anonymous");
  EXPECT_EQ(std::get<link::NewRequest>(forwarded[1]).singer_name, "alice");
}

// A kiosk takes requests and messages for whoever stands at it, but not for a singer whose name a
// phone holds, nor for a banned one; a phone acts only for itself.
TEST_F(Handling, AKioskActsForWalkUpSingersOnly) {
  state.banned_singers = {link::BannedSingerView{"Bob", std::nullopt, std::nullopt}};
  // The claim is keyed by the lower-case name, with the holder's device key as its value. Requests
  // for "DANA" and "Dana" both run into it.
  state.name_claims.emplace("dana", "danas-phone");
  const SingerSender kiosk{.stage_name = "kiosk", .kiosk = true};
  const SingerSender eve{.stage_name = "Eve", .device_key = "eves-phone"};
  auto message = [](std::string name) {
    return SendMessageToHost{std::move(name), "hi",         std::nullopt,
                             std::nullopt,    std::nullopt, std::nullopt};
  };
  struct Case {
    const char* what;
    SingerSender sender;
    SingerMessage message;
    // For a quiet refusal the text is just "", which marks the case as refused and is not compared
    // with anything.
    std::optional<std::string> refusal;  // none: reaches the host
    bool answered = true;                // a refusal without one is dropped quietly
  } cases[] = {
      {"kiosk, request for a walk-up singer", kiosk, request(" Carl "), std::nullopt},
      {"kiosk, message from a walk-up singer", kiosk, message("Carl"), std::nullopt},
      {"kiosk, under its own name", kiosk, request(""), std::nullopt},
      {"kiosk, request for a phone's singer", kiosk, request("DANA"),
       std::string(kNameOnAPhoneText)},
      {"kiosk, message as a phone's singer", kiosk, message("Dana"), "", false},
      {"kiosk, request for a banned singer", kiosk, request("bob"), "Connection rejected"},
      {"phone, request for a walk-up name", eve, request("Carl"), std::string(kOwnNameOnlyText)},
      {"phone, message as a walk-up name", eve, message("Carl"), "", false},
  };
  for (auto& c : cases) {
    handle_singer_message(state, c.sender, c.message);
    // Both channels are read before any branch, so a case that ends early leaves nothing behind
    // for the next one.
    auto heard = to_host();
    auto answers = to_phones();
    if (!c.refusal) {
      EXPECT_TRUE(answers.empty()) << c.what;
      EXPECT_EQ(heard.size(), 1u) << c.what;
      continue;
    }
    EXPECT_TRUE(heard.empty()) << c.what;
    if (!c.answered) {
      EXPECT_TRUE(answers.empty()) << c.what;
      continue;
    }
    ASSERT_EQ(answers.size(), 1u) << c.what;
    EXPECT_EQ(std::get<link::RequestRejected>(answers[0]).reason, *c.refusal) << c.what;
  }
}

// A phone with an outlet of its own has one browse with the host at a time; a browse lost while
// no host was connected does not count as one, so the phone's next browse goes at once.
TEST_F(Handling, APhonesBrowsesGoOneAtATimeAndNoneIsLostToAnAbsentHost) {
  // The outlet is what brings in the limit of one browse at a time; the tests that pass only a
  // stage name have none.
  const SingerSender phone{.stage_name = "maria",
                           .connection_id = "singer-1",
                           .outlet = std::make_shared<ConnectionControl>()};
  host.reset();
  handle_singer_message(state, phone, BrowseLibrary{"lost", 1, 10, "b1"});
  host = state.host_tx.subscribe();
  // "first" goes to the host at once. "older" then has to wait, and "newest" takes its place, so
  // only one waiting browse is kept.
  handle_singer_message(state, phone, BrowseLibrary{"first", 1, 10, "b2"});
  handle_singer_message(state, phone, BrowseLibrary{"older", 1, 10, "b3"});
  handle_singer_message(state, phone, BrowseLibrary{"newest", 1, 10, "b4"});
  auto sent = to_host();
  ASSERT_EQ(sent.size(), 1u);
  const auto first = std::get<link::BrowseLibraryForwarded>(sent[0]);
  EXPECT_EQ(first.query, "first");
  EXPECT_NE(first.request_id, "b2");  // the server's own id

  // Plays the host's reply by handing back the server's id. The page is then addressed to the one
  // phone under its own id "b2", and the browse that waited comes out as the next to send.
  auto answer = state.phone_browses.answer(first.request_id, PhoneBrowses::Clock::now());
  EXPECT_EQ(answer.page.to, PhoneBrowses::Delivery::To::one_phone);
  EXPECT_EQ(answer.page.request_id, "b2");
  ASSERT_TRUE(answer.next.has_value());
  EXPECT_EQ(answer.next->query, "newest");
}

// Eight messages go in and five reach the host: two browses, the cancel, the claim with an
// account, and the pause. The order of the expectations relies on the host's channel keeping the
// order of the calls.
TEST_F(Handling, ForwardsWithTheConnectionsNameAndClampsBrowsing) {
  // Page 0 is raised to 1 and page size 500 cut to 100; in the next call page 5,000,000 is cut to
  // 1,000,000.
  handle_singer_message(state, std::nullopt, BrowseLibrary{"q", 0, 500, "r"}, "maria");
  handle_singer_message(state, std::nullopt, BrowseLibrary{"q", 5'000'000, 5, ""}, "maria");
  // The name inside the message is ignored: the host is told that "maria" cancelled.
  handle_singer_message(state, std::nullopt, CancelRequest{"r1", "someone else"}, "maria");
  handle_singer_message(state, std::nullopt, RequestClaim{"Mia"}, "maria");  // no account: dropped
  handle_singer_message(state, std::string("acc"), RequestClaim{"Mia"}, "maria");
  handle_singer_message(state, std::nullopt, PauseSelf{}, "maria");
  handle_singer_message(state, std::nullopt, CreateBand{"B", {}}, "maria");  // no effect
  handle_singer_message(state, std::nullopt, ConnectToShow{"Other", "", std::nullopt}, "maria");

  auto msgs = to_host();
  ASSERT_EQ(msgs.size(), 5u);
  const auto& b1 = std::get<link::BrowseLibraryForwarded>(msgs[0]);
  EXPECT_EQ(b1.page, 1);
  EXPECT_EQ(b1.page_size, 100);
  EXPECT_EQ(std::get<link::BrowseLibraryForwarded>(msgs[1]).page, 1'000'000);
  EXPECT_EQ(std::get<link::RequestCancelled>(msgs[2]).singer_name, "maria");
  const auto& claim = std::get<link::ClaimRequested>(msgs[3]);
  // Holds the stage name, not the account id "acc"; the account only decides whether the claim is
  // passed on.
  EXPECT_EQ(claim.account_name, "maria");
  EXPECT_EQ(claim.target_name, "Mia");
  EXPECT_EQ(std::get<link::SingerPaused>(msgs[4]).name, "maria");
  auto phones_got = to_phones();
  ASSERT_EQ(phones_got.size(), 1u);
  EXPECT_EQ(std::get<PauseConfirmed>(phones_got[0]).singer_name, "maria");
}

// "Maria" and " maria " share one count, so of twelve sends six and then four get through. Ana has
// a count of her own and is still heard.
TEST_F(Handling, ApplauseStopsAtTenPerSingerUntilCleared) {
  for (int i = 0; i < 6; ++i) handle_singer_message(state, std::nullopt, SendApplause{}, "Maria");
  for (int i = 0; i < 6; ++i) handle_singer_message(state, std::nullopt, SendApplause{}, " maria ");
  EXPECT_EQ(to_host().size(), 10u);
  handle_singer_message(state, std::nullopt, SendApplause{}, "Ana");
  EXPECT_EQ(to_host().size(), 1u);
}

// Four renames give three answers, because the one sent while the host is present is forwarded and
// draws no reply here. Refusals echo the new name trimmed: "   " becomes "", while the tab inside
// "A\tna" stays and is what gets it refused.
TEST_F(Handling, RenameRefusalsAndForward) {
  handle_singer_message(state, std::nullopt, RenameSelf{"   "}, "maria");
  handle_singer_message(state, std::nullopt, RenameSelf{"A\tna"}, "maria");
  handle_singer_message(state, std::nullopt, RenameSelf{" Ana "}, "maria");
  // Takes the forwarded rename away unread, and leaves the last call to meet an absent host.
  host.reset();
  handle_singer_message(state, std::nullopt, RenameSelf{"Ana"}, "maria");
  auto answers = to_phones();
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(std::get<link::RenameResult>(answers[0]),
            (link::RenameResult{"maria", "", false, std::string(kEmptyStageNameText)}));
  EXPECT_EQ(std::get<link::RenameResult>(answers[1]),
            (link::RenameResult{"maria", "A\tna", false, std::string(kNameControlCharacterText)}));
  EXPECT_EQ(std::get<link::RenameResult>(answers[2]),
            (link::RenameResult{"maria", "Ana", false, std::string(kRenameHostAwayText)}));
}

TEST_F(Handling, MessagesToTheHostGetFreshIdsAndTheSendersName) {
  // Sent twice unchanged, so differing ids can only come from the server. The blank name is
  // replaced by the sender's.
  SendMessageToHost m{"  ", "hello", std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  handle_singer_message(state, std::nullopt, m, "maria");
  handle_singer_message(state, std::nullopt, m, "maria");
  handle_singer_message(state, std::nullopt, ReplyToHostMessage{" MARIA ", "msg-1", "ok"}, "maria");
  // Under another singer's name nothing is passed on.
  handle_singer_message(state, std::nullopt, ReplyToHostMessage{"Mia", "msg-1", "ok"}, "maria");
  auto msgs = to_host();
  ASSERT_EQ(msgs.size(), 3u);
  const auto& a = std::get<link::SingerMessageReceived>(msgs[0]);
  const auto& b = std::get<link::SingerMessageReceived>(msgs[1]);
  const auto& reply = std::get<link::SingerMessageReceived>(msgs[2]);
  EXPECT_EQ(a.singer_name, "maria");
  EXPECT_NE(a.message_id, b.message_id);
  // Four characters are the "msg-" prefix, which leaves 36 for the part that varies.
  EXPECT_EQ(a.message_id.size(), 40u);
  EXPECT_TRUE(a.message_id.starts_with("msg-"));
  // Case and spaces are ignored when deciding whether the name is the sender's own, but the text
  // itself is not altered.
  EXPECT_EQ(reply.singer_name, " MARIA ");  // as sent, untrimmed
  EXPECT_EQ(reply.kind, "reply");
  EXPECT_EQ(reply.reply_to_id, "msg-1");
}

}  // namespace
}  // namespace orv::server
