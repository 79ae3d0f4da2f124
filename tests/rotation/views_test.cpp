/*
 * Checks the read-only pictures of a line that are made for display. Slot views turn each lone
 * singer or block into one entry with names, song and marks, while queue entries list the group
 * songs together with the reasons why each must still wait. Which song a lone seat shows depends
 * on where the seat stands, because the line and the pause queue follow different rules.
 */
#include "rotation/views.hpp"

#include <gtest/gtest.h>

#include "rotation/line_fixture.hpp"

namespace orv::rotation {
namespace {

using testing::parse_line;
using testing::rid;
using testing::sid;
using testing::song;
using W = GroupWait::Kind;

std::optional<std::string> shown(const SlotView& v) {
  // Meant for lone seats only: std::get throws if the view holds a block.
  const auto& seat = std::get<SeatView>(v);
  return seat.song ? std::optional(seat.song->label) : std::nullopt;
}

TEST(Views, EmptyLine) {
  const Line line;
  EXPECT_TRUE(line_slot_views(line).empty());
  EXPECT_TRUE(queue_entries(line).empty());
}

TEST(Views, LoneSeatsShowTheSongTheyWouldSingAlone) {
  const Line line =
      parse_line("Ada![g a] Ben[g] Cy* <b: Dot Eve*> | Fay[g f] <p: Gus Hal> ; g(Ada Ben Fay)");
  const auto views = line_slot_views(line);
  ASSERT_EQ(views.size(), 4u);
  EXPECT_EQ(shown(views[0]), "a");  // the claim is shown by the group's own entry
  EXPECT_EQ(shown(views[1]), "g");  // nothing but claims: the front one
  EXPECT_EQ(shown(views[2]), std::nullopt);
  EXPECT_EQ(std::get<SeatView>(views[0]), (SeatView{"Ada", sid("Ada"), song("a"), false, true}));
  EXPECT_TRUE(std::get<SeatView>(views[2]).paused);
  // One paused member, here Eve, is enough to set the last field for the whole block.
  EXPECT_EQ(
      std::get<BlockView>(views[3]),
      (BlockView{
          {sid("Dot"), sid("Eve")}, {"Dot", "Eve"}, song("b"), std::nullopt, rid("b"), true}));

  const auto paused = slot_views(line.pause_queue);
  ASSERT_EQ(paused.size(), 2u);
  // Fay has g ahead of f just as Ada has g ahead of a, yet here the claim is shown and not the
  // solo song.
  EXPECT_EQ(shown(paused[0]), "g");  // the pause queue shows the front song
  EXPECT_FALSE(std::get<BlockView>(paused[1]).any_paused);
}

TEST(Views, QueueEntriesListEveryGroupSongWithItsReasons) {
  const Line line = parse_line(
      "Ada[g] Ben[g] <b: Cy Dot*> | <p/Band: Eve Fay> | <i: Gus Hal> ; g(Ada Ben) h(Ada Zed)");
  const auto entries = queue_entries(line);
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(
      entries[0],
      (QueueEntry{
          rid("g"), song("g"), {sid("Ada"), sid("Ben")}, {"Ada", "Ben"}, {}, std::nullopt, false}));
  // Zed is listed for h but is nowhere in the line, so the place in the list is kept with an empty
  // name. The names therefore still match the singer ids by position.
  EXPECT_EQ(entries[1].names, (std::vector<std::string>{"Ada", ""}));
  // Ada has one song, g, to get through before h, hence the 1. A group can wait for several
  // reasons at once, and they are listed in member order.
  EXPECT_EQ(entries[1].waits, (std::vector<GroupWait>{{W::SongsFirst, sid("Ada"), "Ada", 1},
                                                      {W::LeftLine, sid("Zed"), ""}}));
  EXPECT_EQ(entries[2].waits, (std::vector<GroupWait>{{W::Paused, sid("Dot"), "Dot"}}));
  EXPECT_FALSE(entries[2].ready);
  EXPECT_EQ(entries[3].id, rid("p"));  // blocks of the pause queue last; idle ones not at all
  EXPECT_TRUE(entries[3].ready);
  EXPECT_EQ(entries[3].band_name, std::optional<std::string>("Band"));
}

}  // namespace
}  // namespace orv::rotation
