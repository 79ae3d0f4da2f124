// The line view and the read-only line queries.
#include <gtest/gtest.h>

#include "app/command_fixture.hpp"
#include "app/commands/singers.hpp"
#include "rotation/groups.hpp"
#include "rotation/pauses.hpp"
#include "rotation/performed_log.hpp"
#include "rotation/placement.hpp"

namespace orv::testing {
namespace {

using nlohmann::ordered_json;

// Checks the JSON that the line queries build from the show: the line view with its slots, pause
// queue and current turn, the next turn, the singer list and the taken songs. The tests set up
// singers and songs with the fixture, change the line under its lock where no command is wanted,
// and then query it. Rows are compared field by field or as dumped text, so key order counts as
// well as values. A final test, outside the fixture, compares the command table with two lists of
// names.
class LineViewCommands : public CommandFixture {
 protected:
  LineViewCommands() { app::register_singer_commands(registry(), clock_); }

  // The row of the singer's slot, in the line or the pause queue.
  static ordered_json row_of(const ordered_json& view, std::string_view name) {
    // Both lists are searched, so a test need not know whether the singer is in the line or paused
    // out of it. The row is returned as a copy, which matters because callers pass a temporary
    // view.
    for (const char* list : {"slots", "pause_queue"})
      for (const auto& row : view[list])
        for (const auto& n : row["names"])
          if (n == name) return row;
    ADD_FAILURE() << "no row of " << name << " in " << view.dump();
    // The failure above does not stop the test. An empty object lets the caller's field lookups
    // give null, so its comparisons fail instead of crashing.
    return ordered_json::object();
  }

  // ordered_json keeps insertion order, so comparing this list checks the order of the fields as
  // well as their names.
  std::vector<std::string> keys(const ordered_json& object) {
    std::vector<std::string> out;
    for (const auto& [k, v] : object.items()) out.push_back(k);
    return out;
  }
};

TEST_F(LineViewCommands, AnEmptyShow) {
  // Comparing the whole text fixes the field order and the defaults: empty lists, a null turn and
  // zero applause.
  EXPECT_EQ(ok("get_line_view").dump(),
            R"({"auto_remove_empty":false,"slots":[],"pause_queue":[],"in_progress":null,)"
            R"("show_applause":false,"current_applause":0,"hidden_avatar_accounts":[]})");
  EXPECT_EQ(ok("get_next_up"), nullptr);
  EXPECT_EQ(ok("get_singers"), ordered_json::array());
  EXPECT_EQ(ok("get_taken_songs"), ordered_json::array());
}

TEST_F(LineViewCommands, SoloRowsWithTheirSongAndTheTurnInProgress) {
  const Uuid ann = add_singer("Ann");
  const Uuid ben = add_singer("Ben");
  const Uuid cat = add_singer("Cat");
  const auto waterloo = queue_song(ann, "ABBA", "Waterloo");
  queue_song(ann, "Queen", "Bohemian Rhapsody");
  // The last argument leaves the song without a registered file, which is why this row later has a
  // label but no title or artist.
  const auto unregistered = queue_song(ben, "Blur", "Song 2", false);
  start_turn();
  {
    // The lock ends with this block, before get_line_view is called and has to read the same show.
    auto s = show().lock();
    s->account_ids[ben] = "acct-ben";
    s->current_applause = 7;
    // Two performances are logged: 12 claps for Ben alone and 5 for Ben with Cat. They feed the
    // night_applause checks below.
    rotation::record_performed_song(s->performed_log, unregistered.song_id, {ben}, 12, clock_);
    rotation::record_performed_song(s->performed_log, unregistered.song_id, {ben, cat}, 5, clock_);
  }

  const ordered_json view = ok("get_line_view");
  ASSERT_EQ(view["slots"].size(), 3u);
  const ordered_json& current = view["slots"][0];
  EXPECT_EQ(
      keys(current),
      (std::vector<std::string>{
          "kind", "request_id", "group_id", "singer_ids", "names", "song_title", "song_artist",
          "song_label", "paused", "flagged_no_show", "is_current", "band_name", "waiting_on",
          "night_applause", "account_ids", "wait_secs", "is_new", "sang_this_lap", "group_ready"}));
  EXPECT_EQ(current["kind"], "solo");
  // The row shows the song on the mic, not Ann's second song, which is still queued.
  EXPECT_EQ(current["request_id"], waterloo.request_id.str());
  EXPECT_EQ(current["group_id"], nullptr);
  EXPECT_EQ(current["singer_ids"], ordered_json::array({ann.str()}));
  EXPECT_EQ(current["song_title"], "Waterloo");
  EXPECT_EQ(current["song_artist"], "ABBA");
  EXPECT_EQ(current["song_label"], "ABBA - Waterloo");
  EXPECT_EQ(current["is_current"], true);
  // The current row waits 0 seconds, which differs from the null of a row in the pause queue.
  EXPECT_EQ(current["wait_secs"], 0);
  EXPECT_EQ(current["is_new"], false);
  EXPECT_EQ(current["waiting_on"], ordered_json::array());
  EXPECT_EQ(current["group_ready"], nullptr) << "a solo row is no group";

  const ordered_json& second = view["slots"][1];
  EXPECT_EQ(second["names"], ordered_json::array({"Ben"}));
  EXPECT_EQ(second["song_title"], nullptr) << "no file is registered for Ben's song";
  EXPECT_EQ(second["song_artist"], nullptr);
  EXPECT_EQ(second["song_label"], "Blur - Song 2");
  // Ben's total is 12 + 5 = 17. Applause for a shared song counts in full for both singers, so Cat
  // gets 5 below rather than half of it.
  EXPECT_EQ(second["night_applause"], ordered_json::array({17}));
  EXPECT_EQ(second["account_ids"], ordered_json::array({"acct-ben"}));
  EXPECT_EQ(second["is_current"], false);
  // The log entries written above do not stop Ben from counting as new, while Ann, whose turn has
  // started, no longer does.
  EXPECT_EQ(second["is_new"], true);
  // The type alone is checked, as the estimate itself is not what this test is about.
  EXPECT_TRUE(second["wait_secs"].is_number_unsigned());

  const ordered_json& empty = view["slots"][2];
  // Cat has no song at all, so even the label is null, unlike Ben's row, where just the file is
  // missing.
  for (const char* k : {"request_id", "song_title", "song_artist", "song_label"})
    EXPECT_EQ(empty[k], nullptr) << k;
  EXPECT_EQ(empty["night_applause"], ordered_json::array({5}));
  // A singer without an account gets a null in the list instead of being left out, so the list
  // still has one place per singer.
  EXPECT_EQ(empty["account_ids"], ordered_json::array({nullptr}));

  EXPECT_EQ(view["in_progress"].dump(),
            R"({"singer_names":["Ann"],"song_title":"Waterloo","song_artist":"ABBA",)"
            R"("is_group":false,"has_file":true})");
  EXPECT_EQ(view["current_applause"], 7);

  // While a turn is in progress, get_next_up answers with that turn and not with Ben, who follows
  // it.
  EXPECT_EQ(ok("get_next_up").dump(), ordered_json({{"request_id", waterloo.request_id.str()},
                                                    {"singer_ids", {ann.str()}},
                                                    {"stage_names", {"Ann"}},
                                                    {"is_group", false}})
                                          .dump());
}

TEST_F(LineViewCommands, ATurnWithoutAFileShowsItsLabel) {
  const Uuid ann = add_singer("Ann");
  queue_song(ann, "ABBA", "Waterloo", false);
  start_turn();
  // With no file to give separate tags, the title carries the whole label and the artist is an
  // empty string, not null as in the rows.
  EXPECT_EQ(ok("get_line_view")["in_progress"].dump(),
            R"({"singer_names":["Ann"],"song_title":"ABBA - Waterloo","song_artist":"",)"
            R"("is_group":false,"has_file":false})");
}

TEST_F(LineViewCommands, ASingerWaitingOnAPendingGroupShowsItsSongAndWhatItWaitsFor) {
  const Uuid ann = add_singer("Ann");
  const Uuid ben = add_singer("Ben");
  const Uuid cat = add_singer("Cat");
  // Ben's solo song is queued before the duet is added, and this is what keeps the duet pending.
  queue_song(ben, "Blur", "Song 2");
  const rotation::LineSong duet{Uuid::v4(), Uuid::v4(), "Elton John - Don't Go Breaking"};
  {
    auto s = show().lock();
    ASSERT_TRUE(rotation::add_group_song(s->line, {ann, ben}, duet, std::nullopt));
    ASSERT_TRUE(rotation::add_group_song(
        s->line, {cat, ann}, rotation::LineSong{Uuid::v4(), Uuid::v4(), "X - Y"}, std::nullopt));
  }
  ordered_json view = ok("get_line_view");
  ordered_json ann_row = row_of(view, "Ann");
  // Ann has no solo song, so her row borrows a pending group's. She belongs to two of them, and
  // the row shows the duet, which was added first.
  EXPECT_EQ(ann_row["request_id"], duet.request_id.str());
  EXPECT_EQ(ann_row["song_label"], duet.label);
  EXPECT_EQ(ann_row["song_title"], nullptr);
  // Ben has a solo song before the duet: that is the one reason left once Ann's own are gone.
  EXPECT_EQ(ann_row["waiting_on"], ordered_json::array({"Ben \u2014 1 song first"}));
  // Cat's song waits behind Ann's duet.
  EXPECT_EQ(row_of(view, "Cat")["waiting_on"], ordered_json::array({"Ann \u2014 1 song first"}));

  {
    auto s = show().lock();
    // Ben still has his solo song, but once he is paused that reason replaces "1 song first"; the
    // two are not listed together.
    rotation::find_singer_entry(s->line, ben)->paused = true;
  }
  EXPECT_EQ(row_of(ok("get_line_view"), "Ann")["waiting_on"],
            ordered_json::array({"Ben \u2014 paused"}));
}

TEST_F(LineViewCommands, WhenOnlyTheRowsOwnSingerHoldsTheGroupUpTheOthersAreNamed) {
  const Uuid ann = add_singer("Ann");
  const Uuid ben = add_singer("Ben");
  queue_song(ann, "ABBA", "Waterloo");
  {
    // Ann's solo song keeps the duet pending; then she pauses and the solo song goes.
    auto s = show().lock();
    ASSERT_TRUE(rotation::add_group_song(
        s->line, {ann, ben}, rotation::LineSong{Uuid::v4(), Uuid::v4(), "A - Duet"}, std::nullopt));
    auto* e = rotation::find_singer_entry(s->line, ann);
    // The pause has to come before normalise_line runs. With neither a solo song nor a pause in
    // the way, the duet could be seated as a block, as in the next test.
    e->paused = true;
    // Waterloo was queued first, so it is at the front of the pocket.
    e->pocket.erase(e->pocket.begin());
    rotation::normalise_line(s->line);
    // Stops here if the duet was seated, since the waiting_on check below makes sense just for a
    // pending group.
    ASSERT_EQ(s->line.pending_groups.size(), 1u);
  }
  // Ann's own pause is not listed on her own row. Ben has nothing holding him up, so his bare name
  // appears without a reason after it.
  EXPECT_EQ(row_of(ok("get_line_view"), "Ann")["waiting_on"], ordered_json::array({"Ben"}));
}

TEST_F(LineViewCommands, AGroupBlockRowIsReadyUntilOneOfItsSeatsPauses) {
  const Uuid ann = add_singer("Ann");
  const Uuid ben = add_singer("Ben");
  const rotation::LineSong duet{Uuid::v4(), Uuid::v4(), "Elton John - Don't Go Breaking"};
  {
    auto s = show().lock();
    // Both singers are free and have no other songs, so after normalise_line the duet stands in
    // the line as one block.
    ASSERT_TRUE(rotation::add_group_song(s->line, {ann, ben}, duet, std::string("The Duo")));
    rotation::normalise_line(s->line);
  }
  ordered_json row = row_of(ok("get_line_view"), "Ann");
  ASSERT_EQ(row["kind"], "group") << row.dump();
  // The block is a single row for both members, so looking up either name finds the same one.
  EXPECT_EQ(row["names"], ordered_json::array({"Ann", "Ben"}));
  EXPECT_EQ(row["request_id"], duet.request_id.str());
  EXPECT_EQ(row["band_name"], "The Duo");
  EXPECT_EQ(row["group_ready"], true);

  {
    auto s = show().lock();
    rotation::find_singer_entry(s->line, ben)->paused = true;
  }
  row = row_of(ok("get_line_view"), "Ann");
  // Ben alone was paused, but the row found through Ann is paused too: one paused seat marks the
  // whole block and makes it not ready.
  EXPECT_EQ(row["paused"], true);
  EXPECT_EQ(row["group_ready"], false);
}

TEST_F(LineViewCommands, PauseQueueRowsHaveNoWaitAndAreNeverCurrent) {
  const Uuid ann = add_singer("Ann");
  add_singer("Ben");
  queue_song(ann, "ABBA", "Waterloo");
  {
    auto s = show().lock();
    // Setting the flag leaves Ann where she is; the shift on the next line moves her from the head
    // of the line into the pause queue.
    rotation::find_singer_entry(s->line, ann)->paused = true;
    rotation::shift_paused_from_head(s->line);
  }
  const ordered_json view = ok("get_line_view");
  ASSERT_EQ(view["pause_queue"].size(), 1u);
  // The wait is null rather than 0, because 0 is what the row on the mic shows.
  EXPECT_EQ(view["pause_queue"][0]["wait_secs"], nullptr);
  EXPECT_EQ(view["pause_queue"][0]["is_current"], false);
  EXPECT_EQ(view["pause_queue"][0]["paused"], true);
  // Leaving the line does not cost Ann her song, so her row still shows it.
  EXPECT_EQ(view["pause_queue"][0]["song_title"], "Waterloo");
}

TEST_F(LineViewCommands, GetSingersListsTheLineThenThePauseQueueThenTheIdle) {
  const Uuid ann = add_singer("Ann");
  const Uuid ben = add_singer("Ben");
  const Uuid cat = add_singer("Cat");
  queue_song(ann, "ABBA", "Waterloo");
  queue_song(cat, "Queen", "Bohemian Rhapsody");
  {
    auto s = show().lock();
    // Ann ends up in the pause queue, Cat stays in the line, and Ben leaves it because he has no
    // song.
    rotation::find_singer_entry(s->line, ann)->paused = true;
    rotation::shift_paused_from_head(s->line);
    s->line.auto_remove_empty = true;
    rotation::auto_remove_empty_singers(s->line);  // Ben has nothing queued
  }
  // Cat comes first from the line, then Ann from the pause queue. Ben is in neither but is still a
  // known singer, so he is listed last and not as paused.
  EXPECT_EQ(ok("get_singers").dump(),
            ordered_json::array({{{"id", cat.str()}, {"name", "Cat"}, {"is_paused", false}},
                                 {{"id", ann.str()}, {"name", "Ann"}, {"is_paused", true}},
                                 {{"id", ben.str()}, {"name", "Ben"}, {"is_paused", false}}})
                .dump());
}

TEST_F(LineViewCommands, TakenSongsCountEachArtistAndTitleOnce) {
  const Uuid ann = add_singer("Ann");
  const Uuid ben = add_singer("Ben");
  const auto waterloo = queue_song(ann, "ABBA", "Waterloo");
  queue_song(ben, " abba ", "WATERLOO ");    // same song, other spelling of the file's tags
  queue_song(ben, "Blur", "Song 2", false);  // no file: not counted
  {
    auto s = show().lock();
    // Waterloo is now counted from the log as well as from two pockets.
    rotation::record_performed_song(s->performed_log, waterloo.song_id, {ann}, 0, clock_);
  }
  // Artist and title are trimmed and put in lower case before they are joined, so the two queued
  // spellings and the performed song become a single line.
  EXPECT_EQ(ok("get_taken_songs"), ordered_json::array({"abba - waterloo"}));
}

// Uses a registry of its own, so that the count at the end covers the singer commands and nothing
// registered elsewhere.
TEST(SingerCommandTable, EveryCommandIsRegisteredWithItsKind) {
  app::CommandRegistry registry;
  app::register_singer_commands(registry);
  const char* dispatcher[] = {"pause_singer", "notify_forced_rename",
                              "get_persisted_pending_requests"};
  const char* immediate[] = {"add_singer",
                             "approve_claim",
                             "broadcast_song_completed",
                             "clear_no_show_flag",
                             "delete_request",
                             "delete_singer",
                             "deny_claim",
                             "dismiss_departure_alert",
                             "get_alternation",
                             "get_guest_tax",
                             "get_join_policy",
                             "get_line_view",
                             "get_next_up",
                             "get_show_analytics",
                             "get_show_config",
                             "get_singers",
                             "get_taken_songs",
                             "merge_singers",
                             "release_incoming_request",
                             "rename_singer",
                             "reset_applause",
                             "resolve_pending_request_names",
                             "set_alternation",
                             "set_always_hidden_avatars",
                             "set_auto_remove_empty",
                             "set_avatar_hidden",
                             "set_current_song_extras",
                             "set_guest_tax",
                             "set_join_policy",
                             "set_reserved_names",
                             "set_show_applause",
                             "set_show_config",
                             "sync_pending_requests",
                             "move_singer",
                             "unpause_singer"};
  for (const char* name : dispatcher) {
    // The assert stops the test on a missing command, because the next line would otherwise
    // dereference a null pointer.
    ASSERT_NE(registry.find(name), nullptr) << name;
    EXPECT_EQ(registry.find(name)->kind, app::CommandKind::Dispatcher) << name;
  }
  for (const char* name : immediate) {
    ASSERT_NE(registry.find(name), nullptr) << name;
    EXPECT_EQ(registry.find(name)->kind, app::CommandKind::Immediate) << name;
  }
  // The loops find a missing name or a wrong kind; the size finds the opposite case. With 3 + 35 =
  // 38 names here, a newly registered command fails this check until it is added to one of the
  // lists.
  EXPECT_EQ(registry.size(), std::size(dispatcher) + std::size(immediate));
}

}  // namespace
}  // namespace orv::testing
