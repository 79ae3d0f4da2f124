/*
 * Exercises the ground the other rotation code stands on: error texts, the defaults of a new Line,
 * the short text notation, and lookups by id, name and request. Lines are built with parse_line,
 * and sid and rid turn a name or token into the same id wherever they are called, so expectations
 * can be written as names. Bars separate the active slots, the pause queue and the idle list, and
 * pending groups follow the semicolon. A lookup that finds nothing yields null or an empty
 * optional, never an error.
 */
#include "rotation/line.hpp"

#include <gtest/gtest.h>

#include "rotation/line_error.hpp"
#include "rotation/line_fixture.hpp"

namespace orv::rotation {
namespace {

using testing::parse_line;
using testing::render;
using testing::sid;
using K = LineError::Kind;

// Compares whole strings, so any change of wording, even of punctuation, fails here. The two
// errors built with a singer put that singer's id into the text.
TEST(LineError, TextsAreTheOnesCommandsAnswer) {
  const Uuid who = sid("Ada");
  const struct {
    LineError error;
    std::string text;
  } cases[] = {
      {LineError::of(K::IncomingRequestSettled), "Incoming request is no longer pending"},
      {LineError::of(K::UnknownSinger), "singer is not in the line"},
      {LineError::of(K::TurnInProgress), "a turn is already in progress"},
      {LineError::of(K::NoTurnInProgress), "no turn is in progress"},
      {LineError::of(K::BadGroupSize), "group songs need 2-4 distinct singers"},
      {LineError::already_in_group(who),
       "singer " + who.str() + " already has a seat in a group block"},
      {LineError::member_paused(who), "singer " + who.str() + " is in the pause queue"},
      {LineError::of(K::UnknownGroup), "unknown group song"},
      {LineError::of(K::DuplicateGroup),
       "that group already has a song queued \u2014 let them sing it first"},
      {LineError::of(K::BadPosition), "position is out of range"},
      {LineError::of(K::CircularGroupOrder),
       "That order would make group songs wait on each other. Move a solo song instead, or keep "
       "the shared group songs in the same order."},
      {LineError::of(K::AlreadyInLine), "singer is already in the line"},
  };
  for (const auto& c : cases) EXPECT_EQ(display_line_error(c.error), c.text);
  // The id, not the stage name: 36 lower-case characters between "singer " and the rest.
  const std::string text = display_line_error(LineError::member_paused(who));
  // "singer " is seven characters long, so the id starts at offset 7.
  EXPECT_EQ(text.substr(7, 36), who.str());
}

// The zero in incoming_order.next means that no request has arrived yet; the first one reserved
// gets sequence 1.
TEST(Line, NewLineDefaults) {
  const Line line;
  EXPECT_EQ(line.guest_tax, 100);
  EXPECT_EQ(line.join_policy, JoinPolicy::EndOfLine);
  EXPECT_EQ(line.alternation, (Alternation{1, true}));
  EXPECT_FALSE(line.alternation_cadence);
  EXPECT_FALSE(line.auto_remove_empty);
  EXPECT_FALSE(line.in_progress);
  EXPECT_EQ(line.turns_completed, 0u);
  EXPECT_EQ(line.incoming_order.next, 0u);
}

TEST(Line, JoinPolicyTextsRoundTrip) {
  for (auto p : {JoinPolicy::EndOfLine, JoinPolicy::EndOfLap, JoinPolicy::AlternateNewReturning})
    EXPECT_EQ(parse_join_policy(join_policy_text(p)), p);
  EXPECT_EQ(join_policy_text(JoinPolicy::AlternateNewReturning), "alternate-new-returning");
  // Parsing is case-sensitive: a capital letter is enough to make the policy unknown.
  EXPECT_FALSE(parse_join_policy("End-of-line"));
}

// Render must give back exactly the text that was parsed, since most rotation tests compare lines
// as rendered text. Leading bars keep empty lists in place: "| | Fay" has no slots and no pause
// queue, only an idle singer.
TEST(Line, FixtureNotationRoundTrips) {
  for (const char* text : {
           "Ada[a b] Ben*' <g: Cy Dot[x]> | Eve[g] | Fay ; g(Eve Gus)",
           "Ada!^3 Ben#2 <h/Band: Cy Dot*>",
           "| Eve*",
           "| | Fay",
       })
    EXPECT_EQ(render(parse_line(text)), text);
}

TEST(Line, LookupsSearchSlotsThenPauseQueueThenIdle) {
  const Line empty;
  EXPECT_EQ(find_singer_entry(empty, sid("Ada")), nullptr);
  EXPECT_FALSE(slot_position_of_singer(empty.slots, sid("Ada")));

  Line line = parse_line("Ada <g: Cy Dot Eve Gus> | Ben | Fay");
  // Positions count slots, not people: Ada is slot 0 and the whole block is slot 1, whichever seat
  // is asked for.
  EXPECT_EQ(slot_position_of_singer(line.slots, sid("Gus")), 1u);  // fourth seat of the block
  EXPECT_NE(find_singer_entry(line, sid("Ben")), nullptr);
  // This lookup sees only the list it is given, so Ben in the pause queue has no position although
  // find_singer_entry finds him.
  EXPECT_FALSE(slot_position_of_singer(line.slots, sid("Ben")));
  EXPECT_EQ(find_singer_entry(line, sid("Fay"))->name, "Fay");
  auto place = locate_singer(line, sid("Fay"));
  ASSERT_TRUE(place);
  EXPECT_EQ(place->list, LineList::Idle);
}

TEST(Line, FindSingerByNameFoldsWhiteSpaceAndCase) {
  Line line = parse_line("Ada | Ben | Cy");
  // Only the displayed name changes. The entry keeps its id, which is why the next lookup answers
  // with Ada's.
  line.slots[0].lone()->name = "\u00c9mile";  // É
  EXPECT_EQ(find_line_singer_by_name(line, "  \u00e9MILE\u00a0"), sid("Ada"));
  EXPECT_EQ(find_line_singer_by_name(line, "ben"), sid("Ben"));
  EXPECT_EQ(find_line_singer_by_name(line, "CY"), sid("Cy"));
  EXPECT_FALSE(find_line_singer_by_name(line, "Emile"));  // accents count
  // White space is trimmed at the ends, but a space inside the name still counts.
  EXPECT_FALSE(find_line_singer_by_name(line, "B en"));
}

TEST(Line, FindRequestInLine) {
  // A request can sit in three places: a pocket, a block being held in one slot, or a pending
  // group. For the last two the holder is the first singer listed, so p belongs to Ben although
  // Ada stands ahead of him.
  Line line = parse_line("Ada[a] <g: Cy Dot[d]> | Ben[b] ; p(Ben Ada)");
  const struct {
    const char* token;
    const char* holder;
  } cases[] = {{"p", "Ben"}, {"a", "Ada"}, {"g", "Cy"}, {"d", "Dot"}, {"b", "Ben"}};
  for (const auto& c : cases) {
    auto found = find_request_in_line(line, testing::rid(c.token));
    ASSERT_TRUE(found) << c.token;
    EXPECT_EQ(found->singer, sid(c.holder)) << c.token;
    EXPECT_EQ(found->song.label, c.token);
  }
  EXPECT_FALSE(find_request_in_line(line, testing::rid("nope")));
}

}  // namespace
}  // namespace orv::rotation
