// Checking, answering and forwarding what phones send.
#include "server/singer_handling.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/song_key.hpp"

namespace orv::server {
namespace {

template <class Rx>
auto take_all(Rx& rx) {
  std::vector<std::decay_t<decltype(rx.try_recv().item->value)>> out;
  for (auto r = rx.try_recv(); r.item; r = rx.try_recv()) out.push_back(r.item->value);
  return out;
}

class Handling : public ::testing::Test {
 protected:
  ServerState state{"tok"};
  SingerChannel::Receiver phones = state.singer_tx.subscribe();
  std::optional<HostChannel::Receiver> host = state.host_tx.subscribe();

  std::vector<ServerToSingerMessage> to_phones() { return take_all(phones); }
  std::vector<link::ServerToHostMessage> to_host() {
    return host ? take_all(*host) : std::vector<link::ServerToHostMessage>{};
  }

  static SubmitRequest request(std::string name, std::int64_t id = 5,
                               std::string title = "Dancing Queen") {
    return SubmitRequest{id, "ABBA", std::move(title), std::move(name), 1, {"x"}, std::nullopt};
  }
  std::string rejection_of(SubmitRequest r, std::string_view stage = "maria") {
    handle_singer_message(state, std::nullopt, std::move(r), stage);
    auto msgs = to_phones();
    if (msgs.size() != 1) return "<" + std::to_string(msgs.size()) + " answers>";
    return std::get<link::RequestRejected>(msgs[0]).reason;
  }
};

TEST_F(Handling, SubmitChecksComeInOrder) {
  state.set_server_blocklist({5});
  state.accepting_requests = false;
  EXPECT_EQ(rejection_of(request("  ", 5), " "), kNeedNameText);
  EXPECT_EQ(rejection_of(request("Maria", 5)), kSongUnavailableText);
  host.reset();  // no host peer
  EXPECT_EQ(rejection_of(request("Maria", 6)), kHostAwayText);
  host = state.host_tx.subscribe();
  EXPECT_EQ(rejection_of(request("Maria", 6)), kNotAcceptingText);
  state.accepting_requests = true;
  state.blocked_song_keys.insert(song_key("ABBA", "Dancing Queen"));
  EXPECT_EQ(rejection_of(request("Maria", 6, "  Dancing Queen ")),
            "\"Dancing Queen\" is not available at this show \u2014 the host has it on tonight's "
            "blocked list.");
  EXPECT_TRUE(to_host().empty());

  // An empty title is never looked up, so it goes through.
  handle_singer_message(state, std::nullopt, request("Maria", 6, ""), "maria");
  EXPECT_TRUE(to_phones().empty());
  EXPECT_EQ(to_host().size(), 1u);
}

TEST_F(Handling, NewRequestCarriesTheAccountOnlyForTheConnectionsOwnName) {
  const std::optional<std::string> acc = "acc-1";
  handle_singer_message(state, acc, request(" MARIA "), "maria");
  handle_singer_message(state, acc, request("Ana"), "maria");
  handle_singer_message(state, std::nullopt, request("  "), "anonymous");
  auto msgs = to_host();
  ASSERT_EQ(msgs.size(), 3u);
  const auto& first = std::get<link::NewRequest>(msgs[0]);
  EXPECT_EQ(first.singer_name, "MARIA");
  EXPECT_EQ(first.account_id, "acc-1");
  EXPECT_EQ(first.song_id, 5);
  EXPECT_EQ(first.singer_names, std::vector<std::string>{"x"});
  EXPECT_EQ(std::get<link::NewRequest>(msgs[1]).account_id, std::nullopt);
  EXPECT_EQ(std::get<link::NewRequest>(msgs[2]).singer_name, "anonymous");
}

TEST_F(Handling, ForwardsWithTheConnectionsNameAndClampsBrowsing) {
  handle_singer_message(state, std::nullopt, BrowseLibrary{"q", 0, 500, "r"}, "maria");
  handle_singer_message(state, std::nullopt, BrowseLibrary{"q", 5'000'000, 5, ""}, "maria");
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
  EXPECT_EQ(claim.account_name, "maria");
  EXPECT_EQ(claim.target_name, "Mia");
  EXPECT_EQ(std::get<link::SingerPaused>(msgs[4]).name, "maria");
  auto phones_got = to_phones();
  ASSERT_EQ(phones_got.size(), 1u);
  EXPECT_EQ(std::get<PauseConfirmed>(phones_got[0]).singer_name, "maria");
}

TEST_F(Handling, ApplauseStopsAtTenPerSingerUntilCleared) {
  for (int i = 0; i < 6; ++i) handle_singer_message(state, std::nullopt, SendApplause{}, "Maria");
  for (int i = 0; i < 6; ++i) handle_singer_message(state, std::nullopt, SendApplause{}, " maria ");
  EXPECT_EQ(to_host().size(), 10u);
  handle_singer_message(state, std::nullopt, SendApplause{}, "Ana");
  EXPECT_EQ(to_host().size(), 1u);
}

TEST_F(Handling, RenameRefusalsAndForward) {
  handle_singer_message(state, std::nullopt, RenameSelf{"   "}, "maria");
  handle_singer_message(state, std::nullopt, RenameSelf{" Ana "}, "maria");
  host.reset();
  handle_singer_message(state, std::nullopt, RenameSelf{"Ana"}, "maria");
  auto answers = to_phones();
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(std::get<link::RenameResult>(answers[0]),
            (link::RenameResult{"maria", "", false, std::string(kEmptyStageNameText)}));
  EXPECT_EQ(std::get<link::RenameResult>(answers[1]),
            (link::RenameResult{"maria", "Ana", false, std::string(kRenameHostAwayText)}));
}

TEST_F(Handling, MessagesToTheHostGetFreshIdsAndTheSendersName) {
  SendMessageToHost m{"  ", "hello", std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  handle_singer_message(state, std::nullopt, m, "maria");
  handle_singer_message(state, std::nullopt, m, "maria");
  handle_singer_message(state, std::nullopt, ReplyToHostMessage{" Mia ", "msg-1", "ok"}, "maria");
  auto msgs = to_host();
  ASSERT_EQ(msgs.size(), 3u);
  const auto& a = std::get<link::SingerMessageReceived>(msgs[0]);
  const auto& b = std::get<link::SingerMessageReceived>(msgs[1]);
  const auto& reply = std::get<link::SingerMessageReceived>(msgs[2]);
  EXPECT_EQ(a.singer_name, "maria");
  EXPECT_NE(a.message_id, b.message_id);
  EXPECT_EQ(a.message_id.size(), 40u);
  EXPECT_TRUE(a.message_id.starts_with("msg-"));
  EXPECT_EQ(reply.singer_name, " Mia ");  // as sent, untrimmed
  EXPECT_EQ(reply.kind, "reply");
  EXPECT_EQ(reply.reply_to_id, "msg-1");
}

}  // namespace
}  // namespace orv::server
