// The session document: exact bytes, round trips, the reader's lenient forms and its refusals.
#include "show/session_document.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/ascii.hpp"
#include "core/json/value.hpp"
#include "show_fixture.hpp"

namespace orv::show {
namespace {

using namespace std::chrono_literals;
using testing::at;
using testing::entry;
using ::testing::HasSubstr;
using testing::song;
using ::testing::StartsWith;
using testing::U;

// Pins the session file format from both sides: serialize_session() must give exact bytes, and
// parse_session() must accept the lenient forms and refuse the rest with an error naming the fault
// and its position. The expected texts are spelled out by hand, so a changed key order, default or
// spacing makes a test fail. Small builders produce documents that differ from a readable one in
// chosen places; the tests read them, compare the values and often write them again, since
// whatever form was read, the written form is fixed.
constexpr std::string_view kFreshLine =
    R"({"slots":[],"pause_queue":[],"pending_groups":[],"in_progress":null,"guest_tax":100,)"
    R"("turns_completed":0,"performed_turns":{},"restored_from_pause":[],)"
    R"("join_policy":"end-of-line","alternation":{"ratio":1,"new_per_returning":true},)"
    R"("alternation_cadence":null,"auto_remove_empty":false,"idle_singers":[],)"
    R"("incoming_reservations":{},"incoming_identities":{},"settled_reservations":[],)"
    R"("incoming_order":{"next":0,"deliveries":{},"songs":{},"manual_barriers":{}},)"
    R"("group_solo_turns":[],"waiting_successors":{}})";

// The whole text expected for an untouched show. Only the duplicate policy can be swapped, because
// documents from show_doc() carry "off" while a new show has "session_ban".
std::string fresh_document(std::string_view mode = R"({"mode":"session_ban"})") {
  return std::string(R"({"schema_version":3,"show":{"line":)") + std::string(kFreshLine) +
         R"(,"performed_log":{"entries":[]},"duplicate_policy":)" + std::string(mode) +
         R"(,"pause_deadlines":{},"pause_expired":[],"current_applause":0,)"
         R"("show_applause":false,"account_ids":{},"pending_account_links":{},)"
         R"("hidden_avatar_accounts":[],"on_deck_message":"","singer_theme":"",)"
         R"("tip_config":{"venmo":"","paypal":"","cashapp":"","custom_url":"","custom_label":""},)"
         R"("kj_name":"","max_singers":4,"presence":{},"banned_singers":[],)"
         R"("device_ids_by_name":{},"blocked_songs":{}},"song_files":{},"pending_requests":[],)"
         R"("deck_paths":[null,null],"resumable_turn":null})";
}

// A document whose show record holds the three required keys and `extra` members.
std::string show_doc(std::string_view extra = "", std::string_view line = R"({"slots":[]})",
                     std::string_view top = R"("schema_version":3,)") {
  // The pieces are pasted as they are: extra must start with a comma, and top must end with one or
  // be empty. The text ends with two braces, so inserting before the last character adds a
  // top-level member beside "show".
  return std::string("{") + std::string(top) + R"("show":{"line":)" + std::string(line) +
         R"(,"performed_log":{"entries":[]},"duplicate_policy":{"mode":"off"})" +
         std::string(extra) + "}}";
}

// Uses EXPECT because ASSERT needs a function returning void. After a failed parse it hands back a
// default state, so the caller continues and its own checks fail too. The error text is evaluated
// only when the check fails.
PersistedShowState read_ok(std::string_view text) {
  auto state = parse_session(text);
  EXPECT_TRUE(state.has_value()) << state.error().text() << "\nin: " << text;
  return state ? std::move(*state) : PersistedShowState{};
}

TEST(SessionDocument, FreshShowHasExactBytesAndReadsBack) {
  PersistedShowState fresh;
  fresh.schema_version = kSessionSchema;
  const std::string bytes = serialize_session(fresh);
  EXPECT_EQ(bytes, fresh_document());

  PersistedShowState back = read_ok(bytes);
  EXPECT_EQ(back.schema_version, 3u);
  // Reading the default document must give the same show as building a new one, so the reader's
  // and the program's defaults cannot drift apart.
  EXPECT_EQ(back.show, new_line_show());
  EXPECT_EQ(serialize_session(back), bytes);
}

// A show with every field away from its default; its line is one that restoring leaves as is.
PersistedShowState populated_state() {
  // The round-trip test depends on these values: a field left at its default would pass even if
  // the writer or the reader skipped it.
  PersistedShowState s;
  s.schema_version = 3;
  LineShow& show = s.show;
  rotation::Line& line = show.line;
  // The quotes and the backslash in the name must be escaped when written and restored when read.
  auto ada =
      entry(1, "Ada \"the\" voice\\", {song(10, 20, "Artist - Title"), song(11, 21, "Solo")});
  ada.strikes = 1;
  ada.flagged_no_show = true;
  ada.last_performed_turn = 4;
  ada.had_turn_this_lap = true;
  line.slots.emplace_back(ada);
  line.slots.emplace_back(entry(2, "Bé\tn", {song(12, 22, "Línea\n/ü")}));
  auto cy = entry(3, "Cy", {song(13, 23, "Paused song")});
  cy.paused = true;
  line.pause_queue.emplace_back(cy);
  line.idle_singers.emplace_back(entry(4, "Dot"));
  line.guest_tax = 50;
  line.turns_completed = 7;
  line.performed_turns = {{U(1), 4}};
  line.restored_from_pause = {U(3)};
  line.join_policy = rotation::JoinPolicy::EndOfLap;
  line.alternation = {3, false};
  line.alternation_cadence = rotation::AlternationCadence{true, 2};
  line.auto_remove_empty = true;
  // The incoming tables agree with each other: tok-1 is reserved and holds delivery 2, tok-0 is
  // settled and holds delivery 1, and next stands at 2. The names used as keys are in lower case.
  line.incoming_reservations = {{"tok-1", {"ada \"the\" voice\\"}}};
  line.incoming_identities = {{"tok-1", {{"ada \"the\" voice\\", U(1)}}}};
  line.settled_reservations = {"tok-0"};
  line.incoming_order.next = 2;
  line.incoming_order.deliveries = {{"tok-1", {2, U(30), false}}, {"tok-0", {1, U(31), true}}};
  line.incoming_order.songs = {{U(31), 1}};
  line.incoming_order.manual_barriers = {{U(1), {1, {U(10), U(11)}}}};
  line.group_solo_turns = {U(2)};
  line.waiting_successors = {{U(1), {U(2)}}};

  // The two times, with and without a fraction of a second, lead to the two written forms checked
  // in the round-trip test.
  show.performed_log.entries = {{U(24), {U(1), U(2)}, at(250ms), 9}, {U(25), {U(2)}, at(), 0}};
  show.duplicate_policy = rotation::DuplicatePolicy::cooldown(45);
  show.pause_deadlines = {{U(3), at(1h + 1ns)}};
  show.pause_expired = {U(4), U(3)};
  // The largest 32-bit unsigned value; max_singers below is likewise at its 8-bit limit, 255.
  show.current_applause = 4294967295u;
  show.show_applause = true;
  show.account_ids = {{U(1), "acct-ada"}};
  show.pending_account_links = {{"eve", "acct-eve"}};
  show.hidden_avatar_accounts = {"acct-b", "acct-a"};
  // It has to stay empty: a value here would not come back from the file, and comparing the two
  // shows would fail.
  show.always_hidden_avatars = {};  // never saved
  show.on_deck_message = "You're next!";
  show.singer_theme = "neon";
  show.tip_config = {"@kj", "kjpal", "$kjcash", "https://tips.example/kj", "Tip jar"};
  show.kj_name = "KJ Max";
  show.max_singers = 255;
  show.presence = {{U(1), {"within", at(), false}}, {U(2), {"beyond", at(1500us), true}}};
  show.banned_singers = {{"Troll", "dev-1", std::nullopt}, {"Other", std::nullopt, "acct-x"}};
  show.device_ids_by_name = {{"ada", "dev-ada"}};
  show.blocked_songs = {{U(26).str(), "Band - Song"}};

  s.song_files = {{U(20).str(), {"/music/a.zip", "Title", "Artist"}}};
  // Requests are kept as free JSON. The numbers cover a fraction, a negative integer and the
  // largest unsigned 64-bit integer, which would lose digits if it passed through a double.
  s.pending_requests = {nlohmann::json::parse(R"({"key":"tok-1","singer_name":"Ada","n":1.5})"),
                        "a bare string", nlohmann::json::parse("[1,-2,18446744073709551615]")};
  s.deck_paths = {std::nullopt, "/break/track.mp3"};
  s.resumable_turn = ResumableTurn{{"Ada"}, "Title", "Artist", true, 12.0, -2.5f, 0.9f};
  return s;
}

TEST(SessionDocument, PopulatedShowRoundTripsValueForValue) {
  const PersistedShowState original = populated_state();
  const std::string bytes = serialize_session(original);
  PersistedShowState back = read_ok(bytes);

  EXPECT_EQ(back.schema_version, original.schema_version);
  // The line is compared by itself first, so a difference there is reported apart from the rest of
  // the show.
  EXPECT_EQ(back.show.line, original.show.line);
  EXPECT_EQ(back.show, original.show);
  EXPECT_EQ(back.song_files, original.song_files);
  EXPECT_EQ(back.pending_requests, original.pending_requests);
  EXPECT_EQ(back.deck_paths, original.deck_paths);
  EXPECT_EQ(back.resumable_turn, original.resumable_turn);
  // Writing the state that was read must give the same bytes, which also catches a difference that
  // the equality operators might not cover.
  EXPECT_EQ(serialize_session(back), bytes);

  // A few written forms the file format fixes.
  EXPECT_THAT(bytes, HasSubstr(R"("name":"Ada \"the\" voice\\")"));
  EXPECT_THAT(bytes, HasSubstr(R"("name":"Bé\tn")"));
  // The newline is written as an escape, while the slash and the accented letters stand unescaped.
  EXPECT_THAT(bytes, HasSubstr(R"("label":"Línea\n/ü")"));
  // Fractions are written in groups of three digits, as many as the value needs: 250 ms gives
  // .250, 1500 us gives .001500, 1 ns gives nine digits, and a whole second has no fraction.
  EXPECT_THAT(bytes, HasSubstr(R"("performed_at":"2026-12-15T03:21:02.250Z")"));
  EXPECT_THAT(bytes, HasSubstr(R"("performed_at":"2026-12-15T03:21:02Z")"));
  EXPECT_THAT(bytes, HasSubstr(R"("since":"2026-12-15T03:21:02.001500Z")"));
  EXPECT_THAT(bytes, HasSubstr("T04:21:02.000000001Z"));
  EXPECT_THAT(bytes, HasSubstr(R"("duplicate_policy":{"mode":"cooldown","minutes":45})"));
  // The request was parsed with singer_name before n; nlohmann::json keeps object keys sorted, so
  // n now comes first.
  EXPECT_THAT(bytes, HasSubstr(R"({"key":"tok-1","n":1.5,"singer_name":"Ada"})"));
  EXPECT_THAT(bytes, HasSubstr(R"("deck_paths":[null,"/break/track.mp3"])"));
  // A whole number keeps its .0, and the tempo is written as the shortest text for a float: 0.9f
  // widened to double would print as 0.8999999761581421.
  EXPECT_THAT(bytes, HasSubstr(R"("position_secs":12.0,"pitch":-2.5,"tempo":0.9})"));
  EXPECT_THAT(bytes, HasSubstr(R"({"name":"Troll","device_id":"dev-1","account_id":null})"));
  EXPECT_THAT(bytes, HasSubstr(R"("alternation_cadence":{"new":true,"run":2})"));
  // Line breaks inside strings are escaped, so a raw one could come only from layout.
  EXPECT_EQ(bytes.find('\n'), std::string::npos) << "not compact";
}

TEST(SessionDocument, LineSnapshotWithGroupsAndTurnRoundTrips) {
  rotation::LineSnapshot snap;
  rotation::Block block;
  block.id = U(40);
  block.song = song(40, 41, "Duet");
  block.seats = {entry(1, "Ada"), entry(2, "Ben", {song(12, 22, "x")})};
  block.band_name = "The Band";
  snap.slots.emplace_back(block);
  // A copy of the named block with another id, so the snapshot holds a band name both as text and
  // as null.
  rotation::Block unnamed = block;
  unnamed.id = U(42);
  unnamed.band_name.reset();
  snap.pause_queue.emplace_back(unnamed);
  // The performers stand as 3, 1, 2 on purpose: their order belongs to the value and must survive.
  snap.pending_groups = {{U(43), song(43, 44, "Trio"), {U(3), U(1), U(2)}, std::nullopt},
                         {U(45), song(45, 46, "Quartet"), {U(1), U(2)}, "Four"}};
  snap.in_progress = rotation::Turn{rotation::TurnKind::group(U(40)), block.song, {U(1), U(2)}};
  snap.guest_tax = 255;  // read as it stands; nothing is clamped here
  // A ratio of 0 comes back unchanged as well, whereas reading a whole session restores the line
  // and clamps the ratio.
  snap.alternation = {0, true};

  std::string text;
  orv::json::Writer w(text);
  // Writes the line record alone, without the session around it, so it can be read back through
  // deserialize_line_snapshot().
  write_line_record(w, snap);
  EXPECT_THAT(text, HasSubstr(R"("kind":{"Group":{"group_id":")"));
  EXPECT_THAT(text, HasSubstr(R"("band_name":null)"));
  auto doc = orv::json::parse(text);
  ASSERT_TRUE(doc) << doc.error().text();
  auto back = deserialize_line_snapshot(doc->root(), doc->text());
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, snap);

  // A solo turn has no group id to carry, so its kind is written as a bare string instead of an
  // object.
  snap.in_progress->kind = rotation::TurnKind::solo();
  // The writer adds to this string, so it must be emptied before a second record is written.
  text.clear();
  orv::json::Writer w2(text);
  write_line_record(w2, snap);
  EXPECT_THAT(text, HasSubstr(R"("kind":"Solo")"));
}

TEST(SessionDocument, SmallestRecordsReadWithEveryDefault) {
  // Schema 2 documents may lack every key that has a default.
  PersistedShowState s = read_ok(show_doc("", R"({"slots":[]})", R"("schema_version":2,)"));
  // The state keeps the version it was read with.
  EXPECT_EQ(s.schema_version, 2u);
  LineShow expected = new_line_show();
  // duplicate_policy is a required key, so the small document has to name one, and "off" is not
  // what a new show starts with.
  expected.duplicate_policy = rotation::DuplicatePolicy::off();
  EXPECT_EQ(s.show, expected);
  EXPECT_TRUE(s.song_files.empty());
  EXPECT_TRUE(s.pending_requests.empty());
  EXPECT_EQ(s.deck_paths, (DeckPaths{}));
  EXPECT_FALSE(s.resumable_turn);
  // The state still says schema 2, but the expected text says 3: writing uses the current version,
  // not the one that was read.
  EXPECT_EQ(serialize_session(s), fresh_document(R"({"mode":"off"})"));

  // Without `schema_version` the document counts as schema 1.
  EXPECT_EQ(read_ok(show_doc("", R"({"slots":[]})", "")).schema_version, 1u);

  // An entry without its two defaulted keys, a block without band name, a banned singer with
  // only a name, an empty tip config and a performed song without applause.
  const std::string line =
      R"({"slots":[{"Seat":{"singer":")" + U(1).str() +
      R"(","name":"Ada","pocket":[],"strikes":0,"flagged_no_show":false,"paused":false}},)"
      R"({"Block":{"id":")" +
      U(2).str() + R"(","song":{"request_id":")" + U(2).str() + R"(","song_id":")" + U(3).str() +
      R"(","label":"L"},"seats":[]}}]})";
  const std::string extra = R"(,"banned_singers":[{"name":"X"}],"tip_config":{})";
  std::string doc = show_doc(extra, line);
  const std::string log = R"("performed_log":{"entries":[{"song_id":")" + U(3).str() +
                          R"(","singer_ids":[],"performed_at":"2026-12-15T03:21:02Z"}]})";
  // The text being replaced is 30 characters long, so the whole empty log record gives way to one
  // with a single song.
  doc.replace(doc.find(R"("performed_log":{"entries":[]})"), 30, log);
  s = read_ok(doc);
  ASSERT_EQ(s.show.line.slots.size(), 2u);
  // lone() gives a null pointer when the slot holds a block, hence the check before it is used.
  const auto* ada = s.show.line.slots[0].lone();
  ASSERT_TRUE(ada);
  ASSERT_TRUE(s.show.line.slots[1].block());
  EXPECT_FALSE(s.show.line.slots[1].block()->band_name);
  EXPECT_FALSE(ada->last_performed_turn);
  EXPECT_FALSE(ada->had_turn_this_lap);
  EXPECT_EQ(s.show.banned_singers, (std::vector<BannedSingerView>{{"X", {}, {}}}));
  EXPECT_EQ(s.show.tip_config, TipConfig{});
  ASSERT_EQ(s.show.performed_log.entries.size(), 1u);
  EXPECT_EQ(s.show.performed_log.entries[0].applause, 0u);
  // Keys that were missing on reading are written out with their defaults: null for the last turn,
  // the ids and the band name, false for the lap flag and 0 for the applause.
  const std::string written = serialize_session(s);
  EXPECT_THAT(written, HasSubstr(R"("last_performed_turn":null,"had_turn_this_lap":false)"));
  EXPECT_THAT(written, HasSubstr(R"({"name":"X","device_id":null,"account_id":null})"));
  EXPECT_THAT(written, HasSubstr(R"("seats":[],"band_name":null)"));
  EXPECT_THAT(written, HasSubstr(R"("applause":0})"));
}

TEST(SessionDocument, LenientFormsRead) {
  const Uuid ada = U(1);
  // The id without its dashes is one of the accepted forms; the upper-case one below is another.
  std::string hex = ada.str();
  std::erase(hex, '-');
  const std::string upper = ascii_upper(ada.str());

  // An entry as an array of its values, ids in four other text forms, a solo turn as {"Solo":
  // null}, a record as an array stopping before its defaulted keys.
  const std::string line = R"({"slots":[{"Seat":[")" + upper + R"(","Ada",[["urn:uuid:)" +
                           U(10).str() + R"(","{)" + U(20).str() +
                           R"(}","Song"]],0,false,false]}],"in_progress":{"kind":{"Solo":null},)"
                           R"("song":[")" +
                           U(10).str() + R"(",")" + hex + R"(","Song"],"performers":[")" + hex +
                           R"("]},"alternation":{"new_per_returning":false,"ratio":9}})";
  // 05:21:02 at offset +02:00 is 03:21:02 UTC, the same instant as at().
  const std::string extra = R"(,"presence":{")" + upper +
                            R"(":{"state":"beyond","since":"2026-12-15T05:21:02+02:00",)"
                            R"("alerted":false}})";
  std::string doc = show_doc(extra, line);
  // The duplicate policy's tag may stand after its fields.
  doc.replace(doc.find(R"({"mode":"off"})"), 14, R"({"minutes":5,"mode":"cooldown"})");
  // Inserted before the final brace, so both members land at the top level. The three numbers are
  // written as integers on purpose, although the fields are floating point.
  doc.insert(doc.size() - 1, R"(,"deck_paths":[null,"/b.mp3"],"resumable_turn":{"singer_names":[],)"
                             R"("song_title":"T","song_artist":"","has_file":false,)"
                             R"("position_secs":12,"pitch":0,"tempo":1})");
  PersistedShowState s = read_ok(doc);

  ASSERT_EQ(s.show.line.slots.size(), 1u);
  const auto* e = s.show.line.slots[0].lone();
  ASSERT_TRUE(e);
  // The id was given in capitals and must equal the usual one: ids are compared by value, not by
  // text.
  EXPECT_EQ(e->singer, ada);
  // The request id came with the urn:uuid: prefix and the song id in braces; both read as plain
  // ids.
  EXPECT_EQ(e->pocket, (std::vector<rotation::LineSong>{song(10, 20, "Song")}));
  ASSERT_TRUE(s.show.line.in_progress);
  EXPECT_FALSE(s.show.line.in_progress->kind.is_group());
  EXPECT_EQ(s.show.line.alternation.ratio, 4);  // restoring clamps it
  EXPECT_EQ(s.show.duplicate_policy, rotation::DuplicatePolicy::cooldown(5));
  EXPECT_EQ(s.show.presence.at(ada).since, at());
  EXPECT_EQ(s.deck_paths, (DeckPaths{std::nullopt, "/b.mp3"}));
  ASSERT_TRUE(s.resumable_turn);
  EXPECT_EQ(s.resumable_turn->position_secs, 12.0);

  // None of the lenient forms survives a rewrite: ids return to lower case with dashes, the solo
  // turn to a bare string, the time to UTC and integers to floating point.
  const std::string written = serialize_session(s);
  EXPECT_THAT(written, HasSubstr(R"("singer":")" + ada.str() + R"(")"));
  EXPECT_THAT(written, HasSubstr(R"("kind":"Solo")"));
  EXPECT_THAT(written, HasSubstr(R"({"mode":"cooldown","minutes":5})"));
  EXPECT_THAT(written, HasSubstr(R"("since":"2026-12-15T03:21:02Z")"));
  EXPECT_THAT(written, HasSubstr(R"("position_secs":12.0,"pitch":0.0,"tempo":1.0})"));
  // "off" ignores a `minutes` key and is written without one.
  std::string off = show_doc();
  // 14 is the length of the policy object being replaced.
  off.replace(off.find(R"({"mode":"off"})"), 14, R"({"mode":"off","minutes":5})");
  EXPECT_THAT(serialize_session(read_ok(off)), HasSubstr(R"("duplicate_policy":{"mode":"off"},)"));
}

TEST(SessionDocument, IndentedDocumentReadsAndUnknownKeysAreDropped) {
  // Holds unknown keys at the top level and inside the line, and white space of several kinds
  // after the closing brace.
  const std::string pretty =
      "{\n  \"schema_version\": 3,\n  \"future_key\": {\"a\": [1, 2]},\n  \"show\": {\n"
      "    \"line\": {\"slots\": [], \"later\": null},\n"
      "    \"performed_log\": {\"entries\": []},\n"
      "    \"duplicate_policy\": {\"mode\": \"session_ban\"}\n  }\n}\n\t \r\n";
  PersistedShowState s = read_ok(pretty);
  // Equal to the fresh document byte for byte, so neither the unknown keys nor the indentation
  // leaves a trace.
  EXPECT_EQ(serialize_session(s), fresh_document());
}

// One document that must be refused and the error expected for it. With prefix set, the line and
// column at the end are left open, so the row does not depend on the length of the document.
struct Refusal {
  const char* what;
  std::string doc;
  std::string error;  // the whole text, or its start when `prefix`
  bool prefix = false;
};

// Swaps one piece of a complete entry; an empty replace_from leaves it whole. A piece that is not
// found makes replace() throw, so a mistyped row cannot turn into a readable entry unnoticed.
std::string entry_json(std::string_view replace_from, std::string_view replace_to) {
  std::string e =
      R"({"singer":")" + U(1).str() +
      R"(","name":"Ada","pocket":[],"strikes":0,"flagged_no_show":false,"paused":false})";
  if (!replace_from.empty()) e.replace(e.find(replace_from), replace_from.size(), replace_to);
  return e;
}

// Wraps a single slot, given as JSON text, in the smallest line that can be read.
std::string seat_line(std::string_view slot) {
  return std::string(R"({"slots":[)") + std::string(slot) + "]}";
}

TEST(SessionDocument, RefusalsNameWhatAndWhere) {
  // The missing key is known only when the show object closes. Its closing brace is the 82nd
  // character, which is the column the first row expects.
  const std::string no_log = R"({"schema_version":3,"show":{"line":{"slots":[]},)"
                             R"("duplicate_policy":{"mode":"off"}}})";
  // It has no schema_version, which is allowed and counts as schema 1, so the refusal comes from
  // the missing minutes.
  const std::string cooldown_without_minutes =
      std::string(R"({"show":{"line":{"slots":[]},"performed_log":{"entries":[]},)") +
      R"("duplicate_policy":{"mode":"cooldown"}}})";
  // Integers are refused just past their range, as 4294967296 for a u32 and 256 for a u8, and 4.0
  // is refused because it is written as a float, though its value is whole. Variant names must
  // match in letter case, and a repeated key is an error where an unknown one is dropped.
  const std::vector<Refusal> cases = {
      {"show without performed_log", no_log, "missing field `performed_log` at line 1 column 82"},
      {"the first missing key in table order", R"({"show":{"duplicate_policy":{"mode":"off"}}})",
       "missing field `line`", true},
      {"no show", R"({"schema_version":3})", "missing field `show`", true},
      {"cooldown without minutes", cooldown_without_minutes, "missing field `minutes`", true},
      {"mode twice",
       show_doc().replace(show_doc().find(R"({"mode":"off"})"), 14,
                          R"({"mode":"off","mode":"off"})"),
       "duplicate field `mode`", true},
      {"mode in capitals", show_doc().replace(show_doc().find(R"("off")"), 5, R"("Cooldown")"),
       "unknown variant `Cooldown`, expected one of `off`, `session_ban`, `cooldown`", true},
      {"minutes beyond u32",
       show_doc().replace(show_doc().find(R"({"mode":"off"})"), 14,
                          R"({"mode":"cooldown","minutes":4294967296})"),
       "invalid value: integer `4294967296`, expected u32", true},
      {"max_singers 256", show_doc(R"(,"max_singers":256)"),
       "invalid value: integer `256`, expected u8", true},
      {"max_singers -1", show_doc(R"(,"max_singers":-1)"), "invalid value: integer `-1`", true},
      {"max_singers 4.0", show_doc(R"(,"max_singers":4.0)"),
       "invalid type: floating point `4.0`, expected u8", true},
      {"kj_name null", show_doc(R"(,"kj_name":null)"), "invalid type: null, expected a string",
       true},
      {"venmo null", show_doc(R"(,"tip_config":{"venmo":null})"), "invalid type: null", true},
      {"banned_singers not an array", show_doc(R"(,"banned_singers":{})"), "invalid type: map",
       true},
      {"since not RFC 3339",
       show_doc(R"(,"presence":{")" + U(1).str() +
                R"(":{"state":"x","since":"yesterday","alerted":false}})"),
       "input contains invalid characters", true},
      {"map key not a UUID", show_doc(R"(,"pause_deadlines":{"abc":"2026-12-15T03:21:02Z"})"),
       "UUID parsing failed: invalid length: found 3", true},
      {"a performed song without performed_at",
       show_doc().replace(show_doc().find(R"("entries":[])"), 12,
                          R"("entries":[{"song_id":")" + U(1).str() + R"(","singer_ids":[]}])"),
       "missing field `performed_at`", true},
      {"line without slots", show_doc("", R"({"pause_queue":[],"guest_tax":100})"),
       "missing field `slots`", true},
      {"entry without strikes",
       show_doc("", seat_line(R"({"Seat":)" + entry_json(R"("strikes":0,)", "") + "}")),
       "missing field `strikes`", true},
      {"strikes 256",
       show_doc("",
                seat_line(R"({"Seat":)" + entry_json("\"strikes\":0", "\"strikes\":256") + "}")),
       "invalid value: integer `256`, expected u8", true},
      {"strikes 1.5",
       show_doc("",
                seat_line(R"({"Seat":)" + entry_json("\"strikes\":0", "\"strikes\":1.5") + "}")),
       "invalid type: floating point `1.5`, expected u8", true},
      {"an entry key twice",
       show_doc("", seat_line(R"({"Seat":)" +
                              entry_json(R"("name":"Ada",)", R"("name":"Ada","name":"B",)") + "}")),
       "duplicate field `name`", true},
      {"a bare Seat", show_doc("", seat_line(R"("Seat")")), "invalid type: unit variant", true},
      {"a slot of another name", show_doc("", seat_line(R"({"seat":)" + entry_json("", "") + "}")),
       "unknown variant `seat`, expected `Seat` or `Block`", true},
      {"a second key behind the variant",
       show_doc("", seat_line(R"({"Seat":)" + entry_json("", "") + R"(,"x":1})")),
       "invalid value: map, expected map with a single key", true},
      {"turn kind Group",
       show_doc("", R"({"slots":[],"in_progress":{"kind":"Group","song":{)"
                    R"("request_id":")" +
                        U(1).str() + R"(","song_id":")" + U(2).str() +
                        R"(","label":"x"},"performers":[]}})"),
       "invalid type: unit variant, expected struct variant", true},
      {"join policy in other letter case",
       show_doc("", R"({"slots":[],"join_policy":"End-of-line"})"), "unknown variant `End-of-line`",
       true},
      {"incoming_order without songs",
       show_doc("", R"({"slots":[],"incoming_order":{"next":0,"deliveries":{},)"
                    R"("manual_barriers":{}}})"),
       "missing field `songs`", true},
      {"alternation ratio 300",
       show_doc("", R"({"slots":[],"alternation":{"ratio":300,"new_per_returning":true}})"),
       "invalid value: integer `300`, expected u8", true},
      {"text after the document", fresh_document() + "x", "trailing characters", true},
      {"a byte-order mark", "\xEF\xBB\xBF" + fresh_document(), "expected value at line 1 column 1"},
      {"an empty file", "", "EOF while parsing a value", true},
      {"a truncated file", fresh_document().substr(0, 200), "EOF while parsing", true},
  };
  for (const auto& c : cases) {
    auto r = parse_session(c.doc);
    // Stops the test if a document is accepted, because error() below may be asked only of a
    // failed result.
    ASSERT_FALSE(r.has_value()) << c.what;
    const std::string text = r.error().text();
    if (c.prefix)
      EXPECT_THAT(text, StartsWith(c.error)) << c.what;
    else
      EXPECT_EQ(text, c.error) << c.what;
    // Holds for the prefix rows too: the exact position is left open there, but there must be one.
    EXPECT_THAT(text, HasSubstr(" at line ")) << c.what << ": " << text;
  }
}

TEST(SessionDocument, DeckPathsAndResumableTurnForms) {
  // The member goes in before the last brace and so becomes a top-level key beside "show".
  auto with_top = [](std::string_view member) {
    std::string d = show_doc();
    d.insert(d.size() - 1, std::string(",") + std::string(member));
    return d;
  };
  // deck_paths must be an array of exactly two items, each null or a string; one item, three
  // items, a number or null in place of the array is refused. The turn in the last case lacks
  // tempo, which has no default.
  for (const char* bad : {R"("deck_paths":["/a"])", R"("deck_paths":[null,null,null])",
                          R"("deck_paths":[1,null])", R"("deck_paths":null)",
                          R"("resumable_turn":{"singer_names":[],"song_title":"","song_artist":"",)"
                          R"("has_file":false,"position_secs":0,"pitch":0})"})
    EXPECT_FALSE(parse_session(with_top(bad))) << bad;
  // Unlike deck_paths, the turn may be null as a whole, which reads as no turn to resume.
  EXPECT_FALSE(read_ok(with_top(R"("resumable_turn":null)")).resumable_turn);
}

}  // namespace
}  // namespace orv::show
