// Songs entering the line: solo requests (by the host and approved from the inbox), group songs
// by name and by id, and late arrivals, with their confirmations to the show servers.
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

#include "app/request_fixture.hpp"
#include "core/song_key.hpp"
#include "rotation/pauses.hpp"

namespace orv::reqtest {
namespace {

using nlohmann::ordered_json;

// Runs the request commands with JSON arguments and checks what they leave behind: the answer
// text, the singers' pockets, the messages to the two servers and the registry of song files. The
// helpers put a real zip on disk behind each set of arguments, so a refusal comes from the rule
// under test and not from a missing file. Sent messages pile up in the fixture, so tests that
// count them exactly clear out what their set-up sent. The show and the file registry have
// separate locks, and a test must let go of the show before it runs a command.
class AddRequestCommands : public RequestFixture {
 protected:
  // The file name is built from the texts as given, while the song key ignores case and outer
  // spaces. "abba " and " WATERLOO" therefore write "abba  -  WATERLOO.zip", a second file for the
  // song that "Abba - Waterloo.zip" already holds. A file that exists is left as it is.
  ordered_json song_args(std::string_view singer, std::string_view artist, std::string_view title) {
    const std::string rel = std::string(artist) + " - " + std::string(title) + ".zip";
    if (!std::filesystem::exists(library() / rel)) write_zip(rel);
    return ordered_json{{"singerName", singer},
                        {"songFilepath", rel},
                        {"songTitle", title},
                        {"songArtist", artist}};
  }
  ordered_json group_args(std::vector<std::string> names, std::string_view artist,
                          std::string_view title) {
    // Borrows the song fields and the zip from song_args, then drops the singer, because group
    // commands take a list. Tests that pass ids instead erase singerNames from the result.
    auto a = song_args("", artist, title);
    a.erase("singerName");
    ordered_json out{{"singerNames", names}};
    out.update(a);
    return out;
  }
  // Reads through a connection of its own, so it sees only what the command has committed. A name
  // without a row counts as 0, but a missing table throws when the statement is prepared.
  std::int64_t visits(std::string_view name) {
    SQLite::Database db(db_path().string());
    SQLite::Statement q(db, "SELECT times_seen FROM singer_log WHERE name = ?1");
    q.bind(1, std::string(name));
    return q.executeStep() ? q.getColumn(0).getInt64() : 0;
  }
};

TEST_F(AddRequestCommands, SoloRequestQueuesConfirmsAndPushes) {
  add_singer("Ann");
  add_singer("Bob");
  // The tag lists below are compared whole, so anything sent while the singers were added has to
  // go first.
  clear_sent();
  // The spot counts singers from 1, including those without a song: Ann's pocket is empty, yet Bob
  // is second.
  EXPECT_EQ(request("Bob", "Abba", "Waterloo"), "Added: Bob \u2192 Waterloo (spot #2 in line)");

  const auto pocket = entry("Bob").pocket;
  ASSERT_EQ(pocket.size(), 1u);
  EXPECT_EQ(pocket[0].label, "Abba - Waterloo");
  // The id follows from artist and title alone, which is what links a pocket entry to its file in
  // the registry.
  EXPECT_EQ(pocket[0].song_id, song_key_uuid("Abba", "Waterloo"));
  // The order matters here: the confirmation goes out before the new rotation, and both servers
  // get the same sequence.
  EXPECT_EQ(sent_tags("lan"), (std::vector<std::string>{"request_confirmed", "rotation_update"}));
  EXPECT_EQ(sent_tags("cloud"), sent_tags("lan"));
  const auto confirmed = sent_of<link::RequestConfirmed>();
  ASSERT_EQ(confirmed.size(), 1u);
  EXPECT_EQ(confirmed[0].singer_name, "Bob");
  EXPECT_EQ(confirmed[0].request_id, pocket[0].request_id.str());
  EXPECT_EQ(confirmed[0].slot, 2u);
  // The request gave a path relative to the library; the registry holds the resolved one.
  EXPECT_EQ(song_files().lock()->at(song_key("Abba", "Waterloo")).filepath,
            (library() / "Abba - Waterloo.zip").string());
}

TEST_F(AddRequestCommands, RefusalsLeaveThePocketAlone) {
  add_singer("Ann");
  request("Ann", "Abba", "Waterloo");

  auto args = song_args("Zed", "Queen", "Bicycle");
  EXPECT_EQ(error("add_song_request", args.dump()), "Singer not found: Zed");
  // An unknown name is cut in the answer: 300 letters come back as 80 and an ellipsis.
  args = song_args(std::string(300, 'Z'), "Queen", "Bicycle");
  EXPECT_EQ(error("add_song_request", args.dump()),
            "Singer not found: " + std::string(80, 'Z') + "\u2026");

  // Matches Ann's queued song because case and outer spaces don't count in the key. The message
  // keeps the text as typed, so "abba " + " - " + " WATERLOO" gives the double spaces expected
  // below.
  args = song_args("Ann", "abba ", " WATERLOO");
  EXPECT_EQ(error("add_song_request", args.dump()),
            "\"abba  -  WATERLOO\" has already been performed or is queued tonight (duplicate "
            "policy)");
  // The list is keyed by song key, with the label as its value. The lock lives only to the end of
  // this statement; held any longer it would stall the command that follows.
  show().lock()->blocked_songs[song_key("Queen", "Bicycle")] = "Queen - Bicycle";
  args = song_args("Ann", "Queen", "Bicycle");
  args["forceDuplicate"] = true;
  EXPECT_EQ(error("add_song_request", args.dump()),
            "\"Queen - Bicycle\" is on this gig's blocked-song list and can't be added");
  EXPECT_EQ(entry("Ann").pocket.size(), 1u);

  // The duplicate policy gives way to the override; the blocked list never does.
  args = song_args("Ann", "abba ", " WATERLOO");
  args["forceDuplicate"] = true;
  ok("add_song_request", args.dump());
  EXPECT_EQ(entry("Ann").pocket.size(), 2u);
}

TEST_F(AddRequestCommands, RequesterGetsTheirOwnConfirmationUnlessTheSameName) {
  add_singer("Ann");
  auto args = song_args("Ann", "Abba", "Waterloo");
  // Differs from the singer's name in case only, so it counts as the same person and one
  // confirmation is enough.
  args["requesterName"] = "ANN";
  ok("add_song_request", args.dump());
  EXPECT_EQ(sent_of<link::RequestConfirmed>().size(), 1u);

  clear_sent();
  args = song_args("Ann", "Abba", "SOS");
  // A different name gets a second confirmation after the singer's own, with the same request id
  // and slot, so both follow one request.
  args["requesterName"] = "Ann's phone";
  ok("add_song_request", args.dump());
  const auto confirmed = sent_of<link::RequestConfirmed>();
  ASSERT_EQ(confirmed.size(), 2u);
  EXPECT_EQ(confirmed[1].singer_name, "Ann's phone");
  EXPECT_EQ(confirmed[1].request_id, confirmed[0].request_id);
  EXPECT_EQ(confirmed[1].slot, confirmed[0].slot);
}

TEST_F(AddRequestCommands, ApprovalUnderAReservationIsIdempotent) {
  add_singer("Ann");
  // Makes tok-1 a pending request; the approval below refers to it through rotationReservationId.
  ok("sync_pending_requests", R"({"requests":[{"rotation_reservation_id":"tok-1",
                                  "singer_name":"Ann"}]})");
  auto args = song_args("Ann", "Abba", "Waterloo");
  args["rotationReservationId"] = "tok-1";
  const auto first = ok("add_song_request", args.dump());
  // Without the token this repeat would fail the duplicate test, since the song is already in
  // Ann's pocket. The reservation leads it back to the first request: same answer, nothing queued
  // twice, and the confirmation sent again with the same id.
  const auto second = ok("add_song_request", args.dump());
  EXPECT_EQ(first, second);
  ASSERT_EQ(entry("Ann").pocket.size(), 1u);
  const auto confirmed = sent_of<link::RequestConfirmed>();
  ASSERT_EQ(confirmed.size(), 2u);
  EXPECT_EQ(confirmed[0].request_id, confirmed[1].request_id);
  EXPECT_EQ(confirmed[0].request_id, entry("Ann").pocket[0].request_id.str());

  // Once a token has been released, an approval under it is refused. The song is a new one for
  // Ann, so the duplicate policy can't be what refuses it.
  ok("release_incoming_request", R"({"token":"tok-2"})");
  args = song_args("Ann", "Abba", "SOS");
  args["rotationReservationId"] = "tok-2";
  EXPECT_EQ(error("add_song_request", args.dump()), "Incoming request is no longer pending");
}

TEST_F(AddRequestCommands, GroupByNamesKeepsDistinctNamesAndAddsNewcomers) {
  add_singer("Ann");
  // Read before the command, because the check is that a singer already in the line gains no
  // visit, whatever the count was.
  const auto ann_visits = visits("Ann");
  // Four entries come down to two members: "  ann " equals "Ann" once trimmed and compared without
  // case, the empty name is dropped, and the first spelling is the one kept.
  auto args = group_args({"Ann", "  ann ", "", "Bob"}, "Queen", "Under Pressure");
  // Trimmed as well, so the requester is recognised as a member: no third confirmation goes out
  // and the invitation names "Ann".
  args["requesterName"] = " Ann ";
  EXPECT_EQ(ok("add_group_song_request_by_names", args.dump()),
            "Added: Ann + Bob \u2192 Under Pressure (queued in each member's list \u2014 sings "
            "when it tops all of them)");
  EXPECT_EQ(visits("Bob"), 1);
  EXPECT_EQ(visits("Ann"), ann_visits);

  const auto confirmed = sent_of<link::RequestConfirmed>();
  ASSERT_EQ(confirmed.size(), 2u);
  EXPECT_EQ(confirmed[0].singer_name, "Ann");
  EXPECT_EQ(confirmed[1].singer_name, "Bob");
  // A group song is one request shared by its members, so the confirmations, the invitation and
  // the event below all carry the same id.
  EXPECT_EQ(confirmed[0].request_id, confirmed[1].request_id);
  const auto invites = sent_of<link::SendGroupInvites>();
  ASSERT_EQ(invites.size(), 1u);
  EXPECT_EQ(invites[0].requestor_name, "Ann");
  // The requester is listed among the members too.
  EXPECT_EQ(invites[0].member_names, (std::vector<std::string>{"Ann", "Bob"}));
  EXPECT_EQ(invites[0].request_id, confirmed[0].request_id);
  const auto events = events_.events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().name, "group-invites-sent");
  // Comparing the dumped text also fixes the order of the keys, which comparing parsed objects
  // need not do.
  EXPECT_EQ(events.back().payload.dump(), ordered_json({{"request_id", confirmed[0].request_id},
                                                        {"requester", "Ann"},
                                                        {"members", {"Ann", "Bob"}}})
                                              .dump());
  EXPECT_EQ(sent_tags().back(), "rotation_update");

  // A band sings without invitations.
  clear_sent();
  args = group_args({"Cat", "Dan"}, "Queen", "Bicycle");
  args["requesterName"] = "Cat";
  // The requester is given as before, so the band name is what holds the invitations back.
  args["bandName"] = " The Bikes ";
  ok("add_group_song_request_by_names", args.dump());
  EXPECT_TRUE(sent_of<link::SendGroupInvites>().empty());
}

TEST_F(AddRequestCommands, GroupByNamesRefusals) {
  // Only one distinct name is left after trimming and folding case. The refusal comes before
  // anyone is added, so the line stays empty.
  auto args = group_args({"Ann", "ANN", " "}, "Queen", "Under Pressure");
  EXPECT_EQ(error("add_group_song_request_by_names", args.dump()),
            "A group request needs at least two distinct singer names");
  EXPECT_TRUE(line_names().empty());

  show().lock()->blocked_songs[song_key("Queen", "Under Pressure")] = "Queen - Under Pressure";
  args = group_args({"Ann", "Bob"}, "Queen", "Under Pressure");
  // The override doesn't lift the blocked list for groups either.
  args["forceDuplicate"] = true;
  EXPECT_EQ(error("add_group_song_request_by_names", args.dump()),
            "\"Queen - Under Pressure\" is on this gig's blocked-song list and can't be added");
  // Singers added before the refusal stay.
  EXPECT_EQ(line_names(), (std::vector<std::string>{"Ann", "Bob"}));
}

TEST_F(AddRequestCommands, GroupApprovalTwiceAnswersAlreadyApproved) {
  ok("sync_pending_requests", R"({"requests":[{"rotation_reservation_id":"tok-g",
                                  "singer_name":"Ann","singer_names":["Ann","Bob"]}]})");
  auto args = group_args({"Ann", "Bob"}, "Queen", "Under Pressure");
  args["rotationReservationId"] = "tok-g";
  ok("add_group_song_request_by_names", args.dump());
  // Copied out before clear_sent, because the next answer has to quote this id.
  const auto id = sent_of<link::RequestConfirmed>().at(0).request_id;
  clear_sent();
  // Unlike a repeated solo approval, which confirms again, a repeated group approval gives a short
  // answer with the first id and sends nothing.
  EXPECT_EQ(ok("add_group_song_request_by_names", args.dump()), "Already approved: " + id);
  EXPECT_TRUE(sent().empty());
}

TEST_F(AddRequestCommands, GroupByIds) {
  add_singer("Ann");
  add_singer("Bob");
  add_singer("Cat");
  auto args = group_args({}, "Queen", "Under Pressure");
  args.erase("singerNames");
  // One malformed id refuses the whole command, even next to a valid one. The position in the
  // message counts from 1.
  args["singerIds"] = {singer_id("Ann").str(), "not-a-uuid"};
  EXPECT_EQ(error("add_group_song_request", args.dump()),
            "Invalid singer_id: invalid character: found `n` at 1");

  // Deliberately not the line's order (Ann, Bob, Cat): the answer and the confirmations follow the
  // order of the ids.
  args["singerIds"] = {singer_id("Cat").str(), singer_id("Ann").str(), singer_id("Bob").str()};
  EXPECT_EQ(ok("add_group_song_request", args.dump()),
            "Added: Cat + Ann + Bob \u2192 Under Pressure (queued in each member's list \u2014 "
            "sings when it tops all of them)");
  const auto confirmed = sent_of<link::RequestConfirmed>();
  ASSERT_EQ(confirmed.size(), 3u);
  EXPECT_EQ(confirmed[0].singer_name, "Cat");
  EXPECT_EQ(confirmed[1].request_id, confirmed[0].request_id);
  EXPECT_EQ(confirmed[2].request_id, confirmed[0].request_id);

  // The same song was queued just above, so the override keeps the duplicate policy out of the
  // way. Ann twice is one distinct singer, below the minimum of two.
  args["forceDuplicate"] = true;
  args["singerIds"] = {singer_id("Ann").str(), singer_id("Ann").str()};
  EXPECT_EQ(error("add_group_song_request", args.dump()), "group songs need 2-4 distinct singers");
}

TEST_F(AddRequestCommands, GroupByIdsRefusesAMemberInThePauseQueue) {
  add_singer("Ann");
  add_singer("Bob");
  add_singer("Cat");
  const Uuid ann = singer_id("Ann");
  const Uuid bob = singer_id("Bob");
  {
    // The scope ends before the command runs, since the command needs this lock itself.
    auto show_lock = show().lock();
    // Two steps are needed: the first marks Ann as paused, the second moves paused singers from
    // the head of the line to the pause queue. Ann was added first, so she is at the head.
    ASSERT_TRUE(rotation::set_singer_paused(show_lock->line, ann));
    rotation::shift_paused_from_head(show_lock->line);
    ASSERT_EQ(show_lock->line.pause_queue.size(), 1u);
  }
  clear_sent();
  auto args = group_args({}, "Queen", "Under Pressure");
  args.erase("singerNames");
  // Bob, who could sing, comes before the paused Ann, so the checks at the end would show a song
  // handed to him before the refusal.
  args["singerIds"] = {bob.str(), ann.str()};
  EXPECT_EQ(error("add_group_song_request", args.dump()),
            "Ann is paused \u2014 unpause them first");
  EXPECT_TRUE(sent().empty());
  const auto show_lock = show().lock();
  EXPECT_TRUE(show_lock->line.pending_groups.empty()) << "the line is as it was";
  EXPECT_TRUE(rotation::find_singer_entry(show_lock->line, bob)->pocket.empty());
}

TEST_F(AddRequestCommands, NewcomersVisitsAreCountedWithTheShowReleased) {
  add_singer("Ann");
  // Uses a singer and a song that no case below repeats, so it can't trip their duplicate or visit
  // checks.
  ok("add_late_arrival_song_request", song_args("Bob", "Abba", "SOS").dump());  // the log exists
  struct Case {
    const char* command;
    ordered_json args;
    const char* newcomer;
  };
  const Case cases[] = {
      {"add_late_arrival_song_request", song_args("Zoe", "Abba", "Waterloo"), "Zoe"},
      {"add_group_song_request_by_names", group_args({"Ann", "Max"}, "Queen", "Under Pressure"),
       "Max"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    // Another writer holds the catalog: the visit waits for it, the show does not.
    auto busy = std::make_unique<SQLite::Database>(db_path().string(), SQLite::OPEN_READWRITE);
    busy->exec("PRAGMA journal_mode=WAL");  // readers go on beside the writer
    // Takes the write lock until COMMIT, so a visit can't be written while the loop below is
    // watching the line.
    busy->exec("BEGIN EXCLUSIVE");
    // Needs a thread of its own: the command can't finish before this thread commits.
    std::thread adding([&] { ok(c.command, c.args.dump()); });
    const bool seen = testing::wait_until(
        [&] {
          // If the command kept the show locked while waiting for the catalog, this lock() would
          // wait along with it and the newcomer would not be seen in time.
          return rotation::find_line_singer_by_name(show().lock()->line, c.newcomer).has_value();
        },
        std::chrono::seconds(3), std::chrono::milliseconds(1));
    // Has to come before the join, which would otherwise wait for a command that is itself waiting
    // for this transaction.
    busy->exec("COMMIT");
    busy.reset();
    adding.join();
    EXPECT_TRUE(seen) << "the show stayed locked while the catalog was busy";
    EXPECT_EQ(visits(c.newcomer), 1) << "the visit was counted once the catalog was free";
  }
}

TEST_F(AddRequestCommands, LateArrivals) {
  add_singer("Ann");
  auto args = song_args("Zoe", "Abba", "Waterloo");
  EXPECT_EQ(ok("add_late_arrival_song_request", args.dump()),
            "Added late arrival: Zoe \u2192 Waterloo (spot #2 in line)");
  EXPECT_EQ(visits("Zoe"), 1);
  EXPECT_EQ(sent_of<link::RequestConfirmed>().at(0).singer_name, "Zoe");

  // A known name (case and spaces aside) is the same singer: no new visit.
  args = song_args(" ZOE ", "Abba", "SOS");
  ok("add_late_arrival_song_request", args.dump());
  EXPECT_EQ(visits("Zoe"), 1);
  EXPECT_EQ(entry("Zoe").pocket.size(), 2u);

  // A refused song leaves the new singer in the line without it.
  args = song_args("Max", "Abba", "Waterloo");
  EXPECT_EQ(error("add_late_arrival_song_request", args.dump()),
            "\"Abba - Waterloo\" has already been performed or is queued tonight (duplicate "
            "policy)");
  EXPECT_TRUE(entry("Max").pocket.empty());
  // Ann, Zoe and Max: " ZOE " added nobody, and Max counts although his song was refused.
  EXPECT_EQ(line_names().size(), 3u);
}

// A night of singers who come, ask for a song and leave: the files of the songs nobody names any
// more are let go, while a queued song and a performed one keep theirs.
TEST_F(AddRequestCommands, SongFilesOfGoneRequestsDoNotPileUp) {
  // One file serves all the requests, because the registry is keyed by song and not by path.
  const std::string tone = write_file("tone.mp3").string();
  auto ask = [&](const std::string& singer, const std::string& title) {
    return call("add_song_request", ordered_json{{"singerName", singer},
                                                 {"songFilepath", tone},
                                                 {"songTitle", title},
                                                 {"songArtist", "Night"}}
                                        .dump());
  };
  add_singer("Ann");
  ask("Ann", "Stays");
  const Uuid sung = song_key_uuid("Night", "Sung");
  {
    auto locked = show().lock();
    // Written straight into the log, with no singer holding the song, so the log alone must keep
    // its file. The registry's key is the text of the song id.
    locked->performed_log.entries.push_back({sung, {}, SysTime{}, 0});
    song_files().lock()->insert_or_assign(sung.str(), show::SongFileInfo{tone, "Sung", "Night"});
  }
  std::size_t largest = 0;
  for (int i = 0; i < 200; ++i) {
    const std::string name = "Guest " + std::to_string(i);
    add_singer(name);
    ask(name, "Gone " + std::to_string(i));
    const Uuid id = singer_id(name);
    // Takes the guest's request away too, which leaves a registry entry that nothing names any
    // more.
    ok("delete_singer", ordered_json{{"singerId", id.str()}}.dump());
    largest = std::max(largest, song_files().lock()->size());
  }
  // The bound comes to 68. With nothing swept, the registry would grow to 202: the 200 guests'
  // songs plus "Stays" and "Sung".
  EXPECT_LE(largest, 2u * 2 + 64);
  auto files = song_files().lock();
  EXPECT_TRUE(files->contains(song_key("Night", "Stays")));
  EXPECT_TRUE(files->contains(sung.str()));
  EXPECT_TRUE(files->contains(song_key("Night", "Gone 199")));  // the newest is not swept yet
}

}  // namespace
}  // namespace orv::reqtest
