// Records, string enumerations and tagged variants: the show link's internally tagged messages
// (positions only for failures of the text) and the session file's records (always positions).
#include <gtest/gtest.h>

#include <array>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "core/json/json.hpp"

namespace json = orv::json;

namespace linktest {

// This alternative has no json_record overload of its own. Its single field is listed inside
// json_variants(const ServerMsg*), so a member added here stays out of the JSON until it is added
// there too.
struct BannedSingers {
  std::vector<std::string> singers;
};
// The JSON order comes from the .field() calls in json_record(const NewRequest*), not from the
// order of these members. Keep the two in step, because the array form of the message is read by
// position.
struct NewRequest {
  std::string request_id;
  // Left out of an object this reads as empty although the field is not marked defaulted, and null
  // gives the same. In the array form the element must be present: ["new_request","r"] stops here
  // with "invalid length 1".
  std::optional<std::string> band_name;
  std::uint32_t singer_count = 0;
  std::vector<std::string> singer_names;
  std::string title;
};
// Carries no data, so it is registered as a unit: {"type":"remote_play"} and ["remote_play"] both
// read to it, while the array form refuses an extra element.
struct RemotePlay {};
// Read either as an object or as an array of up to seven elements in the order of its record. The
// optional-looking members are plain strings; what lets them be absent is the defaulted mark in
// json_record below.
struct HostSlotView {
  std::string request_id;
  std::uint32_t slot = 0;
  std::string singer_name;
  bool is_current = false;
  std::string song_title;
  std::string song_artist;
  std::string singer_id;
};
// Holds nested records, so a failure inside one slot makes the whole message fail, with the text
// of the inner record, such as "missing field `slot`".
struct RotationState {
  std::vector<HostSlotView> host_slots;
  std::int64_t at = 0;
};
using ServerMsg = std::variant<BannedSingers, NewRequest, RemotePlay, RotationState>;

// The pointer parameter is unnamed and unused: its type alone picks the overload, so no object is
// needed to ask for the description. The description is a function-local static, built on the
// first call, and the returned reference stays valid afterwards.
const json::Record& json_record(const HostSlotView*) {
  using V = HostSlotView;
  // The order of the calls is the order of the array form. For [] the defaulted request_id is
  // filled in first and the required slot then fails, which is why the error says "invalid length
  // 1" and not 0. Moving a field changes both the accepted arrays and these texts.
  static const json::Record r = json::record<V>("HostSlotView")
                                    .field("request_id", &V::request_id, json::defaulted)
                                    .field("slot", &V::slot)
                                    .field("singer_name", &V::singer_name)
                                    .field("is_current", &V::is_current)
                                    .field("song_title", &V::song_title, json::defaulted)
                                    .field("song_artist", &V::song_artist, json::defaulted)
                                    .field("singer_id", &V::singer_id, json::defaulted);
  return r;
}

// The variant table names this type without a builder, so its fields come from this record. The
// array form counts these five fields after the tag.
const json::Record& json_record(const NewRequest*) {
  using V = NewRequest;
  // The mark on title makes it optional in both forms: ["new_request","r",null,2,["A","B"]] has
  // four values after the tag and reads, with title left as its default.
  static const json::Record r = json::record<V>("NewRequest")
                                    .field("request_id", &V::request_id)
                                    .field("band_name", &V::band_name)
                                    .field("singer_count", &V::singer_count)
                                    .field("singer_names", &V::singer_names)
                                    .field("title", &V::title, json::defaulted);
  return r;
}

// Ties each alternative of ServerMsg to its tag text. The alternative's place in the std::variant,
// not its place in this table, decides the index() that the tests compare: banned_singers 0,
// new_request 1, remote_play 2, rotation_state 3.
const json::Variants& json_variants(const ServerMsg*) {
  // The two names given to fields() serve different ends. The first is the tag matched in the
  // text, case included; the second appears in errors such as "struct variant
  // ServerToHostMessage::BannedSingers". The order of registration is also the order in which the
  // unknown variant error lists the tags, so kTags must follow it.
  static const json::Variants v =
      json::internally_tagged<ServerMsg>("ServerToHostMessage", "type")
          .fields<BannedSingers>("banned_singers", "BannedSingers",
                                 [](json::RecordBuilder<BannedSingers>& r) {
                                   // Not defaulted, so {"type":"banned_singers"} fails with a
                                   // missing field and does not read as an empty list.
                                   r.field("singers", &BannedSingers::singers);
                                 })
          .fields<NewRequest>("new_request", "NewRequest")
          .unit<RemotePlay>("remote_play")
          .fields<RotationState>("rotation_state", "RotationState",
                                 [](json::RecordBuilder<RotationState>& r) {
                                   // A missing host_slots is an error, and so is null, but at may
                                   // be left out and then keeps the member's initial 0.
                                   r.field("host_slots", &RotationState::host_slots)
                                       .field("at", &RotationState::at, json::defaulted);
                                 });
  return v;
}

}  // namespace linktest

namespace {

using linktest::ServerMsg;

// Folds a read into one string so that a table can hold successes and failures alike. The index is
// written on success and left alone on failure, and a caller that does not need it may pass
// nothing.
std::string link_read(std::string_view text, std::size_t* index = nullptr) {
  // With text_only, failures of the grammar and of the tag keep their line and column, while
  // failures found when the chosen alternative's fields are read have none. The expected texts in
  // the table below depend on this choice.
  auto m = json::read<ServerMsg>(text, {.positions = json::Positions::text_only});
  if (!m) return m.error().text();
  if (index) *index = m->index();
  return "ok";
}

// Shared by the unknown variant cases, which append their own position after it. It has to change
// together with the tags in json_variants(const ServerMsg*).
constexpr const char* kTags =
    "one of `banned_singers`, `new_request`, `remote_play`, `rotation_state`";

}  // namespace

// Pins the exact error texts, so any change of wording, of the order of checks or of a column in
// the library shows up here.
TEST(JsonTaggedEnum, ShowLinkReadingRules) {
  // The index is compared for "ok" rows only; in failure rows it keeps its default of 0 and means
  // nothing.
  struct Case {
    std::string text;
    std::string result;  // "ok" or the error text
    std::size_t index = 0;
  };
  // The enclosing object counts as a level too. With 126 arrays inside it there are 127 open
  // containers, which reads; one more is refused. The prefix before the arrays is 26 bytes long,
  // so the 127th bracket stands at column 26 + 127 = 153.
  const std::string nested126 = std::string(126, '[') + std::string(126, ']');
  const std::string nested127 = std::string(127, '[') + std::string(127, ']');
  // Columns count bytes up to and including the one that decided the failure. In the row with two
  // type keys the first pair ends at column 21, the comma is 22 and the second key's closing quote
  // is 28. A wrong scalar is reported at its end, a wrong sequence just before its opening
  // bracket, hence column 8 for the array given as tag.
  const std::vector<Case> cases = {
      {R"({"singers":[],"type":"banned_singers"})", "ok", 0},
      {" \t{\"type\":\"remote_play\"}\r\n", "ok", 2},
      {R"({"type":"remote_play"} x)", "trailing characters at line 1 column 24"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {R"({"type":"remote_play","type":"remote_play"})",
       "duplicate field `type` at line 1 column 28"},
      {R"({"x":1})", "missing field `type` at line 1 column 7"},
      {"[]", "missing field `type` at line 1 column 2"},
      {R"({"type":"Remote_Play"})",
       std::string("unknown variant `Remote_Play`, expected ") + kTags + " at line 1 column 21"},
      {R"({"type":" remote_play"})",
       std::string("unknown variant ` remote_play`, expected ") + kTags + " at line 1 column 22"},
      {R"({"type":"remote\u005fplay"})", "ok", 2},
      {R"({"type":14})",
       "invalid type: integer `14`, expected variant identifier at line 1 column 10"},
      {R"({"type":null})", "invalid type: null, expected variant identifier at line 1 column 12"},
      {R"({"type":["remote_play"]})",
       "invalid type: sequence, expected variant identifier at line 1 column 8"},
      {R"("remote_play")",
       "invalid type: string \"remote_play\", expected internally tagged enum "
       "ServerToHostMessage at line 1 column 13"},
      {"5",
       "invalid type: integer `5`, expected internally tagged enum ServerToHostMessage at "
       "line 1 column 1"},
      {"null",
       "invalid type: null, expected internally tagged enum ServerToHostMessage at line 1 "
       "column 4"},
      {R"({"type":"remote_play","junk":{"a":[1,2]}})", "ok", 2},
      {R"(["remote_play"])", "ok", 2},
      {R"(["remote_play",0])", "invalid length 1, expected 0 elements in sequence"},
      {R"({"type":"banned_singers","singers":["A"],"extra":null})", "ok", 0},
      {R"({"type":"banned_singers","singers":["A"],"singers":["B"]})", "duplicate field `singers`"},
      {R"(["banned_singers",["A","B"]])", "ok", 0},
      {R"(["banned_singers"])",
       "invalid length 0, expected struct variant ServerToHostMessage::BannedSingers with 1 "
       "element"},
      {R"(["banned_singers",[],[]])", "invalid length 2, expected 1 element in sequence"},
      // Variant failures come before trailing characters and carry no position.
      {R"({"type":"banned_singers"} x)", "missing field `singers`"},
      // The tag is matched as it is met: a later syntax error is not reached.
      {R"({"type":"bogus","x":[1,})",
       std::string("unknown variant `bogus`, expected ") + kTags + " at line 1 column 15"},
      {R"({"x":[1,],"type":"remote_play"})", "trailing comma at line 1 column 9"},
      {R"({"type":"new_request","request_id":"r","singer_count":4294967296,"singer_names":[]})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"type":"new_request","request_id":"r","singer_count":-1,"singer_names":[]})",
       "invalid value: integer `-1`, expected u32"},
      {R"({"type":"new_request","request_id":"r","singer_count":7.0,"singer_names":[]})",
       "invalid type: floating point `7.0`, expected u32"},
      {R"({"type":"new_request","request_id":null,"singer_count":1,"singer_names":[]})",
       "invalid type: null, expected a string"},
      {R"({"type":"new_request","request_id":"r","singer_count":1,"singer_names":"A"})",
       "invalid type: string \"A\", expected a sequence"},
      {R"({"type":"new_request","request_id":"r","singer_count":1,"singer_names":[]})", "ok", 1},
      {R"(["new_request","r"])",
       "invalid length 1, expected struct variant ServerToHostMessage::NewRequest with 5 "
       "elements"},
      {R"(["new_request","r",null,2,["A","B"]])", "ok", 1},
      {R"(["new_request","r",null,2,["A","B"],"t","x"])",
       "invalid length 6, expected 5 elements in sequence"},
      {R"({"type":"rotation_state","host_slots":[5]})",
       "invalid type: integer `5`, expected struct HostSlotView"},
      {R"({"type":"rotation_state","host_slots":[[]]})",
       "invalid length 1, expected struct HostSlotView with 7 elements"},
      {R"({"type":"rotation_state","host_slots":[["",0,"A",true,"","","",9]]})",
       "invalid length 8, expected 7 elements in sequence"},
      {R"({"type":"rotation_state","host_slots":[{"Slot":1,"singer_name":"A","is_current":true}]})",
       "missing field `slot`"},
      {R"({"type":"rotation_state","host_slots":[{"slot":-1,"singer_name":"A","is_current":true}]})",
       "invalid value: integer `-1`, expected u32"},
      {R"({"type":"rotation_state","host_slots":null})", "invalid type: null, expected a sequence"},
      {R"({"type":"rotation_state","host_slots":[],"at":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"type":"rotation_state","host_slots":[],"at":1e3})",
       "invalid type: floating point `1000.0`, expected i64"},
      {R"({"type":"rotation_state","host_slots":[],"at":18446744073709551616})",
       "invalid type: floating point `1.8446744073709552e19`, expected i64"},
      {R"({"type":"rotation_state","host_slots":[],"at":-0})",
       "invalid type: floating point `-0.0`, expected i64"},
      {"{\"type\":\"remote_play\",\"j\":" + nested126 + "}", "ok", 2},
      {"{\"type\":\"remote_play\",\"j\":" + nested127 + "}",
       "recursion limit exceeded at line 1 column 153"},
  };
  for (const Case& c : cases) {
    // 99 is no index of ServerMsg, so a read that reports "ok" without setting the index cannot
    // match by accident.
    std::size_t index = 99;
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the input is
    // printed because the rows have no names.
    EXPECT_EQ(link_read(c.text, &index), c.result) << "input: " << c.text;
    if (c.result == "ok") {
      EXPECT_EQ(index, c.index) << "input: " << c.text;
    }
  }
}

// Checks the values themselves, which the table above leaves out, and the exact text that writing
// gives.
TEST(JsonTaggedEnum, ReadsFieldsAndWritesThemBack) {
  // The tag comes after two fields and an unknown key here, so the reader has to find type first
  // and may not depend on the order of keys. The unknown x is skipped even though it holds nested
  // containers.
  auto m = json::read<ServerMsg>(
      R"({"singer_names":["A","B"],"x":{"deep":[1]},"singer_count":2,"type":"new_request","request_id":"r1"})");
  ASSERT_TRUE(m.has_value()) << m.error().text();
  // Safe to take by reference because m stays alive to the end of the test; std::get would throw
  // if another alternative had been chosen.
  const auto& r = std::get<linktest::NewRequest>(*m);
  EXPECT_EQ(r.request_id, "r1");
  EXPECT_FALSE(r.band_name.has_value());
  EXPECT_EQ(r.singer_count, 2u);
  EXPECT_EQ(r.singer_names, (std::vector<std::string>{"A", "B"}));
  // Writing does not mirror the input: the tag goes first, the fields follow in record order, the
  // empty optional becomes null and the defaulted title is written out as an empty string.
  EXPECT_EQ(json::write(*m),
            R"({"type":"new_request","request_id":"r1","band_name":null,"singer_count":2,)"
            R"("singer_names":["A","B"],"title":""})");
  // An empty list is still written, since the field is required when the text is read back.
  EXPECT_EQ(json::write(ServerMsg{linktest::BannedSingers{}}),
            R"({"type":"banned_singers","singers":[]})");
  EXPECT_EQ(json::write(ServerMsg{linktest::RemotePlay{}}), R"({"type":"remote_play"})");

  // The outer message is in array form, and its two slots use different forms: an object, then an
  // array of four elements. The last three fields of the second slot and the message's own at are
  // defaulted, so both short arrays are accepted.
  auto rs = json::read<ServerMsg>(
      R"(["rotation_state",[{"slot":0,"singer_name":"A","is_current":true},["id",1,"B",false]]])");
  ASSERT_TRUE(rs.has_value()) << rs.error().text();
  const auto& slots = std::get<linktest::RotationState>(*rs).host_slots;
  // Must stop the test on a mismatch, as slots[1] below would otherwise read past the end.
  ASSERT_EQ(slots.size(), 2u);
  EXPECT_EQ(slots[1].request_id, "id");
  EXPECT_EQ(slots[1].slot, 1u);
  EXPECT_EQ(slots[1].singer_name, "B");
  EXPECT_EQ(slots[1].song_title, "");
}

// The same kinds of failure as in the link table, read with the other two position settings.
TEST(JsonTaggedEnum, PositionOptionReachesVariantFailures) {
  // This text is 25 bytes long and the missing field is noticed at its closing brace, which gives
  // column 25 below. With text_only the same input yields the message without a position.
  const std::string text = R"({"type":"banned_singers"})";
  EXPECT_EQ(json::read<ServerMsg>(text, {.positions = json::Positions::always}).error().text(),
            "missing field `singers` at line 1 column 25");
  // The link table expects a position for a missing tag; never removes it there as well.
  EXPECT_EQ(json::read<ServerMsg>("{} ", {.positions = json::Positions::never}).error().text(),
            "missing field `type`");
  // Even a grammar failure, which text_only would place, carries no position under never.
  EXPECT_EQ(json::read<ServerMsg>("{]", {.positions = json::Positions::never}).error().text(),
            "key must be a string");
}

// ---- session-file style records ----

namespace sessiontest {

// The names in the JSON differ from these: alternate is written "alternate-new-returning". The
// mapping is in json_enum below, and the numeric values are not stored.
enum class JoinPolicy { end_of_line, end_of_lap, alternate };
// All three fields are required, but the record may come as an array, as in the pocket of the
// round-trip test: two ids and a label.
struct LineSong {
  orv::Uuid request_id;
  orv::Uuid song_id;
  std::string label;
};
// The first three members must be present in the text; the rest may be missing, and are still
// written out when the entry is saved.
struct LineEntry {
  orv::Uuid id;
  std::string name;
  // The width of the member sets the accepted range: 255 reads, 256 fails with "expected u8".
  std::uint8_t strikes = 0;
  std::vector<LineSong> pocket;
  std::optional<std::uint64_t> last_performed_turn;
  bool had_turn_this_lap = false;
};
// Its id and seats are required, an empty seats array being enough, while band_name may be left
// out.
struct Block {
  orv::Uuid id;
  std::vector<LineEntry> seats;
  std::optional<std::string> band_name;
};
using Slot = std::variant<LineEntry, Block>;
// Written as the bare text "Solo". Reading also takes {"Solo":null}, but any other content, such
// as 5, is refused.
struct Solo {};
// Has data, so the bare text "Group" is an error and the object form {"Group":{"group_id":...}} is
// required.
struct Group {
  orv::Uuid group_id;
};
using TurnKind = std::variant<Solo, Group>;
// Off and SessionBan are empty types that differ only as alternatives of DuplicatePolicy. Off
// stands first, so a default-constructed policy holds it.
struct Off {};
struct SessionBan {};
// The only alternative of DuplicatePolicy with a field: minutes stands beside mode in the same
// object, not in an object of its own.
struct Cooldown {
  std::uint32_t minutes = 0;
};
using DuplicatePolicy = std::variant<Off, SessionBan, Cooldown>;
// Used as the value type of the presence map, where the key supplies the id. None of its fields
// may be left out.
struct Presence {
  std::string state;
  orv::SysTime since{};
  bool alerted = false;
};
// Only slots and duplicate_policy are required in the text. For every other key the initial value
// given here is what a document without that key ends up with, so changing an initialiser changes
// how such documents read.
struct Show {
  std::vector<Slot> slots;
  DuplicatePolicy duplicate_policy;
  std::optional<TurnKind> kind;
  JoinPolicy join_policy = JoinPolicy::end_of_line;
  // Keys are ids written as text. They are compared as ids, not as spelling, so an upper-case key
  // is written back in lower case.
  std::map<orv::Uuid, Presence> presence;
  // A set, so repeated names in the array collapse and the written order is the sorted one.
  std::set<std::string> hidden;
  std::uint8_t max_singers = 4;
  // The array must hold exactly two elements, each null or a string: one or three are refused,
  // while a missing key gives [null,null].
  std::array<std::optional<std::string>, 2> deck_paths;
  // Values of any shape pass through unread. They are held as nlohmann::json, whose objects sort
  // their keys, so the order of keys in the input is not kept.
  std::vector<nlohmann::json> pending;
  std::optional<double> position;
  float pitch = 1.0f;
};

// Chosen by its pointer type like the record functions, but yields a plain list of names for an
// enumeration that carries no data.
const json::Enum& json_enum(const JoinPolicy*) {
  // Matching is by exact text: "End-of-line" is an unknown variant. The error lists the names in
  // this order, and the failure table repeats that list.
  static const json::Enum e = json::enumeration<JoinPolicy>(
      "JoinPolicy", {{"end-of-line", JoinPolicy::end_of_line},
                     {"end-of-lap", JoinPolicy::end_of_lap},
                     {"alternate-new-returning", JoinPolicy::alternate}});
  return e;
}
// Field order matters here beyond writing, since the round-trip test reads this record from an
// array: request_id, song_id, label.
const json::Record& json_record(const LineSong*) {
  static const json::Record r = json::record<LineSong>("LineSong")
                                    .field("request_id", &LineSong::request_id)
                                    .field("song_id", &LineSong::song_id)
                                    .field("label", &LineSong::label);
  return r;
}
// Reached both for the "Seat" alternative of Slot and for the elements of seats in a block, so a
// change here affects both places.
const json::Record& json_record(const LineEntry*) {
  using V = LineEntry;
  // The three required fields come first. An object with just id and name therefore fails with
  // "missing field `strikes`", while leaving out the last three is accepted.
  static const json::Record r =
      json::record<V>("LineEntry")
          .field("id", &V::id)
          .field("name", &V::name)
          .field("strikes", &V::strikes)
          .field("pocket", &V::pocket, json::defaulted)
          .field("last_performed_turn", &V::last_performed_turn, json::defaulted)
          .field("had_turn_this_lap", &V::had_turn_this_lap, json::defaulted);
  return r;
}
// Supplies the fields of the "Block" alternative, because json_variants(const Slot*) gives no
// builder for it.
const json::Record& json_record(const Block*) {
  static const json::Record r = json::record<Block>("Block")
                                    .field("id", &Block::id)
                                    .field("seats", &Block::seats)
                                    .field("band_name", &Block::band_name, json::defaulted);
  return r;
}
// Each slot is an object with exactly one key that names the alternative. An unknown name is an
// error, and so is a second key beside a valid one.
const json::Variants& json_variants(const Slot*) {
  // The tag "Seat" wraps a whole LineEntry and "Block" takes fields directly. In the JSON both
  // look like {"Name":{...}}; the difference shows in the errors, where the bare text "Seat" gives
  // "expected newtype variant".
  static const json::Variants v =
      json::externally_tagged<Slot>("Slot").newtype<LineEntry>("Seat").fields<Block>("Block");
  return v;
}
// Mixes a unit with an alternative that has fields, so a value may be a text or a map. Anything
// else, such as 5, fails with "expected string or map".
const json::Variants& json_variants(const TurnKind*) {
  static const json::Variants v =
      json::externally_tagged<TurnKind>("TurnKind")
          .unit<Solo>("Solo")
          .fields<Group>("Group", "Group", [](json::RecordBuilder<Group>& r) {
            // Required, so {"Group":{}} names the alternative correctly and still fails on the
            // missing id.
            r.field("group_id", &Group::group_id);
          });
  return v;
}
// Unlike the other two variants of the session, the tag sits inside the object under mode. The
// plain text "off" is therefore refused, and the object {"mode":"off"} is needed.
const json::Variants& json_variants(const DuplicatePolicy*) {
  static const json::Variants v =
      json::internally_tagged<DuplicatePolicy>("DuplicatePolicy", "mode")
          .unit<Off>("off")
          .unit<SessionBan>("session_ban")
          .fields<Cooldown>("cooldown", "Cooldown", [](json::RecordBuilder<Cooldown>& r) {
            // Read from the same object as mode and in either order; the round-trip test puts
            // minutes first. Values above 4294967295 are refused as u32.
            r.field("minutes", &Cooldown::minutes);
          });
  return v;
}
// No field is marked defaulted, so a presence entry must give all three, although the members have
// initial values.
const json::Record& json_record(const Presence*) {
  static const json::Record r = json::record<Presence>("Presence")
                                    .field("state", &Presence::state)
                                    .field("since", &Presence::since)
                                    .field("alerted", &Presence::alerted);
  return r;
}
// The root description. It leans on the descriptions above for its members: slots on Slot and,
// through it, on LineEntry, Block and LineSong.
const json::Record& json_record(const Show*) {
  using V = Show;
  // The order here is the order of the written keys, which two tests compare as text. A new field
  // needs the defaulted mark, or documents that lack it stop reading.
  static const json::Record r = json::record<V>("Show")
                                    .field("slots", &V::slots)
                                    .field("duplicate_policy", &V::duplicate_policy)
                                    .field("kind", &V::kind, json::defaulted)
                                    .field("join_policy", &V::join_policy, json::defaulted)
                                    .field("presence", &V::presence, json::defaulted)
                                    .field("hidden", &V::hidden, json::defaulted)
                                    .field("max_singers", &V::max_singers, json::defaulted)
                                    .field("deck_paths", &V::deck_paths, json::defaulted)
                                    .field("pending", &V::pending, json::defaulted)
                                    .field("position", &V::position, json::defaulted)
                                    .field("pitch", &V::pitch, json::defaulted);
  return r;
}

}  // namespace sessiontest

namespace {

using sessiontest::Show;
// Already in the lower-case hyphenated form that str() gives, so it can be compared directly. Its
// 36 characters also count in the expected columns of the cases that splice it into the text.
constexpr const char* kId = "67e55044-10b1-426f-9247-bb680e5fe0c8";

// The fixed part is 45 bytes long, so extra begins at column 46. A case with ,"max_singers":256
// has its colon at column 60 and the number's last digit at 63. Changing the fixed part shifts all
// the columns expected below. The caller supplies the leading comma.
std::string minimal_show(std::string extra) {
  return R"({"slots":[],"duplicate_policy":{"mode":"off"})" + extra + "}";
}

// Reads with the default options, under which every failure carries a position. Success comes back
// as "ok", so a case that unexpectedly reads shows up as a plain mismatch.
std::string session_error(const std::string& text) {
  auto s = json::read<Show>(text);
  return s ? std::string("ok") : s.error().text();
}

}  // namespace

// The smallest accepted document, spread over lines and with an unknown key, shows both what
// absent keys become and what is written for them.
TEST(JsonRecord, SessionDefaultsAndCompactRewrite) {
  auto s = json::read<Show>(
      "{\n  \"slots\": [],\n  \"duplicate_policy\": {\"mode\": \"off\"},\n"
      "  \"later_version_key\": {\"x\": [1, 2]}\n}\n");
  // Guards the dereferences below, and prints the reader's own message when the document is
  // refused.
  ASSERT_TRUE(s.has_value()) << s.error().text();
  // These come from the member initialisers in Show, since the text names none of the three keys.
  EXPECT_EQ(s->max_singers, 4);
  EXPECT_EQ(s->pitch, 1.0f);
  EXPECT_FALSE(s->kind.has_value());
  // Every key written, in declared order; the unknown key is gone.
  EXPECT_EQ(json::write(*s),
            R"({"slots":[],"duplicate_policy":{"mode":"off"},"kind":null,)"
            R"("join_policy":"end-of-line","presence":{},"hidden":[],"max_singers":4,)"
            R"("deck_paths":[null,null],"pending":[],"position":null,"pitch":1.0})");
}

// Covers the same kinds of mismatch as the link table, but here failures inside nested values also
// keep their line and column.
TEST(JsonRecord, SessionFailuresCarryPositions) {
  struct Case {
    std::string text;
    std::string error;
  };
  // A missing field is reported at the closing brace of its object, so {} gives column 2. A
  // duplicate is reported at the end of the second key: 61 bytes lie before the second comma, and
  // 1 + 13 more make 75. A wrong scalar counts to its last byte, while a map where a sequence
  // belongs is placed just before its brace, at column 55 for hidden.
  const std::vector<Case> cases = {
      {"{}", "missing field `slots` at line 1 column 2"},
      {R"({"duplicate_policy":{"mode":"off"}})", "missing field `slots` at line 1 column 35"},
      {minimal_show(R"(,"max_singers":4,"max_singers":5)"),
       "duplicate field `max_singers` at line 1 column 75"},
      {minimal_show(R"(,"max_singers":256)"),
       "invalid value: integer `256`, expected u8 at line 1 column 63"},
      {minimal_show(R"(,"max_singers":-1)"),
       "invalid value: integer `-1`, expected u8 at line 1 column 62"},
      {minimal_show(R"(,"max_singers":4.0)"),
       "invalid type: floating point `4.0`, expected u8 at line 1 column 63"},
      {minimal_show(R"(,"max_singers":"4")"),
       "invalid type: string \"4\", expected u8 at line 1 column 63"},
      {minimal_show(R"(,"max_singers":null)"),
       "invalid type: null, expected u8 at line 1 column 64"},
      {minimal_show(R"(,"hidden":{"a":1})"),
       "invalid type: map, expected a sequence at line 1 column 55"},
      {minimal_show(R"(,"join_policy":"End-of-line")"),
       "unknown variant `End-of-line`, expected one of `end-of-line`, `end-of-lap`, "
       "`alternate-new-returning` at line 1 column 73"},
      {minimal_show(R"(,"join_policy":{"end-of-lap":3})"),
       "invalid type: integer `3`, expected unit at line 1 column 75"},
      {minimal_show(R"(,"deck_paths":["a"])"),
       "invalid length 1, expected an array of length 2 at line 1 column 64"},
      {minimal_show(R"(,"deck_paths":[null,null,null])"),
       "invalid length 3, expected 2 elements in sequence at line 1 column 75"},
      {minimal_show(R"(,"deck_paths":[1,null])"),
       "invalid type: integer `1`, expected a string at line 1 column 61"},
      {minimal_show(R"(,"pitch":1e39)"),
       "invalid value: floating point `1e39`, expected f32 at line 1 column 58"},
      {minimal_show(R"(,"position":"12")"),
       "invalid type: string \"12\", expected f64 at line 1 column 61"},
      // Enumerations written the external way.
      {minimal_show(R"(,"kind":"Group")"),
       "invalid type: unit variant, expected struct variant at line 1 column 60"},
      {minimal_show(R"(,"kind":{"Solo":5})"),
       "invalid type: integer `5`, expected unit at line 1 column 62"},
      {minimal_show(R"(,"kind":5)"),
       "invalid type: integer `5`, expected string or map at line 1 column 54"},
      {minimal_show(R"(,"kind":{"Group":{}})"), "missing field `group_id` at line 1 column 64"},
      {minimal_show(R"(,"kind":{"Group":7})"),
       "invalid type: integer `7`, expected struct variant TurnKind::Group at line 1 column 63"},
      {R"({"slots":["Seat"],"duplicate_policy":{"mode":"off"}})",
       "invalid type: unit variant, expected newtype variant at line 1 column 16"},
      {R"({"slots":[{"Bench":{}}],"duplicate_policy":{"mode":"off"}})",
       "unknown variant `Bench`, expected `Seat` or `Block` at line 1 column 18"},
      {R"({"slots":[{"Block":{"id":")" + std::string(kId) +
           R"(","seats":[]},"x":1}],"duplicate_policy":{"mode":"off"}})",
       "invalid value: map, expected map with a single key at line 1 column 10"},
      {R"({"slots":[{"Seat":{"id":")" + std::string(kId) +
           R"(","name":"A"}}],"duplicate_policy":{"mode":"off"}})",
       "missing field `strikes` at line 1 column 74"},
      {R"({"slots":[{"Seat":{"id":")" + std::string(kId) +
           R"(","name":"A","strikes":256}}],"duplicate_policy":{"mode":"off"}})",
       "invalid value: integer `256`, expected u8 at line 1 column 87"},
      {R"({"slots":[{"Seat":{"id":")" + std::string(kId) +
           R"(","name":"A","strikes":1,"strikes":1}}],"duplicate_policy":{"mode":"off"}})",
       "duplicate field `strikes` at line 1 column 95"},
      // The duplicate policy: an enumeration tagged by `mode`.
      {R"({"slots":[],"duplicate_policy":{"mode":"Cooldown"}})",
       "unknown variant `Cooldown`, expected one of `off`, `session_ban`, `cooldown` at line 1 "
       "column 49"},
      {R"({"slots":[],"duplicate_policy":{"mode":"cooldown"}})",
       "missing field `minutes` at line 1 column 50"},
      {R"({"slots":[],"duplicate_policy":{"mode":"cooldown","minutes":4294967296}})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 70"},
      {R"({"slots":[],"duplicate_policy":{"minutes":1}})",
       "missing field `mode` at line 1 column 44"},
      {R"({"slots":[],"duplicate_policy":{"mode":"off","mode":"off"}})",
       "duplicate field `mode` at line 1 column 51"},
      {R"({"slots":[],"duplicate_policy":{"mode":1}})",
       "invalid type: integer `1`, expected variant identifier at line 1 column 40"},
      {R"({"slots":[],"duplicate_policy":"off"})",
       "invalid type: string \"off\", expected internally tagged enum DuplicatePolicy at line 1 "
       "column 36"},
      // Grammar and trailing text.
      {minimal_show("") + " {}", "trailing characters at line 1 column 48"},
      {"{\"slots\":[],\n\"duplicate_policy\":{\"mode\":\"off\"},}",
       "trailing comma at line 2 column 35"},
  };
  for (const Case& c : cases) EXPECT_EQ(session_error(c.text), c.error) << "input: " << c.text;
}

// Feeds the reader the looser spellings it accepts and checks that writing settles on one form.
TEST(JsonRecord, SessionValuesReadAndWriteBack) {
  // The same id as kId in upper case, so every spelling in the text below must compare equal to
  // kId once read.
  const std::string upper = "67E55044-10B1-426F-9247-BB680E5FE0C8";
  // The id appears in braces, with the urn:uuid: prefix, without hyphens and in upper case. The
  // pocket entry is an array, both kind and join_policy use the map form with null, and hidden
  // repeats a name.
  const std::string text =
      R"({"duplicate_policy":{"minutes":5,"mode":"cooldown","extra":[1]},"slots":[)"
      R"({"Seat":{"id":"{)" +
      upper +
      R"(}","name":"Ann","strikes":255,"pocket":[)"
      R"(["urn:uuid:)" +
      std::string(kId) +
      R"(","67e5504410b1426f9247bb680e5fe0c8","Song"]]}},)"
      R"({"Block":{"id":")" +
      std::string(kId) +
      R"(","seats":[]}}],)"
      R"("kind":{"Solo":null},"join_policy":{"end-of-lap":null},)"
      R"("presence":{")" +
      upper +
      R"(":{"state":"within","since":"2026-12-15T05:21:02.25+02:00","alerted":false}},)"
      R"("hidden":["a","b","a"],"deck_paths":[null,"/x/y.mp3"],)"
      R"("pending":[{"singer_name":"x","key":"k","n":1.50},"bare"],"position":12})";
  auto s = json::read<Show>(text);
  ASSERT_TRUE(s.has_value()) << s.error().text();
  // Checked before slots[0] is used, and also shows that both alternatives of Slot were read.
  ASSERT_EQ(s->slots.size(), 2u);
  const auto& seat = std::get<sessiontest::LineEntry>(s->slots[0]);
  // The braced upper-case spelling comes back in the canonical form.
  EXPECT_EQ(seat.id.str(), kId);
  EXPECT_EQ(seat.strikes, 255);
  ASSERT_EQ(seat.pocket.size(), 1u);
  // The second element of the pocket array is the spelling without hyphens.
  EXPECT_EQ(seat.pocket[0].song_id.str(), kId);
  EXPECT_FALSE(seat.last_performed_turn.has_value());
  // minutes stood before mode in the text, so the tag need not come first here either.
  EXPECT_EQ(std::get<sessiontest::Cooldown>(s->duplicate_policy).minutes, 5u);
  EXPECT_EQ(s->join_policy, sessiontest::JoinPolicy::end_of_lap);
  // Three names went in, and the second "a" was dropped without an error.
  EXPECT_EQ(s->hidden.size(), 2u);
  // The text has the integer 12; an integer is accepted where a double is wanted, though not the
  // other way round.
  EXPECT_EQ(s->position, 12.0);

  // Kept in a variable because it is searched piece by piece and then read again at the end.
  std::string out = json::write(*s);
  // Lower-case hyphenated ids, mode first, UTC time without needless digits, the unit kind as
  // its text, sorted keys inside passthrough values, 12 as 12.0.
  EXPECT_NE(
      out.find(R"({"Seat":{"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","name":"Ann","strikes":255,)"
               R"("pocket":[{"request_id":"67e55044-10b1-426f-9247-bb680e5fe0c8",)"),
      std::string::npos)
      << out;
  // Both keys were missing in the input, so their presence here shows that defaults are written
  // out.
  EXPECT_NE(out.find(R"("last_performed_turn":null,"had_turn_this_lap":false})"),
            std::string::npos);
  EXPECT_NE(
      out.find(
          R"({"Block":{"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","seats":[],"band_name":null}})"),
      std::string::npos);
  EXPECT_NE(out.find(R"("duplicate_policy":{"mode":"cooldown","minutes":5})"), std::string::npos);
  EXPECT_NE(out.find(R"("kind":"Solo","join_policy":"end-of-lap")"), std::string::npos);
  // 05:21:02.25 at +02:00 is 03:21:02.25 in UTC, written with three fraction digits and Z. The map
  // key has lost its upper case.
  EXPECT_NE(out.find(R"("presence":{"67e55044-10b1-426f-9247-bb680e5fe0c8":{"state":"within",)"
                     R"("since":"2026-12-15T03:21:02.250Z","alerted":false}})"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find(R"("deck_paths":[null,"/x/y.mp3"])"), std::string::npos);
  // The number 1.50 is held as a double, so its last zero is gone, and the bare string beside the
  // object passes through unchanged.
  EXPECT_NE(out.find(R"("pending":[{"key":"k","n":1.5,"singer_name":"x"},"bare"])"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find(R"("position":12.0)"), std::string::npos);

  // What was written reads back to the same values.
  auto again = json::read<Show>(out);
  ASSERT_TRUE(again.has_value()) << again.error().text();
  // Comparing texts stands in for an equality operator on Show: since each registered field is
  // written, a field that read back differently would show up in the text.
  EXPECT_EQ(json::write(*again), out);
}

// Uses prefix and suffix checks, which leave the middle of the message free while fixing its kind
// and its position.
TEST(JsonRecord, UuidAndTimeFailures) {
  const std::string bad_key = minimal_show(
      R"(,"presence":{"singer-1":{"state":"x","since":"2026-01-01T00:00:00Z","alerted":true}})");
  const std::string err = session_error(bad_key);
  EXPECT_TRUE(err.starts_with("UUID parsing failed: ")) << err;
  // The map's key is at fault, so the position is the end of that key: the opening brace of
  // presence is column 58 and the ten bytes of "singer-1" with its quotes reach 68.
  EXPECT_TRUE(err.ends_with(" at line 1 column 68")) << err;
  const std::string bad_time =
      minimal_show(R"(,"presence":{")" + std::string(kId) +
                   R"(":{"state":"x","since":"yesterday","alerted":true}})");
  // The quoted id ends at column 96, the value of since begins at 119, and its eleven bytes end at
  // 129.
  EXPECT_TRUE(session_error(bad_time).ends_with("at line 1 column 129")) << session_error(bad_time);
  // The parsed document is a temporary that lives to the end of this statement, long enough for
  // the conversion to finish. The result holds an id or an error and is checked afterwards.
  auto u = json::from_value<orv::Uuid>(json::parse(R"("xyz")")->root());
  ASSERT_FALSE(u.has_value());
  EXPECT_TRUE(u.error().text().starts_with("UUID parsing failed: ")) << u.error().text();
}

TEST(JsonRecord, CommandArgumentConversions) {
  // The dispatcher's use: a member by key, converted with the mismatch description and no
  // position.
  auto body = json::parse(R"({"page":"a","percent":256,"list":[["a",1],["b",2]],"ok":true,)"
                          R"("size":-1,"f":3,"extra":{"x":1}})");
  ASSERT_TRUE(body.has_value());
  // A reference into body, which therefore has to outlive every use of args below.
  const json::Value& args = body->root();
  // find() gives a null pointer for an absent key, as checked further down, so dereferencing it
  // directly is right only for keys known to be in the text.
  EXPECT_EQ(json::from_value<std::uint32_t>(*args.find("page")).error().text(),
            "invalid type: string \"a\", expected u32");
  EXPECT_EQ(json::from_value<std::uint8_t>(*args.find("percent")).error().text(),
            "invalid value: integer `256`, expected u8");
  using Pair = std::pair<std::string, std::int64_t>;
  // A pair is read from an array of two elements, so list becomes a vector of pairs without a
  // record being declared.
  auto pairs = json::from_value<std::vector<Pair>>(*args.find("list"));
  ASSERT_TRUE(pairs.has_value());
  EXPECT_EQ((*pairs)[1], Pair("b", 2));
  EXPECT_EQ(json::from_value<Pair>(*args.find("ok")).error().text(),
            "invalid type: boolean `true`, expected a tuple of size 2");
  std::size_t n = 0;
  // Calls the codec directly, without from_value: it reports failure through its return value and
  // leaves the text in the decoder, which is where the next check finds it.
  json::Decoder d;
  EXPECT_FALSE(json::UsizeCodec::read(*args.find("size"), n, d));
  EXPECT_EQ(d.error().text(), "invalid value: integer `-1`, expected usize");
  EXPECT_EQ(*json::from_value<double>(*args.find("f")), 3.0);
  EXPECT_EQ(*json::from_value<float>(*args.find("f")), 3.0f);
  using Map = std::map<std::string, int>;
  EXPECT_EQ(json::from_value<Map>(*args.find("extra"))->at("x"), 1);
  // A raw value is a slice of the source and not something rebuilt from the tree, so the
  // document's text has to be passed along.
  EXPECT_EQ(
      json::from_value<json::RawValue>(*args.find("extra"), json::Positions::never, body->text())
          ->text,
      R"({"x":1})");
  EXPECT_EQ(args.find("missing"), nullptr);
  // A later duplicate wins in maps, as in find().
  auto dup = json::parse(R"({"a":1,"a":2})");
  // Maps differ from records here: a repeated key of a record is the "duplicate field" error.
  EXPECT_EQ(json::from_value<Map>(dup->root())->at("a"), 2);
}

TEST(JsonRecord, TypedReadersSurviveMutatedInput) {
  // Bounded random edits of valid frames and session documents through the tagged reader and
  // the record reader: each either reads or fails with a text, and what reads writes back to
  // something that reads again.
  const std::vector<std::string> frames = {
      R"({"type":"new_request","request_id":"r","band_name":null,"singer_count":2,"singer_names":["A","B"]})",
      R"(["rotation_state",[{"slot":0,"singer_name":"A","is_current":true},["id",1,"B",false]],5])",
  };
  const std::vector<std::string> sessions = {
      R"({"slots":[{"Seat":{"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","name":"A","strikes":1}}],)"
      R"("duplicate_policy":{"mode":"cooldown","minutes":5},"kind":{"Solo":null},"deck_paths":[null,"p"],)"
      R"("pending":[{"b":1,"a":[true]}],"position":1.5})",
  };
  // Mostly bytes with a meaning in JSON, so that many edits change structure, numbers or escapes.
  // The last three add a valid two-byte UTF-8 character, whose halves are also inserted alone, and
  // a byte that UTF-8 never uses.
  const std::string alphabet = "{}[]\":,\\0123456789-.eE tnulfrs\xC3\xA9\xFF";
  // A fixed seed gives the same edits in each run, so a failure can be repeated.
  std::mt19937 rng(99);
  // Takes its string by value and edits that copy, leaving the original frames intact. The
  // generator is captured by reference, so each call moves on to new edits.
  auto mutate = [&](std::string s) {
    const int edits = 1 + static_cast<int>(rng() % 3);
    // Stops once the string is empty, because the remainder by s.size() below would then divide by
    // zero.
    for (int e = 0; e < edits && !s.empty(); ++e) {
      const std::size_t at = rng() % s.size();
      const char c = alphabet[rng() % alphabet.size()];
      switch (rng() % 3) {
        case 0:
          s[at] = c;
          break;
        case 1:
          s.insert(s.begin() + static_cast<std::ptrdiff_t>(at), c);
          break;
        default:
          // Removes one to four bytes; erase() cuts the count short at the end of the string, so
          // an edit near the end is valid.
          s.erase(at, 1 + rng() % 4);
          break;
      }
    }
    return s;
  };
  int read_ok = 0;
  for (int round = 0; round < 2000; ++round) {
    // Even rounds take the object frame and odd rounds the array frame.
    const std::string f = mutate(frames[static_cast<std::size_t>(round) % frames.size()]);
    auto m = json::read<ServerMsg>(f, {.positions = json::Positions::text_only});
    if (m) {
      ++read_ok;
      // Reading back is compared for success, not for equal values, so a mutation may change the
      // content freely as long as the written text is acceptable.
      EXPECT_TRUE(json::read<ServerMsg>(json::write(*m)).has_value()) << f;
    } else {
      EXPECT_FALSE(m.error().message.empty()) << f;
    }
    const std::string s = mutate(sessions[0]);
    auto show = json::read<Show>(s);
    if (show) {
      ++read_ok;
      EXPECT_TRUE(json::read<Show>(json::write(*show)).has_value()) << s;
    } else {
      // Session reads promise a position for every failure, and no mutation may produce one
      // without it.
      EXPECT_TRUE(show.error().has_position()) << s << ": " << show.error().text();
    }
  }
  // Without a single success the read-back checks above would never have run, and the test would
  // pass without having tested them.
  EXPECT_GT(read_ok, 0);
}
