// Claims of stage names, hidden avatars, reserved names and forced renames.
#include <gtest/gtest.h>

#include "app/command_fixture.hpp"
#include "app/commands/singers.hpp"

namespace orv::testing {
namespace {

using nlohmann::ordered_json;
using Tags = std::vector<std::pair<std::string, std::string>>;

// Checks how the host's decisions about accounts, avatars and names change the show and what the
// phones hear of them. Each test sets up the line, runs a command with JSON arguments, then looks
// at the shared state and at the messages recorded per link. Both links are connected from the
// start, so a message normally appears twice, first for lan and then for cloud. Approving a claim
// is the one with the most outcomes: a new link, a repeat, a merge or a refusal.
class ClaimCommands : public CommandFixture {
 protected:
  ClaimCommands() {
    app::register_singer_commands(registry(), clock_);
    connect_links();
  }
  static std::string claim(std::string_view account, std::string_view target) {
    return ordered_json{{"accountId", account}, {"targetName", target}}.dump();
  }
};

TEST_F(ClaimCommands, ApprovingLinksTheAccountAndAnswersThePhoneAfterTheSnapshot) {
  const Uuid bob = add_singer("Bob");
  // Padding and case don't matter when the name is matched to a singer.
  EXPECT_EQ(ok("approve_claim", claim("acct-1", "  BOB ")), nullptr);
  EXPECT_EQ(show().lock()->account_ids.at(bob), "acct-1");
  EXPECT_EQ(sent_tags(), (Tags{{"lan", "rotation_update"},
                               {"cloud", "rotation_update"},
                               {"lan", "claim_verdict"},
                               {"cloud", "claim_verdict"}}));
  EXPECT_EQ(last_snapshot().line.at(0).account_ids.at(0), std::optional<std::string>("acct-1"));
  // The verdict carries the name exactly as the phone sent it.
  EXPECT_EQ(sent_of<link::ClaimVerdict>().at(0).second,
            (link::ClaimVerdict{"acct-1", "  BOB ", true}));

  // The same claim again is answered again, with nothing to push.
  clear_sent();
  // The link already exists, so no snapshot goes out, but the phone still gets its verdict.
  EXPECT_EQ(ok("approve_claim", claim("acct-1", "bob")), nullptr);
  EXPECT_EQ(sent_tags(), (Tags{{"lan", "claim_verdict"}, {"cloud", "claim_verdict"}}));
}

TEST_F(ClaimCommands, RefusedClaimsSendNothing) {
  const Uuid bob = add_singer("Bob");
  // Written straight into the map, so nothing has been sent before the refusals below.
  show().lock()->account_ids[bob] = "acct-1";
  EXPECT_EQ(error("approve_claim", claim("acct-2", " Bob ")),
            "\"Bob\" is already linked to a different account");
  // The texts quote the name without its padding.
  EXPECT_EQ(error("approve_claim", claim("acct-2", " Zed ")), "\"Zed\" is no longer in the line");
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(show().lock()->account_ids.at(bob), "acct-1");
}

TEST_F(ClaimCommands, AnAccountThatAlreadyHasASingerAbsorbsTheClaimedOne) {
  const Uuid sam = add_singer("Sam");
  const Uuid tom = add_singer("Tom");
  const auto own = queue_song(sam, "ABBA", "Waterloo");
  const auto claimed = queue_song(tom, "Blur", "Song 2");
  // The account belongs to Sam already. Claiming Tom therefore can't simply add a second link; it
  // merges Tom into Sam.
  show().lock()->account_ids[sam] = "acct-s";

  EXPECT_EQ(ok("approve_claim", claim("acct-s", "tom")), nullptr);
  {
    auto s = show().lock();
    ASSERT_EQ(s->line.slots.size(), 1u);
    const auto* merged = s->line.slots[0].lone();
    ASSERT_NE(merged, nullptr);
    // The singer the account already had survives, with id and name. The claimed singer's songs
    // follow the survivor's own in the pocket.
    EXPECT_EQ(merged->singer, sam);
    EXPECT_EQ(merged->name, "Sam");
    ASSERT_EQ(merged->pocket.size(), 2u);
    EXPECT_EQ(merged->pocket[0], own);
    EXPECT_EQ(merged->pocket[1], claimed);
    // Sam's link stays the only one; none is left under Tom's id.
    EXPECT_EQ(s->account_ids.size(), 1u);
  }
  // The verdict names the claimed singer as the phone typed it, not the survivor.
  EXPECT_EQ(sent_of<link::ClaimVerdict>().at(0).second,
            (link::ClaimVerdict{"acct-s", "tom", true}));
}

TEST_F(ClaimCommands, AMergeTheLineRefusesLeavesTheClaimUnanswered) {
  const Uuid sam = add_singer("Sam");
  const Uuid tom = add_singer("Tom");
  queue_song(sam, "ABBA", "Waterloo");
  start_turn();  // Sam is on stage
  show().lock()->account_ids[sam] = "acct-s";
  // The merge is tried before anything is answered, so its refusal becomes the command's error and
  // no verdict goes out.
  EXPECT_EQ(error("approve_claim", claim("acct-s", "Tom")), "a turn is already in progress");
  EXPECT_TRUE(sent().empty());
  EXPECT_NE(show().lock()->line.slots.size(), 0u);
  EXPECT_EQ(entry(tom).name, "Tom");
}

TEST_F(ClaimCommands, ALinkLeftByASingerNoLongerInTheLineDoesNotBlockAClaim) {
  const Uuid bob = add_singer("Bob");
  // Only a link to a singer still present may lead to a merge or a refusal. This id matches nobody
  // in the line, so Bob is linked as if the account were new.
  show().lock()->account_ids[Uuid::v4()] = "acct-1";  // a singer deleted earlier tonight
  EXPECT_EQ(ok("approve_claim", claim("acct-1", "Bob")), nullptr);
  EXPECT_EQ(show().lock()->account_ids.at(bob), "acct-1");
}

TEST_F(ClaimCommands, DenyingOnlyAnswersThePhone) {
  const Uuid bob = add_singer("Bob");
  EXPECT_EQ(ok("deny_claim", claim("acct-1", "Bob")), nullptr);
  EXPECT_EQ(sent_tags(), (Tags{{"lan", "claim_verdict"}, {"cloud", "claim_verdict"}}));
  // Index 1 is the cloud copy; the last field is the verdict, false for a denial.
  EXPECT_EQ(sent_of<link::ClaimVerdict>().at(1).second,
            (link::ClaimVerdict{"acct-1", "Bob", false}));
  EXPECT_FALSE(show().lock()->account_ids.contains(bob));

  // With both links down the command still succeeds and the answer is simply not sent.
  connect_links(false, false);
  clear_sent();
  EXPECT_EQ(ok("deny_claim", claim("acct-1", "Bob")), nullptr);
  EXPECT_TRUE(sent().empty());
}

TEST_F(ClaimCommands, HiddenAvatarsTonightAndAlways) {
  auto hide = [&](const char* account, bool hidden) {
    return ok("set_avatar_hidden", ordered_json{{"accountId", account}, {"hidden", hidden}}.dump());
  };
  hide("a1", true);
  hide("a1", true);
  hide("zz", false);  // not hidden: no change, still pushed
  // Three calls on two links: the repeated hide and the needless unhide push as well.
  EXPECT_EQ(sent_of<link::RotationUpdate>().size(), 6u);
  EXPECT_EQ(last_snapshot().hidden_avatar_accounts, std::vector<std::string>{"a1"});

  ok("set_always_hidden_avatars", R"({"accounts":["a2","a1","a2"]})");
  // Lifts tonight's mark only. The snapshot shows tonight's accounts and the permanent ones
  // together, sorted and without repeats, so a1 stays in through the permanent list.
  hide("a1", false);
  // Still hidden: the host hides it at every show.
  EXPECT_EQ(last_snapshot().hidden_avatar_accounts, (std::vector<std::string>{"a1", "a2"}));
  EXPECT_EQ(ok("get_line_view")["hidden_avatar_accounts"], ordered_json::array({"a1", "a2"}));

  // a1 lost its mark for tonight above, so emptying the permanent list leaves nobody hidden.
  ok("set_always_hidden_avatars", R"({"accounts":[]})");
  EXPECT_TRUE(last_snapshot().hidden_avatar_accounts.empty());
  EXPECT_TRUE(show().lock()->always_hidden_avatars.empty());
}

TEST_F(ClaimCommands, ReservedNamesAreReplacedWholeWithFoldedLinks) {
  // The names are kept as given, even two that differ only in case. The keys of the links are
  // trimmed and lowercased, so "  DJ MAX " is stored as "dj max".
  ok("set_reserved_names",
     R"({"names":["DJ Max","dj max"],"active":"DJ Max","linked":{"  DJ MAX ":"acct-9"}})");
  {
    auto r = reserved().lock();
    EXPECT_EQ(r->names, (std::vector<std::string>{"DJ Max", "dj max"}));
    EXPECT_EQ(r->holders, (std::map<std::string, std::string>{{"dj max", "acct-9"}}));
  }
  // Empty values replace the old ones; nothing is merged with what was there.
  ok("set_reserved_names", R"({"names":[],"active":"","linked":{}})");
  EXPECT_TRUE(reserved().lock()->names.empty());
  EXPECT_TRUE(reserved().lock()->holders.empty());
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(error("set_reserved_names", R"({"names":[],"active":"","linked":{"a":1}})"),
            "invalid args `linked` for command `set_reserved_names`: invalid type: integer `1`, "
            "expected a string");
}

TEST_F(ClaimCommands, ForcedRenameOnlyTellsThePhones) {
  add_singer("Max");
  EXPECT_EQ(
      ok("notify_forced_rename", R"({"oldName":"Max","newName":"Max 2","reason":"reserved"})"),
      nullptr);
  EXPECT_EQ(sent_tags(), (Tags{{"lan", "rename_result"}, {"cloud", "rename_result"}}));
  // The phones get the old name, the new name, a success flag and the reason, all taken from the
  // arguments.
  EXPECT_EQ(sent_of<link::RenameResult>().at(0).second,
            (link::RenameResult{"Max", "Max 2", true, "reserved"}));
  EXPECT_EQ(id_of("Max"), id_of("max"));
}

}  // namespace
}  // namespace orv::testing
