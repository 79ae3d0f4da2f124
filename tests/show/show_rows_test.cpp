// Rows of singers' queues, the words for group waits, tip links and the song walks.
#include "show/show_rows.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "show/tip_links.hpp"
#include "show_fixture.hpp"

namespace orv::show {
namespace {

using rotation::GroupWait;
using testing::entry;
using testing::song;
using testing::U;
using K = GroupWait::Kind;

// Checks the wording that needs nothing but the wait itself. The counts 0, 1 and 3 show that just
// 1 takes the singular, and a singer who left is worded without a name.
TEST(GroupWaitTexts, PlainTexts) {
  const std::vector<std::pair<GroupWait, std::string>> cases = {
      {{K::SongsFirst, U(1), "Ada", 0}, "Ada — 0 songs first"},
      {{K::SongsFirst, U(1), "Ada", 1}, "Ada — 1 song first"},
      {{K::SongsFirst, U(1), "Ada", 3}, "Ada — 3 songs first"},
      {{K::SoloTurnThisRound, U(1), "Ada", 0}, "Ada — solo turn this round"},
      {{K::Paused, U(1), "Ada", 0}, "Ada — paused"},
      {{K::SingingNow, U(1), "Ada", 0}, "Ada — singing now"},
      {{K::InAnotherGroup, U(1), "Ada", 0}, "Ada — in another group"},
      {{K::LeftLine, U(1), "", 0}, "a singer who left the line"},
  };
  std::vector<GroupWait> waits;
  std::vector<std::string> texts;
  for (const auto& [wait, text] : cases) {
    EXPECT_EQ(describe_group_wait(wait), text);
    waits.push_back(wait);
    texts.push_back(text);
  }
  // The list version must give the same texts as the single one, in the order of the waits.
  EXPECT_EQ(describe_group_waits(waits), texts);
}

TEST(GroupWaitTexts, WordedWithPresentNamesAndTitlesAhead) {
  const Uuid group = U(50), other = U(51);
  rotation::Line line;
  // Ada has two songs ahead of her claim on group 50. A claim is a pocket song whose request id
  // equals the group's id, so the titles listed for her stop before it.
  line.slots.emplace_back(entry(
      1, "Ada", {song(10, 20, "A - One"), song(11, 21, "B - Two - x"), song(50, 70, "G - Group")}));
  // Ben's pocket holds nothing but the group's own song. With no title to show, both of his waits
  // fall back to the plain text.
  auto ben = entry(2, "Ben", {song(50, 70, "G - Group")});
  ben.paused = true;
  line.pause_queue.emplace_back(ben);
  // Cy's first pocket song is a claim on the other group. It is passed over, and the solo turn is
  // worded with "Three", the first song that is Cy's own.
  line.slots.emplace_back(entry(3, "Cy", {song(51, 71, "H - Other"), song(12, 22, "C - Three")}));
  line.slots.emplace_back(entry(4, "Dot"));
  line.pending_groups = {{group, song(50, 70, "G - Group"), {U(1), U(2)}, {}},
                         {other, song(51, 71, "H - Other"), {U(3), U(4)}, {}}};
  line.in_progress = rotation::Turn{rotation::TurnKind::solo(), song(13, 23, "D - Four"), {U(4)}};

  rotation::QueueEntry q;
  q.id = group;
  // The name stored in the wait is out of date on purpose. The text must use the name found in the
  // line by singer id, giving "Ada" and not the stored one.
  q.waits = {{K::SongsFirst, U(1), "Ada (renamed since)", 2},
             {K::Paused, U(2), "Ben", 0},
             {K::Paused, U(1), "Ada", 0},
             {K::SoloTurnThisRound, U(3), "Cy", 0},
             {K::SingingNow, U(4), "Dot", 0},
             {K::InAnotherGroup, U(1), "Ada", 0},
             {K::LeftLine, U(9), "", 0},
             {K::SongsFirst, U(9), "Gone", 1},
             {K::SongsFirst, U(2), "Ben", 0}};
  const SongFiles none;
  // With no song files known, titles come from the labels, split at the first " - ". So "B - Two -
  // x" becomes "Two - x".
  const TitleSource title = [&](const rotation::LineSong& s) { return queued_song_title(none, s); };
  EXPECT_EQ(
      group_wait_texts(line, q, title),
      (std::vector<std::string>{"Ada — One, Two - x", "Ben — paused", "Ada — paused; One, Two - x",
                                "Cy — Three (solo turn this round)", "Dot — Four (singing now)",
                                "Ada — in another group", "a singer who left the line",
                                "Gone — 1 song first", "Ben — 0 songs first"}));

  // Without a turn in progress there is no song to name, so the same wait loses its title and
  // reads "singing now".
  line.in_progress.reset();
  q.waits = {{K::SingingNow, U(4), "Dot", 0}};
  EXPECT_EQ(group_wait_texts(line, q, title), (std::vector<std::string>{"Dot — singing now"}));
}

// The part of a row that the order and status checks need. Comparing whole lists of these shows a
// missing, doubled or misplaced row at once, and the stream operator makes the difference readable
// in a failure.
struct Row {
  std::string singer, status;
  bool is_group;
  // Empty for a solo song and printed as "-", which keeps "not a group" apart from a group that is
  // still waiting.
  std::optional<bool> ready;
  std::string title;
  friend bool operator==(const Row&, const Row&) = default;
  friend std::ostream& operator<<(std::ostream& o, const Row& r) {
    return o << r.singer << "/" << r.status << "/" << r.is_group << "/"
             << (r.ready ? (*r.ready ? "ready" : "waiting") : "-") << "/" << r.title;
  }
};

std::vector<Row> rows_of(const LineShow& show) {
  std::vector<Row> rows;
  // Passing no song file makes the labels come from the song's own text, so "Duo - Duet" gives the
  // title "Duet".
  for (const auto& r : build_line_show_rows(
           show, [](const rotation::LineSong& s) { return lookup_song_labels(std::nullopt, s); }))
    rows.push_back({r.singer_name, r.status, r.is_group, r.group_ready, r.song_title});
  return rows;
}

TEST(LineShowRows, GroupTurnPlaysAndItsBlockIsNotQueuedTwice) {
  LineShow show;
  rotation::Line& line = show.line;
  // The block being sung still stands in the slots during its turn. Its two singers must appear
  // once as Playing and not again as Queued, while Ben's own song in the same block still counts
  // as queued.
  rotation::Block sung{U(40),
                       song(40, 60, "Duo - Duet"),
                       {entry(1, "Ada"), entry(2, "Ben", {song(11, 21, "X - Solo")})},
                       {}};
  line.slots.emplace_back(sung);
  rotation::Block next{U(41), song(41, 61, "Trio - Next"), {entry(5, "Fay"), entry(6, "Gus")}, {}};
  line.slots.emplace_back(next);
  line.slots.emplace_back(entry(3, "Cy", {song(12, 22, "Y - Lone")}));
  line.pause_queue.emplace_back(entry(4, "Dot", {song(13, 23, "Z - Later")}));
  // Eve is idle, so her song gets no row. Dot in the pause queue does get one, after those from
  // the slots.
  line.idle_singers.emplace_back(entry(7, "Eve", {song(14, 24, "W - Idle")}));
  line.in_progress = rotation::Turn{rotation::TurnKind::group(U(40)), sung.song, {U(1), U(2)}};

  EXPECT_EQ(rows_of(show), (std::vector<Row>{{"Ada", "Playing", true, true, "Duet"},
                                             {"Ben", "Playing", true, true, "Duet"},
                                             {"Ben", "Queued", false, {}, "Solo"},
                                             {"Fay", "Queued", true, true, "Next"},
                                             {"Gus", "Queued", true, true, "Next"},
                                             {"Cy", "Queued", false, {}, "Lone"},
                                             {"Dot", "Queued", false, {}, "Later"}}));

  const auto rows = build_line_show_rows(
      show, [](const rotation::LineSong& s) { return lookup_song_labels(std::nullopt, s); });
  // These fields are not part of Row. The request id of a group row is the id of the block, and a
  // group that is already singing waits on nobody.
  EXPECT_EQ(rows[0].request_id, U(40).str());
  EXPECT_EQ(rows[0].song_artist, "Duo");
  EXPECT_TRUE(rows[0].group_waiting_on.empty());
}

TEST(LineShowRows, SoloTurnAndWaitingGroupClaims) {
  LineShow show;
  rotation::Line& line = show.line;
  line.slots.emplace_back(entry(1, "Ada", {song(11, 21, "A - First"), song(50, 70, "G - Group")}));
  line.slots.emplace_back(entry(2, "Ben", {song(50, 70, "G - Group")}));
  line.pending_groups = {{U(50), song(50, 70, "G - Group"), {U(1), U(2)}, {}}};
  // Ben sings alone while his pocket holds a group claim. That gives four rows: his current song,
  // Ada's own song, then one claim row for each of the two.
  line.in_progress = rotation::Turn{rotation::TurnKind::solo(), song(10, 20, "Now"), {U(2)}};

  const auto rows = build_line_show_rows(
      show, [](const rotation::LineSong& s) { return lookup_song_labels(std::nullopt, s); });
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].status, "Playing");
  EXPECT_FALSE(rows[0].is_group);
  // Tests that the optional is empty, not that it holds false. A waiting group, checked below, has
  // a value and that value is false.
  EXPECT_FALSE(rows[0].group_ready);
  EXPECT_EQ(rows[0].song_title, "Now");
  // The label "Now" has no " - " to split at, so all of it is the title and the artist stays
  // empty.
  EXPECT_EQ(rows[0].song_artist, "");
  // Ada's claim waits; its texts are those of the group's reasons.
  EXPECT_EQ(rows[2].request_id, U(50).str());
  EXPECT_TRUE(rows[2].is_group);
  ASSERT_TRUE(rows[2].group_ready);
  EXPECT_FALSE(*rows[2].group_ready);
  EXPECT_FALSE(rows[2].group_waiting_on.empty());
  EXPECT_EQ(rows[2].group_waiting_on, rows[3].group_waiting_on);
}

TEST(SingerQueueRows, TitlesAndGroupStatus) {
  // Song files are looked up by the song's id, the second argument of song(), while the group
  // table goes by the request id, the first one. Song 20 is known here and song 21 is not.
  SongFiles files{{U(20).str(), {"/a.zip", "Real Title", "Real Artist"}}};
  GroupStatusTable groups{{U(50), {false, {"Ben — paused"}}}};

  // A known song file wins over the label, so nothing of "Label - X" appears in the row.
  EXPECT_EQ(singer_queue_row(files, groups, song(10, 20, "Label - X"), "Playing", false),
            (SingerQueueRow{
                U(10).str(), U(20).str(), "Real Title", "Real Artist", "Playing", false, {}, {}}));
  EXPECT_EQ(singer_queue_row(files, groups, song(11, 21, "Art - Song"), "Queued", false),
            (SingerQueueRow{U(11).str(), U(21).str(), "Art - Song", "", "Queued", false, {}, {}}))
      << "the label is not split here";
  EXPECT_EQ(singer_queue_row(files, groups, song(50, 21, "G"), "Queued", true).group_waiting_on,
            (std::vector<std::string>{"Ben — paused"}));
  // Group 51 is not in the status table. A group without an entry counts as ready, so the table
  // needs to hold just those that wait.
  EXPECT_EQ(singer_queue_row(files, groups, song(51, 21, "G"), "Queued", true).group_ready, true);

  EXPECT_EQ(queued_song_title(files, song(1, 20, "x")), "Real Title");
  // The split is made at the first " - ", so later dashes stay in the title: "A - B - C" gives the
  // artist "A" and the title "B - C".
  EXPECT_EQ(queued_song_title(files, song(1, 21, "A - B - C")), "B - C");
  EXPECT_EQ(queued_song_title(files, song(1, 21, "Just a title")), "Just a title");
  const SongLabels labels = lookup_song_labels(std::nullopt, song(1, 21, "A - B - C"));
  EXPECT_EQ(labels.artist, "A");
  EXPECT_EQ(labels.title, "B - C");

  SongLengths lengths{{U(20).str(), 187.5}};
  EXPECT_EQ(song_length_secs(lengths, song(1, 20, "x")), 187.5);
  // A song of unknown length counts as 240 seconds.
  EXPECT_EQ(song_length_secs(lengths, song(1, 21, "x")), 240.0);
}

// Fixes the order of the walk: a block gives its shared song before the pockets of its members, in
// member order. A single singer with an empty pocket gives an empty list.
TEST(SlotSongs, TheBlockSongFirstThenEachEntrysPocket) {
  rotation::Line line;
  line.slots.emplace_back(rotation::Block{
      U(40),
      song(40, 60, "block"),
      {entry(1, "Ada", {song(1, 1, "a1")}), entry(2, "Ben", {song(2, 2, "b1"), song(3, 3, "b2")})},
      {}});
  line.slots.emplace_back(entry(3, "Cy"));
  line.slots.emplace_back(entry(4, "Dot", {song(4, 4, "d1")}));

  auto labels = [](const rotation::Slot& slot) {
    std::vector<std::string> out;
    // The walk yields pointers to songs. The labels are copied out so that the result can be
    // compared by value.
    for (const auto* s : collect_slot_songs(slot)) out.push_back(s->label);
    return out;
  };
  EXPECT_EQ(labels(line.slots[0]), (std::vector<std::string>{"block", "a1", "b1", "b2"}));
  EXPECT_EQ(labels(line.slots[1]), std::vector<std::string>{});
  EXPECT_EQ(labels(line.slots[2]), std::vector<std::string>{"d1"});
}

TEST(TipLinks, HandlesBecomeLinks) {
  struct Case {
    // The values are, in order, the three service handles, a free link and the label for that
    // link.
    TipConfig tips;
    std::vector<link::TipMethodView> links;
  };
  const std::vector<Case> cases = {
      {{}, {}},
      {{"@@kj.max", " @pal ", "$$cash_1", " https://tips.example/kj ", " Tip jar "},
       {{"Venmo", "https://venmo.com/u/kj.max"},
        {"PayPal", "https://paypal.me/pal"},
        {"Cash App", "https://cash.app/$cash_1"},
        {"Tip jar", "https://tips.example/kj"}}},
      {{"@ ", "", "$", "http://x.example", ""}, {{"Tip link", "http://x.example"}}},
      {{"", "", "", "HTTPS://x.example", "Caps"}, {}},
      {{"", "", "", "javascript:alert(1)", "x"}, {}},
      // A handle stays one path segment of its service's address.
      {{"a/../../evil?x=1#f", "b c", "ü", "", ""},
       {{"Venmo", "https://venmo.com/u/a%2F..%2F..%2Fevil%3Fx%3D1%23f"},
        {"PayPal", "https://paypal.me/b%20c"},
        {"Cash App", "https://cash.app/$%C3%BC"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(tip_methods(c.tips), c.links) << c.tips.venmo;
}

}  // namespace
}  // namespace orv::show
