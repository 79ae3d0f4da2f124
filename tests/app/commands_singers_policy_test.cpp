// The line's policies and the show configuration.
#include <gtest/gtest.h>

#include "app/command_fixture.hpp"
#include "app/commands/singers.hpp"
#include "rotation/pauses.hpp"

namespace orv::testing {
namespace {

using nlohmann::ordered_json;

// Checks the settings commands: guest tax, join policy, alternation, auto removal, applause and
// the show configuration. Each test sends JSON, compares the stored value that comes back, and
// looks at whether a snapshot went out. One link is connected in the constructor, so an empty
// sent() really means that nothing was pushed. Numbers outside their range are clamped, while
// malformed arguments are refused and leave the stored value alone. The configuration tests reuse
// this setup through a derived fixture.
class PolicyCommands : public CommandFixture {
 protected:
  PolicyCommands() {
    app::register_singer_commands(registry(), clock_);
    connect_links(true, false);
  }
  // Empty once the cadence has been reset, which is how the tests see whether a policy or
  // alternation change counted as a change.
  std::optional<rotation::AlternationCadence> cadence() {
    return show().lock()->line.alternation_cadence;
  }
};

TEST_F(PolicyCommands, GuestTaxIsClampedNotRefused) {
  EXPECT_EQ(ok("get_guest_tax"), 100);
  // The stored range is 1 to 100: 0 becomes 1, and 101 and 255 become 100. The answer is the
  // clamped value, not the one sent.
  struct Case {
    const char* percent;
    int stored;
  } cases[] = {{"0", 1}, {"1", 1}, {"55", 55}, {"100", 100}, {"101", 100}, {"255", 100}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.percent);
    EXPECT_EQ(ok("set_guest_tax", std::string(R"({"percent":)") + c.percent + "}"), c.stored);
    EXPECT_EQ(ok("get_guest_tax"), c.stored);
  }
  // 256 and -1 don't fit an unsigned byte, so they fail while the arguments are read and never
  // reach the clamp that turns 255 into 100.
  EXPECT_EQ(error("set_guest_tax", R"({"percent":256})"),
            "invalid args `percent` for command `set_guest_tax`: invalid value: integer `256`, "
            "expected u8");
  EXPECT_EQ(error("set_guest_tax", R"({"percent":-1})"),
            "invalid args `percent` for command `set_guest_tax`: invalid value: integer `-1`, "
            "expected u8");
  EXPECT_EQ(ok("get_guest_tax"), 100);
  EXPECT_TRUE(sent().empty());
}

TEST_F(PolicyCommands, JoinPolicyTextsAndTheCadence) {
  EXPECT_EQ(ok("get_join_policy"), "end-of-line");
  // Put in by hand so that there is something to lose when the policy changes.
  show().lock()->line.alternation_cadence = rotation::AlternationCadence{true, 2};

  EXPECT_EQ(ok("set_join_policy", R"({"policy":"end-of-line"})"), "end-of-line");
  EXPECT_TRUE(cadence()) << "the same policy keeps its cadence";
  // Space and tabs around the text are trimmed, and moving to a different policy drops the cadence
  // kept by the call before.
  EXPECT_EQ(ok("set_join_policy", R"({"policy":" \tend-of-lap  "})"), "end-of-lap");
  EXPECT_FALSE(cadence());
  EXPECT_EQ(ok("get_join_policy"), "end-of-lap");
  EXPECT_EQ(ok("set_join_policy", R"({"policy":"alternate-new-returning"})"),
            "alternate-new-returning");

  // Unlike stage names, policy texts are matched with case. The error shows the text untrimmed,
  // and the policy set before stays.
  EXPECT_EQ(error("set_join_policy", R"({"policy":" END-OF-LAP "})"),
            "Unknown join policy:  END-OF-LAP ");
  EXPECT_EQ(ok("get_join_policy"), "alternate-new-returning");
  EXPECT_TRUE(sent().empty());
}

TEST_F(PolicyCommands, AlternationIsClampedAndResetsTheCadenceOnlyWhenItChanges) {
  EXPECT_EQ(ok("get_alternation").dump(), R"({"ratio":1,"new_per_returning":true})");
  show().lock()->line.alternation_cadence = rotation::AlternationCadence{false, 1};
  // The ratio 0 is clamped to 1, which equals the stored configuration. The comparison is thus
  // made after clamping, and the cadence survives. The answer has a fixed key order whatever order
  // was sent.
  EXPECT_EQ(ok("set_alternation", R"({"config":{"new_per_returning":true,"ratio":0}})").dump(),
            R"({"ratio":1,"new_per_returning":true})");
  EXPECT_TRUE(cadence());
  // Here 9 is clamped to 4 and the flag flips, so the configuration really differs and the cadence
  // is dropped.
  EXPECT_EQ(ok("set_alternation", R"({"config":{"ratio":9,"new_per_returning":false}})").dump(),
            R"({"ratio":4,"new_per_returning":false})");
  EXPECT_FALSE(cadence());
  EXPECT_EQ(ok("get_alternation").dump(), R"({"ratio":4,"new_per_returning":false})");
  EXPECT_EQ(error("set_alternation", R"({"config":{"ratio":2}})"),
            "invalid args `config` for command `set_alternation`: missing field "
            "`new_per_returning`");
}

TEST_F(PolicyCommands, AutoRemovalTakesOutUnpausedEmptySingersAtOnce) {
  const Uuid ann = add_singer("Ann");
  const Uuid ben = add_singer("Ben");
  const Uuid cat = add_singer("Cat");
  // Sets up the three cases: Ann has a song, Ben has none, and Cat has none but is paused. Ben
  // alone qualifies for removal.
  queue_song(ann, "ABBA", "Waterloo");
  ASSERT_TRUE(rotation::set_singer_paused(show().lock()->line, cat));

  EXPECT_EQ(ok("set_auto_remove_empty", R"({"enabled":true})"), true);
  {
    auto s = show().lock();
    ASSERT_EQ(s->line.idle_singers.size(), 1u);
    EXPECT_EQ(s->line.idle_singers[0].lone()->singer, ben);
  }
  // Ann and Cat remain, and the change of setting was pushed with the line already thinned out.
  EXPECT_EQ(last_snapshot().line.size(), 2u);

  clear_sent();
  EXPECT_EQ(ok("set_auto_remove_empty", R"({"enabled":false})"), false);
  EXPECT_EQ(show().lock()->line.idle_singers.size(), 1u) << "nobody comes back";
  // Switching the setting off changes no slot, yet it still pushes one snapshot.
  EXPECT_EQ(sent().size(), 1u);
  EXPECT_EQ(ok("get_line_view")["auto_remove_empty"], false);
}

TEST_F(PolicyCommands, ShowApplauseIsPushedEvenWhenUnchanged) {
  EXPECT_EQ(ok("set_show_applause", R"({"showApplause":true})"), true);
  EXPECT_TRUE(last_snapshot().show_applause);
  EXPECT_EQ(ok("set_show_applause", R"({"showApplause":true})"), true);
  // Two identical calls give two pushes, so the command doesn't compare with the stored value
  // first.
  EXPECT_EQ(sent().size(), 2u);
}

// Adds nothing to the setup; it gives the configuration tests a suite name of their own while
// keeping the connected link.
class ShowConfigCommands : public PolicyCommands {};

TEST_F(ShowConfigCommands, StoredTrimmedClampedAndAnsweredInOrder) {
  EXPECT_EQ(ok("get_show_config").dump(),
            R"({"on_deck_message":"","tip_venmo":"","tip_paypal":"","tip_cashapp":"",)"
            R"("tip_custom_url":"","tip_custom_label":"","kj_name":"","max_singers":4})");
  // The message and kj_name are stored trimmed, and max_singers goes from 0 to 1. The tip fields
  // are stored just as typed, spaces and @ signs included, and are tidied only when the snapshot
  // is built.
  EXPECT_EQ(ok("set_show_config",
               R"({"config":{"on_deck_message":"  Get ready! ","tip_venmo":" @@kj.max ",)"
               R"("tip_paypal":"","tip_cashapp":"$","tip_custom_url":"HTTPS://tips.example",)"
               R"("tip_custom_label":"  Tip jar ","kj_name":" Max ","max_singers":0}})"),
            nullptr);
  EXPECT_EQ(ok("get_show_config").dump(),
            R"({"on_deck_message":"Get ready!","tip_venmo":" @@kj.max ","tip_paypal":"",)"
            R"("tip_cashapp":"$","tip_custom_url":"HTTPS://tips.example",)"
            R"("tip_custom_label":"  Tip jar ","kj_name":"Max","max_singers":1})");

  const auto snapshot = last_snapshot();
  EXPECT_EQ(snapshot.on_deck_message, "Get ready!");
  EXPECT_EQ(snapshot.kj_name, "Max");
  EXPECT_EQ(snapshot.max_singers, 1);
  EXPECT_EQ(snapshot.kj_tip_message, "Tip jar") << "sent although no custom button is made";
  // Venmo alone gets a button: the PayPal field is empty, "$" has no handle behind the sign, and
  // the address with upper-case HTTPS is not taken as a custom link.
  ASSERT_EQ(snapshot.tip_methods.size(), 1u);
  EXPECT_EQ(snapshot.tip_methods[0].label, "Venmo");
  // The stored " @@kj.max " loses its spaces and both @ signs on the way into the address.
  EXPECT_TRUE(snapshot.tip_methods[0].url.ends_with("/u/kj.max")) << snapshot.tip_methods[0].url;
}

TEST_F(ShowConfigCommands, TipButtonsKeepTheirOrderAndHandlesStayInTheirPathSegment) {
  // The Venmo handle holds characters that would otherwise start a new path segment or a query.
  // Slash, question mark and equals sign are percent-encoded, so a/../b?x=1 becomes
  // a%2F..%2Fb%3Fx%3D1 and remains one segment.
  ok("set_show_config",
     R"({"config":{"on_deck_message":"","tip_venmo":"a/../b?x=1","tip_paypal":"@pp",)"
     R"("tip_cashapp":"$cash","tip_custom_url":" https://tips.example/kj ",)"
     R"("tip_custom_label":" ","max_singers":9}})");
  const auto snapshot = last_snapshot();
  std::vector<std::string> labels;
  for (const auto& m : snapshot.tip_methods) labels.push_back(m.label);
  // The blank custom label falls back to "Tip link", and the custom button comes after the three
  // services.
  EXPECT_EQ(labels, (std::vector<std::string>{"Venmo", "PayPal", "Cash App", "Tip link"}));
  EXPECT_TRUE(snapshot.tip_methods[0].url.ends_with("/u/a%2F..%2Fb%3Fx%3D1"))
      << snapshot.tip_methods[0].url;
  EXPECT_TRUE(snapshot.tip_methods[1].url.ends_with("/pp"));
  // The dollar sign is part of the Cash App address, whereas the @ of the PayPal handle is
  // removed.
  EXPECT_TRUE(snapshot.tip_methods[2].url.ends_with("/$cash"));
  EXPECT_EQ(snapshot.tip_methods[3].url, "https://tips.example/kj");
  // The upper bound is 4, so 9 is cut to it; the test above covers the lower bound.
  EXPECT_EQ(snapshot.max_singers, 4);
  EXPECT_EQ(ok("get_show_config")["kj_name"], "") << "an absent kj_name stores the empty text";
}

TEST_F(ShowConfigCommands, ArgumentErrorsChangeNothing) {
  // Carries "x" as the on-deck message, as does the second text, so a configuration stored in part
  // would show up in the final check.
  const std::string missing =
      R"({"config":{"on_deck_message":"x","tip_venmo":"","tip_paypal":"","tip_cashapp":"",)"
      R"("tip_custom_url":""}})";
  EXPECT_EQ(error("set_show_config", missing),
            "invalid args `config` for command `set_show_config`: missing field "
            "`tip_custom_label`");
  // 256 is refused as too large for a byte, where 9 would merely be clamped.
  const std::string too_many =
      R"({"config":{"on_deck_message":"x","tip_venmo":"","tip_paypal":"","tip_cashapp":"",)"
      R"("tip_custom_url":"","tip_custom_label":"","max_singers":256}})";
  EXPECT_EQ(error("set_show_config", too_many),
            "invalid args `config` for command `set_show_config`: invalid value: integer `256`, "
            "expected u8");
  EXPECT_EQ(ok("get_show_config")["on_deck_message"], "");
  EXPECT_TRUE(sent().empty());
}

TEST_F(ShowConfigCommands, SettingTheSameConfigurationStillPushes) {
  // Leaves out kj_name and max_singers, which may be absent, unlike tip_custom_label.
  const std::string same =
      R"({"config":{"on_deck_message":"","tip_venmo":"","tip_paypal":"","tip_cashapp":"",)"
      R"("tip_custom_url":"","tip_custom_label":""}})";
  ok("set_show_config", same);
  ok("set_show_config", same);
  EXPECT_EQ(sent().size(), 2u);
}

}  // namespace
}  // namespace orv::testing
