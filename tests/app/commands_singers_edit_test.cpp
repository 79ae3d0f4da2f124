// Adding, renaming, deleting and moving singers, and the two markers the show keeps of them.
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "app/command_fixture.hpp"
#include "app/commands/singers.hpp"
#include "app/history_health.hpp"
#include "core/text.hpp"
#include "rotation/groups.hpp"
#include "rotation/pauses.hpp"
#include "rotation/placement.hpp"

namespace orv::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using Tags = std::vector<std::pair<std::string, std::string>>;

// Checks the commands that add, rename, delete and move singers, together with those that clear a
// no-show flag or a departure alert. A test usually sets up the line through the fixture, runs a
// command, then reads back the line, the messages sent and, for added singers, the visit count in
// the catalog database. The fixture's own add_singer bypasses the command, so it leaves neither a
// message nor a visit behind. Refusals are checked twice over: by their text and by nothing having
// changed or been sent.
class SingerEditCommands : public CommandFixture {
 protected:
  SingerEditCommands() { app::register_singer_commands(registry(), clock_); }

  // Values are taken as JSON, so one call can mix strings, whole numbers and fractions, which the
  // tests of wrongly typed arguments need.
  static std::string args(std::initializer_list<std::pair<const char*, ordered_json>> members) {
    ordered_json j = ordered_json::object();
    for (const auto& [k, v] : members) j[k] = v;
    return j.dump();
  }
  // The singer log's row for a name: times seen, or none.
  std::optional<int> times_seen(const std::string& name) {
    // Opens a read-only connection of its own, so it sees what was committed and can't create the
    // file by looking. A missing file throws here.
    SQLite::Database db(db_path().string(), SQLite::OPEN_READONLY);
    // The query asks for plain equality. A lookup of "ann" still has to find the row written for
    // "Ann", so ignoring case is up to the column.
    SQLite::Statement q(db, "SELECT times_seen FROM singer_log WHERE name = ?");
    q.bind(1, name);
    if (!q.executeStep()) return std::nullopt;
    return q.getColumn(0).getInt();
  }
  // Lists the slots in order, with every member of a slot; singers in the pause queue or on the
  // idle list don't appear. It takes the show's lock, so the caller must not hold it.
  std::vector<std::string> line_names() {
    std::vector<std::string> out;
    auto s = show().lock();
    for (const auto& slot : s->line.slots)
      for (const auto& e : slot.entries()) out.push_back(e.name);
    return out;
  }
};

TEST_F(SingerEditCommands, AddSingerAddsTrimmedCountsTheVisitAndPushes) {
  connect_links();
  const auto id = ok("add_singer", args({{"name", "  Ann  "}}));
  ASSERT_TRUE(id.is_string());
  const auto parsed = Uuid::parse(id.get<std::string>());
  ASSERT_TRUE(parsed);
  // Version 4 is the random kind of id.
  EXPECT_EQ(parsed->version(), 4);
  EXPECT_EQ(entry(*parsed).name, "Ann");
  EXPECT_EQ(sent_tags(), (Tags{{"lan", "rotation_update"}, {"cloud", "rotation_update"}}));
  EXPECT_EQ(last_snapshot().line.at(0).names, std::vector<std::string>{"Ann"});
  EXPECT_EQ(times_seen("Ann"), 1);

  // A name seen before (in any ASCII case) counts once more.
  show().lock()->line = rotation::Line{};
  // The line was emptied first, as the name would otherwise be refused as taken. The singer log
  // outlives the line, so the count goes from 1 to 2.
  ok("add_singer", args({{"name", "ANN"}}));
  EXPECT_EQ(times_seen("ann"), 2);
}

TEST_F(SingerEditCommands, AddSingerCountsTheVisitWithTheShowReleased) {
  ok("add_singer", args({{"name", "Bob"}}));  // the singer log exists from here on
  // Another writer holds the catalog: the visit waits for it, the show does not.
  auto busy = std::make_unique<SQLite::Database>(db_path().string(), SQLite::OPEN_READWRITE);
  // Without WAL the exclusive transaction below would shut out readers as well, and the command
  // could stall on a read instead of on the write of the visit.
  busy->exec("PRAGMA journal_mode=WAL");  // readers go on beside the writer
  busy->exec("BEGIN EXCLUSIVE");
  // Runs on its own thread because the command can't return until the catalog is free.
  std::thread adding([&] { ok("add_singer", args({{"name", "Ann"}})); });
  // Seeing two names means that Ann is in the line and the show's lock is free while her visit is
  // still waiting for the catalog.
  const bool seen = wait_until([&] { return line_names().size() == 2; },  // takes the show's lock
                               std::chrono::seconds(3), std::chrono::milliseconds(1));
  // Has to come before the join: the thread is waiting for this very transaction to end.
  busy->exec("COMMIT");
  busy.reset();
  // Joined before the checks, so the count is read after the command has finished; a std::thread
  // destroyed while still joinable would end the program.
  adding.join();
  EXPECT_TRUE(seen) << "the show stayed locked while the catalog was busy";
  EXPECT_EQ(times_seen("Ann"), 1) << "the visit was counted once the catalog was free";
}

TEST_F(SingerEditCommands, AddSingerRefusals) {
  connect_links();
  const Uuid bob = add_singer("bob");
  queue_song(bob, "ABBA", "Waterloo");
  add_singer("Zed");
  // Pausing the singer at the head takes him out of the slots, which lets the next check cover a
  // name held in the pause queue.
  ASSERT_TRUE(rotation::set_singer_paused(show().lock()->line, bob));  // head: to the pause queue
  ASSERT_EQ(show().lock()->line.pause_queue.size(), 1u);

  // The text quotes the new spelling, trimmed, not the "bob" already there.
  EXPECT_EQ(error("add_singer", args({{"name", " Bob "}})),
            "A singer named \"Bob\" is already in the rotation");
  EXPECT_EQ(error("add_singer", args({{"name", "zed"}})),
            "A singer named \"zed\" is already in the rotation");
  // A blank name is refused like a blank rename, and nothing is added or counted.
  EXPECT_EQ(error("add_singer", args({{"name", " \t\u3000"}})), "Name cannot be empty");
  // Bob is missing because he waits in the pause queue, not because the refusals removed him.
  EXPECT_EQ(line_names(), std::vector<std::string>{"Zed"});
  EXPECT_TRUE(sent().empty());
  EXPECT_FALSE(std::filesystem::exists(db_path())) << "no visit was to be counted";
}

// Such names would travel to every phone and into the session file.
TEST_F(SingerEditCommands, NamesWithControlCharactersAreRefused) {
  connect_links(true, false);
  const Uuid ann = add_singer("Ann");
  clear_sent();
  // The explicit length keeps the zero byte; without it the string would end at "Bo". The literals
  // after \x7f and \x85 are split because a hex escape swallows every hex digit that follows, and
  // b is one. The bytes c2 85 are U+0085, a control character beyond ASCII.
  const std::string bad[] = {std::string("Bo\0b", 4),
                             "Bo\tb",
                             "Bo\nb",
                             "\x1b[31mRed",
                             "Bo\x7f"
                             "b",
                             "Bo\xc2\x85"
                             "b"};
  for (const auto& name : bad) {
    EXPECT_EQ(error("add_singer", args({{"name", name}})), kNameControlCharacterText);
    EXPECT_EQ(error("rename_singer", args({{"singerId", ann.str()}, {"newName", name}})),
              kNameControlCharacterText);
  }
  EXPECT_EQ(line_names(), std::vector<std::string>{"Ann"});
  EXPECT_TRUE(sent().empty());
  // White space around a name is trimmed away first; other characters are names as ever.
  const auto cy = ok("add_singer", args({{"name", "\t Cy\r\n"}}));
  ASSERT_TRUE(cy.is_string());
  // The name ends in a space and a no-break space (c2 a0), and both are trimmed. The ë inside it
  // stays.
  EXPECT_EQ(
      ok("rename_singer", args({{"singerId", ann.str()}, {"newName", "Zo\xc3\xab \xc2\xa0"}})),
      nullptr);
  EXPECT_EQ(line_names(), (std::vector<std::string>{"Zo\xc3\xab", "Cy"}));
}

// The visit is the night's history: a failed count does not fail the command, and reaches the
// operator as a failed session save does, once, until a count works again.
TEST_F(SingerEditCommands, AFailedVisitCountIsToldToTheOperatorNotFailed) {
  auto note = std::make_shared<show::SessionRecoveryNote>();
  // SQLite creates a missing file but not a missing folder, so every write to this path fails
  // until the folder exists.
  const fs::path unwritable = data_dir() / "no such folder" / "karaoke_catalog.db";
  // The commands report a failed count through this object, which shares the note with the test so
  // that its text can be read back.
  states().manage(std::make_shared<app::HistoryHealth>(&events_, note, unwritable));
  db().lock()->db_path = unwritable;
  // Picks the session-save events out of all those recorded so far. The list keeps growing, so the
  // later call returns the first event again, followed by the new one.
  auto saves = [&] {
    std::vector<RecordingEventSink::Event> out;
    for (auto& e : events_.events())
      if (e.name.starts_with("session-save-")) out.push_back(e);
    return out;
  };

  ::testing::internal::CaptureStderr();
  const auto id = ok("add_singer", args({{"name", " Ann "}}));
  // Fails for the same cause as the one before and must not raise a second event.
  ok("add_singer", args({{"name", "Bo"}}));
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(id.is_string());
  EXPECT_NE(log.find("Failed to record singer visit for 'Ann': "), std::string::npos) << log;
  auto told = saves();
  ASSERT_EQ(told.size(), 1u) << "told once while the cause lasts";
  EXPECT_EQ(told[0].name, "session-save-failed");
  EXPECT_EQ(told[0].payload["path"], unwritable.string());
  const std::string reason = told[0].payload["reason"];
  // The reason names the first singer whose visit failed, with the name trimmed.
  EXPECT_TRUE(reason.starts_with("the visit of 'Ann' was not recorded (")) << reason;
  EXPECT_EQ(told[0].payload["message"], app::history_failed_text(unwritable.string(), reason));
  EXPECT_EQ(note->take(), app::history_failed_text(unwritable.string(), reason));

  // Creating the folder removes the cause. The next visit succeeds, and that success is what
  // announces the recovery.
  fs::create_directories(unwritable.parent_path());
  ok("add_singer", args({{"name", "Cy"}}));
  told = saves();
  ASSERT_EQ(told.size(), 2u);
  EXPECT_EQ(told[1].name, "session-save-restored");
  EXPECT_EQ(told[1].payload["message"], app::history_restored_text(unwritable.string()));
}

TEST_F(SingerEditCommands, AddingAnIdleSingerAnswersTheirIdAndLeavesThemIdle) {
  connect_links(true, false);
  const Uuid ivy = add_singer("Ivy");
  {
    auto s = show().lock();
    // With this switch on, a singer without songs is moved from the line to the idle list.
    s->line.auto_remove_empty = true;
    rotation::auto_remove_empty_singers(s->line);
    ASSERT_EQ(s->line.idle_singers.size(), 1u);
  }
  // The name is matched in any case and the existing id comes back instead of a new singer or a
  // refusal. A snapshot is still pushed and the visit still counted.
  EXPECT_EQ(ok("add_singer", args({{"name", "ivy"}})), ivy.str());
  EXPECT_EQ(show().lock()->line.idle_singers.size(), 1u);
  EXPECT_EQ(sent().size(), 1u);
  EXPECT_EQ(times_seen("ivy"), 1);
}

TEST_F(SingerEditCommands, ANewSingerTakesOverTheirPendingAccountLink) {
  // Pending links are keyed by the lowercased name, as there is no singer id yet. Adding "Dana "
  // must trim and lowercase the name to find this entry, then move the account under the new id.
  show().lock()->pending_account_links["dana"] = "acct-7";
  const auto id = Uuid::parse(ok("add_singer", args({{"name", "Dana "}})).get<std::string>());
  ASSERT_TRUE(id);
  auto s = show().lock();
  EXPECT_EQ(s->account_ids.at(*id), "acct-7");
  EXPECT_TRUE(s->pending_account_links.empty());
}

TEST_F(SingerEditCommands, RenameSinger) {
  connect_links(true, false);
  const Uuid alice = add_singer("Alice");
  add_singer("bob");
  const std::string id = alice.str();

  // The new name equals the singer's own apart from case, so the check for taken names must leave
  // out the singer being renamed.
  EXPECT_EQ(ok("rename_singer", args({{"singerId", id}, {"newName", " ALICE "}})), nullptr);
  EXPECT_EQ(entry(alice).name, "ALICE");
  EXPECT_EQ(sent().size(), 1u);

  clear_sent();
  // Another singer's name blocks the rename even in a different case.
  EXPECT_EQ(error("rename_singer", args({{"singerId", id}, {"newName", " Bob"}})),
            "The name 'Bob' is already taken");
  EXPECT_EQ(error("rename_singer", args({{"singerId", id}, {"newName", "   "}})),
            "Name cannot be empty");
  EXPECT_EQ(error("rename_singer", args({{"singerId", Uuid::v4().str()}, {"newName", "Cy"}})),
            "singer is not in the line");
  EXPECT_EQ(error("rename_singer", args({{"singerId", "abc"}, {"newName", "Cy"}})),
            "Invalid singer_id: invalid length: found 3");
  EXPECT_EQ(entry(alice).name, "ALICE");
  EXPECT_TRUE(sent().empty());
}

TEST_F(SingerEditCommands, DeleteSingerAnswersWhatWentAndTellsThePhones) {
  connect_links();
  // Pairs a number of queued songs with the expected answer: none leaves the songs out, one takes
  // the singular, two the plural.
  struct Case {
    int songs;
    const char* answer;
  } cases[] = {{0, "Removed Bob"},
               {1, "Removed Bob and 1 queued song"},
               {2, "Removed Bob and 2 queued songs"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.songs);
    // All cases share one show, so the line and the recorded messages are emptied before each.
    show().lock()->line = rotation::Line{};
    clear_sent();
    const Uuid bob = add_singer("Bob");
    add_singer("Cat");
    if (c.songs >= 1) queue_song(bob, "ABBA", "Waterloo");
    if (c.songs >= 2) queue_song(bob, "Queen", "Bohemian Rhapsody");
    // Both pause markers refer to the singer by id and must go along with him, or they would name
    // somebody who is no longer in the line.
    show().lock()->pause_deadlines[bob] = clock_.now();
    show().lock()->pause_expired = {bob};

    // The braced form of the id is read too.
    EXPECT_EQ(ok("delete_singer", args({{"singerId", "{" + bob.str() + "}"}})), c.answer);
    EXPECT_EQ(line_names(), std::vector<std::string>{"Cat"});
    EXPECT_TRUE(show().lock()->pause_deadlines.empty());
    EXPECT_TRUE(show().lock()->pause_expired.empty());
    // The removal is announced before the snapshot that no longer lists the singer.
    EXPECT_EQ(sent_tags(), (Tags{{"lan", "singer_removed"},
                                 {"cloud", "singer_removed"},
                                 {"lan", "rotation_update"},
                                 {"cloud", "rotation_update"}}));
    const auto removed = sent_of<link::SingerRemoved>();
    EXPECT_EQ(removed.at(0).second, (link::SingerRemoved{"Bob", ""}));
  }
}

TEST_F(SingerEditCommands, DeleteSingerRefusals) {
  connect_links();
  const Uuid ann = add_singer("Ann");
  queue_song(ann, "ABBA", "Waterloo");
  // Puts Ann on stage; deleting her now would pull the singer out from under a running turn.
  start_turn();
  EXPECT_EQ(error("delete_singer", args({{"singerId", ann.str()}})),
            "Ann is singing right now \u2014 complete or skip their song before removing them");
  EXPECT_EQ(error("delete_singer", args({{"singerId", Uuid::v4().str()}})), "Singer not found");
  EXPECT_EQ(error("delete_singer", args({{"singerId", "zz"}})),
            "Invalid singer_id: invalid character: found `z` at 1");
  EXPECT_EQ(line_names(), std::vector<std::string>{"Ann"});
  EXPECT_TRUE(sent().empty());
}

TEST_F(SingerEditCommands, DeletingAMemberOfATwoMemberPendingGroupDropsTheGroup) {
  const Uuid ann = add_singer("Ann");
  const Uuid ben = add_singer("Ben");
  queue_song(ann, "Blur", "Song 2");
  {
    auto s = show().lock();
    // Adds a song for both singers that waits as a pending group, as the next check confirms.
    // Taking Ben out would leave a group of one, so the whole group has to go.
    ASSERT_TRUE(rotation::add_group_song(
        s->line, {ann, ben}, rotation::LineSong{Uuid::v4(), Uuid::v4(), "A - B"}, std::nullopt));
    ASSERT_EQ(s->line.pending_groups.size(), 1u);
  }
  ok("delete_singer", args({{"singerId", ben.str()}}));
  EXPECT_TRUE(show().lock()->line.pending_groups.empty());
}

TEST_F(SingerEditCommands, MoveSinger) {
  connect_links(true, false);
  add_singer("Ann");
  add_singer("Ben");
  const Uuid cat = add_singer("Cat");
  // Slots count from 0, so this is the head of the line; the others move back by one and keep
  // their order.
  EXPECT_EQ(ok("move_singer", args({{"singerId", cat.str()}, {"toSlot", 0}})), nullptr);
  EXPECT_EQ(line_names(), (std::vector<std::string>{"Cat", "Ann", "Ben"}));
  EXPECT_EQ(last_snapshot().line.at(0).names, std::vector<std::string>{"Cat"});

  clear_sent();
  // Three singers fill slots 0 to 2, which makes 3 the first position out of range.
  EXPECT_EQ(error("move_singer", args({{"singerId", cat.str()}, {"toSlot", 3}})),
            "Can't move that singer: position is out of range");
  // Negative and fractional positions already fail when the arguments are read, hence the
  // different form of these texts.
  EXPECT_EQ(error("move_singer", args({{"singerId", cat.str()}, {"toSlot", -1}})),
            "invalid args `toSlot` for command `move_singer`: invalid value: integer `-1`, "
            "expected usize");
  EXPECT_EQ(error("move_singer", args({{"singerId", cat.str()}, {"toSlot", 1.5}})),
            "invalid args `toSlot` for command `move_singer`: invalid type: floating point "
            "`1.5`, expected usize");
  EXPECT_TRUE(sent().empty());
}

TEST_F(SingerEditCommands, MovingASingerFromThePauseQueueIsRefused) {
  const Uuid ann = add_singer("Ann");
  add_singer("Ben");
  // Ann is at the head, so pausing moves her to the pause queue. She then has no slot to move
  // from, although she is still part of the show.
  ASSERT_TRUE(rotation::set_singer_paused(show().lock()->line, ann));
  EXPECT_EQ(error("move_singer", args({{"singerId", ann.str()}, {"toSlot", 0}})),
            "Can't move that singer: singer is not in the line");
}

TEST_F(SingerEditCommands, ClearNoShowFlagAndDismissDepartureAlertSendNothing) {
  connect_links();
  const Uuid ann = add_singer("Ann");
  {
    auto s = show().lock();
    rotation::find_singer_entry(s->line, ann)->flagged_no_show = true;
    // Stands for a departure alert that is waiting to be dismissed.
    s->presence[ann] = show::PresenceRecord{"beyond", clock_.now(), true};
  }
  EXPECT_EQ(ok("clear_no_show_flag", args({{"singerId", ann.str()}})), nullptr);
  EXPECT_FALSE(entry(ann).flagged_no_show);
  EXPECT_EQ(error("clear_no_show_flag", args({{"singerId", Uuid::v4().str()}})),
            "singer is not in the line");

  EXPECT_EQ(ok("dismiss_departure_alert", args({{"singerId", ann.str()}})), nullptr);
  EXPECT_TRUE(show().lock()->presence.empty());
  // Dismissing an alert for an unknown singer succeeds without doing anything, whereas clearing
  // the flag of one is refused. An id that can't be parsed is an error here too.
  EXPECT_EQ(ok("dismiss_departure_alert", args({{"singerId", Uuid::v4().str()}})), nullptr);
  EXPECT_EQ(error("dismiss_departure_alert", args({{"singerId", "x"}})),
            "Bad singer id: invalid character: found `x` at 1");
  EXPECT_TRUE(sent().empty());
}

}  // namespace
}  // namespace orv::testing
