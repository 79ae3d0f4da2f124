// The show controls: what each command queues on the LAN link and the relay link, in order,
// and the ban list kept in the live show.
#include <gtest/gtest.h>

#include "app/command_fixture.hpp"
#include "app/commands/server.hpp"
#include "app/commands/server_links.hpp"
#include "app/commands/singers.hpp"
#include "core/text.hpp"

namespace orv::testing {
namespace {

using nlohmann::ordered_json;
using Tags = std::vector<std::pair<std::string, std::string>>;

// Runs the show control and singer commands through a registry and checks what each leaves behind:
// its answer, the messages queued on the LAN and cloud links, the events sent to consoles and the
// state kept in the live show. Nothing is queued until a test calls connect_links, so that call
// comes before the commands whose messages are counted. Bans and the accepting state live in the
// show and outlast the command that set them, and the greeting for a newly connected link is built
// from them.
class ShowControl : public CommandFixture {
 protected:
  ShowControl() {
    app::register_show_control_commands(registry());
    app::register_singer_commands(registry(), clock_);
  }
};

TEST_F(ShowControl, WithoutLinksEveryCommandStillAnswers) {
  EXPECT_EQ(ok("reject_singer_request", R"({"singerName":"Ann","reason":"No"})"), nullptr);
  EXPECT_EQ(ok("toggle_requests_accepting", R"({"accepting":false})"), nullptr);
  EXPECT_EQ(ok("resend_show_state", R"({"accepting":true})"), nullptr);
  // Both ids are null because Ann is neither in the line nor in the account and device tables.
  EXPECT_EQ(ok("ban_singer", R"({"name":"Ann"})").dump(),
            R"([{"name":"Ann","device_id":null,"account_id":null}])");
  // Unbanning ignores letter case: "ann" removes the entry spelled "Ann".
  EXPECT_EQ(ok("unban_singer", R"({"name":"ann"})"), ordered_json::array());
  EXPECT_EQ(error("ban_singer", R"({"name":"An\u0000n"})"), kNameControlCharacterText);
  EXPECT_EQ(ok("list_banned_singers"), ordered_json::array());
  EXPECT_TRUE(sent().empty());
}

TEST_F(ShowControl, MessagesGoToTheLanLinkThenTheRelay) {
  connect_links();
  ok("reject_singer_request", R"({"singerName":" Ann ","reason":"Not tonight"})");
  ok("toggle_requests_accepting", R"({"accepting":false})");
  const auto rejected = sent_of<link::RequestRejected>();
  ASSERT_EQ(rejected.size(), 2u);
  EXPECT_EQ(rejected[0].first, "lan");
  EXPECT_EQ(rejected[1].first, "cloud");
  // The spaces around the name survive here, unlike in a ban, where the name is trimmed before it
  // is stored.
  EXPECT_EQ(rejected[0].second, (link::RequestRejected{" Ann ", "Not tonight"})) << "sent as given";
  EXPECT_EQ(sent_tags(), (Tags{{"lan", "request_rejected"},
                               {"cloud", "request_rejected"},
                               {"lan", "requests_toggled"},
                               {"cloud", "requests_toggled"}}));

  clear_sent();
  add_singer("Ann");
  // Written straight into the show, so the ban itself queues no message that would mix with those
  // of the resend.
  show().lock()->banned_singers = {{"Zed", std::nullopt, std::nullopt}};
  ok("resend_show_state", R"({"accepting":true})");
  // A resend finishes one link before it starts the next: three messages to lan, then the same
  // three to cloud. The single-message commands above alternate between the links instead.
  EXPECT_EQ(sent_tags(), (Tags{{"lan", "rotation_update"},
                               {"lan", "requests_toggled"},
                               {"lan", "set_banned_singers"},
                               {"cloud", "rotation_update"},
                               {"cloud", "requests_toggled"},
                               {"cloud", "set_banned_singers"}}));
  EXPECT_EQ(last_snapshot().line.size(), 1u);
  EXPECT_TRUE(sent_of<link::RequestsToggled>()[0].second.accepting);
  EXPECT_EQ(sent_of<link::SetBannedSingers>()[1].second.banned[0].name, "Zed");

  clear_sent();
  ok("notify_forced_rename", R"({"oldName":"Ann","newName":"Ann 2","reason":"taken"})");
  const auto renames = sent_of<link::RenameResult>();
  ASSERT_EQ(renames.size(), 2u);
  // The command supplies the true itself; it is not among the arguments.
  EXPECT_EQ(renames[1].second, (link::RenameResult{"Ann", "Ann 2", true, "taken"}));
}

TEST_F(ShowControl, AConnectingLinkIsGreetedWithTheBansAndTheLastAccepting) {
  // Built afresh on every call, so each greeting shows the show's state at that moment.
  auto greeting = [&] { return app::link_greeting(&show(), &server()); };
  // Position matters: the bans come at index 0 and the accepting state at index 1. std::get throws
  // if the order changes.
  auto accepting_of = [](const std::vector<link::HostMessage>& g) {
    return std::get<link::RequestsToggled>(g.at(1)).accepting;
  };
  EXPECT_TRUE(accepting_of(greeting())) << "requests are taken until the operator says not";
  ok("ban_singer", R"({"name":"Zed"})");
  ok("toggle_requests_accepting", R"({"accepting":false})");
  auto first = greeting();
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(std::get<link::SetBannedSingers>(first[0]).banned.at(0).name, "Zed");
  EXPECT_FALSE(accepting_of(first));
  // The resend also stores the value it sends, otherwise the next greeting would still say false.
  ok("resend_show_state", R"({"accepting":true})");
  EXPECT_TRUE(accepting_of(greeting()));
  EXPECT_EQ(app::link_greeting(nullptr, nullptr).size(), 0u) << "a closing application";
}

TEST_F(ShowControl, TheAcceptingStateIsTheShowsAndEveryChangeIsAnnounced) {
  // What each console is told, in order: one announcement per change, none for a repeat.
  auto announced = [&] {
    // Taking the events empties the recorder, so each call lists just what was announced since the
    // call before.
    std::vector<std::string> out;
    for (const auto& e : events_.take())
      if (e.name == "requests-accepting-changed") out.push_back(e.payload.dump());
    return out;
  };
  EXPECT_EQ(ok("get_requests_accepting"), true) << "a fresh show takes requests";
  ok("toggle_requests_accepting", R"({"accepting":false})");
  EXPECT_EQ(ok("get_requests_accepting"), false);
  ok("toggle_requests_accepting", R"({"accepting":false})");
  // Two toggles to false ran since the start, but the second changed nothing and so was not
  // announced.
  EXPECT_EQ(announced(), std::vector<std::string>{R"({"accepting":false})"});
  ok("resend_show_state", R"({"accepting":false})");
  EXPECT_TRUE(announced().empty());
  ok("resend_show_state", R"({"accepting":true})");
  EXPECT_EQ(ok("get_requests_accepting"), true);
  EXPECT_EQ(announced(), std::vector<std::string>{R"({"accepting":true})"});
}

TEST_F(ShowControl, BanFindsTheAccountAndDeviceAndReplacesAnEarlierEntry) {
  // With a single link each ban or unban adds one message, so the counts further down equal the
  // number of commands that were accepted.
  connect_links(true, false);
  const Uuid ann = add_singer("Ann Lee");
  {
    // The braces release the lock before the commands below need the show.
    auto s = show().lock();
    s->account_ids[ann] = "acct-ann";
    s->device_ids_by_name["ann lee"] = "dev-ann";
    // A different account from the one in account_ids, so the answer shows which table wins: a
    // singer in the line gets "acct-ann", not the pending link.
    s->pending_account_links["ann lee"] = "acct-pending";
    s->pending_account_links["ghost"] = "acct-ghost";
    s->device_ids_by_name["ghost"] = "dev-ghost";
  }
  // Letter case differs from the line's stage name: still that singer's account.
  EXPECT_EQ(ok("ban_singer", R"({"name":"  ANN lee "})").dump(),
            R"([{"name":"ANN lee","device_id":"dev-ann","account_id":"acct-ann"}])");
  // Not in the line: the pending account link and the device table.
  ok("ban_singer", R"({"name":"Ghost"})");
  // The same name again in other letter case: one entry, new spelling, now last.
  const ordered_json list = ok("ban_singer", R"({"name":"ann LEE"})");
  // Three bans leave two entries, because "ann LEE" replaced "ANN lee" and moved behind Ghost.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].dump(),
            R"({"name":"Ghost","device_id":"dev-ghost","account_id":"acct-ghost"})");
  EXPECT_EQ(list[1]["name"], "ann LEE");
  EXPECT_EQ(ok("list_banned_singers"), list);
  EXPECT_EQ(show().lock()->line.slots.size(), 1u) << "a banned singer stays in the line";

  const auto sets = sent_of<link::SetBannedSingers>();
  ASSERT_EQ(sets.size(), 3u);
  EXPECT_EQ(sets[2].second.banned.size(), 2u) << "always the whole list";

  // The \t is decoded by the JSON parser, so the second name is made of blanks and a tab and
  // counts as empty once trimmed.
  for (const char* blank : {R"({"name":""})", R"({"name":" \t "})"})
    EXPECT_EQ(error("ban_singer", blank), "No singer name to ban");
  EXPECT_EQ(sent_of<link::SetBannedSingers>().size(), 3u) << "a refused ban sends nothing";

  // Unbanning an unknown name answers and sends the unchanged list.
  EXPECT_EQ(ok("unban_singer", R"({"name":"Nobody"})"), list);
  EXPECT_EQ(sent_of<link::SetBannedSingers>().size(), 4u);
  // The name is trimmed and its case ignored, so " ghost " removes "Ghost". The remaining entry
  // shows that the repeated ban kept both of Ann's ids.
  EXPECT_EQ(ok("unban_singer", R"({"name":" ghost "})").dump(),
            R"([{"name":"ann LEE","device_id":"dev-ann","account_id":"acct-ann"}])");
}

}  // namespace
}  // namespace orv::testing
