// The view records on their own: their written form, the defaults of missing keys and short
// arrays, and the refusals with their texts.
#include "link/views.hpp"

#include <gtest/gtest.h>

#include <expected>
#include <functional>
#include <vector>

#include "core/json/codec.hpp"
#include "core/json/value.hpp"
#include "core/json/writer.hpp"

namespace orv::link {
namespace {

// One member's value read as an array of records, as the message readers read it.
template <class T>
std::expected<std::vector<T>, json::Error> read_list(const json::Value& v) {
  // This pins the element type, so read_list<T> is a complete callable that can be handed to
  // read_text or error_of. A wrong outer type, such as an object where the list belongs, is
  // refused here too.
  return json::from_value<std::vector<T>>(v);
}

// Parses the text and hands its root to the given reader, so a test can go from literal JSON to
// records in one call.
template <class Read>
auto read_text(Read read, std::string_view text) {
  // The document lives only until this function returns, so whatever read gives back must not
  // refer into it.
  auto doc = json::parse(text);
  EXPECT_TRUE(doc) << doc.error().text();
  return read(doc->root());
}

// Writes members inside an object, as the message writers do.
std::string in_object(const std::function<void(json::Writer&)>& write) {
  // The writer fills this string, so it is declared first and outlives the writer.
  std::string out;
  json::Writer w(out);
  w.begin_object();
  write(w);
  w.end_object();
  return out;
}

// Compares the exact text, so key order, spacing and the written defaults all count. A default is
// written out rather than skipped: an unset optional becomes null, an unset list becomes [].
TEST(LinkViews, RecordsAreWrittenInDeclaredOrder) {
  // The fields paused and band_name are left unset here, yet must appear as false and null in
  // their declared places.
  const LineSlotSingerView solo{
      .names = {"Ann"}, .night_applause = {2}, .account_ids = {std::nullopt}, .wait_secs = 0};
  EXPECT_EQ(in_object([&](json::Writer& w) { w.member("line", std::vector{solo}); }),
            R"({"line":[{"names":["Ann"],"is_group":false,"paused":false,"band_name":null,)"
            R"("night_applause":[2],"account_ids":[null],"wait_secs":0}]})");
  // An empty list still writes its key with [], so a reader can tell it from a missing key.
  EXPECT_EQ(in_object([&](json::Writer& w) {
              w.member("pause_queue", std::vector<LineSlotSingerView>{});
            }),
            R"({"pause_queue":[]})");
  EXPECT_EQ(in_object([&](json::Writer& w) {
              w.member("singer_queues",
                       std::vector<SingerQueueEntryView>{
                           {.singer_name = "A", .request_id = "r", .status = "Queued"}});
            }),
            R"({"singer_queues":[{"singer_name":"A","request_id":"r","status":"Queued",)"
            R"("is_group":false,"group_ready":null,"group_waiting_on":[],"song_title":"",)"
            R"("song_artist":""}]})");
  EXPECT_EQ(in_object([&](json::Writer& w) {
              // 4294967295 is the largest u32 and must come out unsigned, not as -1. The comma
              // inside the singer name must pass through as it is.
              w.member("host_slots",
                       std::vector<HostSlotView>{{.slot = 4294967295u, .singer_name = "A, B"}});
            }),
            R"({"host_slots":[{"request_id":"","slot":4294967295,"singer_name":"A, B",)"
            R"("is_current":false,"song_title":"","song_artist":"","singer_id":""}]})");
  EXPECT_EQ(
      in_object([&](json::Writer& w) {
        w.member("tip_methods", std::vector<TipMethodView>{{"Cash App", "https://cash.app/$kj"}});
      }),
      R"({"tip_methods":[{"label":"Cash App","url":"https://cash.app/$kj"}]})");
  EXPECT_EQ(
      in_object([&](json::Writer& w) {
        // The smallest i64 is built by subtraction because 9223372036854775808 does not fit a
        // signed literal before the minus is applied.
        w.member("suggestions",
                 std::vector<SingerSongView>{{-9223372036854775807 - 1, "A", "T", true}});
      }),
      R"({"suggestions":[{"id":-9223372036854775808,"artist":"A","title":"T","is_taken":true}]})");

  // The same list is written here by key and then value instead of member, so both ways of writing
  // are covered.
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("banned");
  w.value(std::vector<BannedSingerView>{{"A", "d", std::nullopt}});
  w.end_object();
  EXPECT_EQ(out, R"({"banned":[{"name":"A","device_id":"d","account_id":null}]})");
}

// Optional fields may be missing by key, or cut off the end of an array, and then hold the value a
// default-built record has.
TEST(LinkViews, MissingKeysAndShortArraysTakeTheirDefaults) {
  // The second element is an array, so values go by position: names, then is_group. The third has
  // its keys out of order and an unknown key "Names". Keys match by exact case, so its 5 is
  // ignored instead of being refused as a bad names list.
  auto line =
      read_text(read_list<LineSlotSingerView>,
                R"([{"names":["A"],"is_group":false},[["B","C"],true],)"
                R"({"account_ids":[null,"x"],"names":["D","E"],"is_group":true,"Names":5}])");
  ASSERT_TRUE(line) << line.error().text();
  ASSERT_EQ(line->size(), 3u);
  EXPECT_EQ((*line)[0], (LineSlotSingerView{.names = {"A"}}));
  EXPECT_EQ((*line)[1], (LineSlotSingerView{.names = {"B", "C"}, .is_group = true}));
  EXPECT_EQ((*line)[2].account_ids, (std::vector<std::optional<std::string>>{std::nullopt, "x"}));

  // The status is kept as free text, since "Anything" is accepted, and an explicit null for
  // group_ready reads the same as a missing key.
  auto queue =
      read_text(read_list<SingerQueueEntryView>,
                R"([{"singer_name":"A","request_id":"r","status":"Anything","group_ready":null}])");
  ASSERT_TRUE(queue) << queue.error().text();
  EXPECT_EQ((*queue)[0],
            (SingerQueueEntryView{.singer_name = "A", .request_id = "r", .status = "Anything"}));

  // Positions follow the declared order: request_id, slot, singer_name, is_current. The three
  // fields after them take their defaults.
  auto slots = read_text(read_list<HostSlotView>, R"([["",3,"A",true]])");
  ASSERT_TRUE(slots) << slots.error().text();
  EXPECT_EQ((*slots)[0], (HostSlotView{.slot = 3, .singer_name = "A", .is_current = true}));

  auto songs = read_text(read_list<SingerSongView>, R"([{"id":-1,"artist":"A","title":"T"}])");
  ASSERT_TRUE(songs);
  EXPECT_EQ((*songs)[0], (SingerSongView{-1, "A", "T", false}));

  // An array cannot skip a middle field, so null holds the place of device_id while account_id
  // still gets "acc".
  auto banned = read_text(read_list<BannedSingerView>, R"([{"name":"A"},["B",null,"acc"]])");
  ASSERT_TRUE(banned);
  EXPECT_EQ((*banned)[0], (BannedSingerView{"A", std::nullopt, std::nullopt}));
  EXPECT_EQ((*banned)[1], (BannedSingerView{"B", std::nullopt, "acc"}));

  auto empty = read_text(read_list<TipMethodView>, "[]");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

// One refusal case. The reader is held as a std::function with the record type erased, so one
// table can mix readers of different records.
struct ViewRefusal {
  std::function<std::optional<std::string>(const json::Value&)> read;
  std::string input;
  std::string message;
};

// Wraps a list reader so that it returns only its error text, or nullopt when the read succeeds. A
// wrongly accepted input thus shows up as a mismatch with the expected message.
template <class Read>
std::function<std::optional<std::string>(const json::Value&)> error_of(Read read) {
  // The reader is captured by copy, because the returned function outlives this call.
  return [read](const json::Value& v) -> std::optional<std::string> {
    auto r = read(v);
    if (r) return std::nullopt;
    return r.error().text();  // never positioned: found after the text was read
  };
}

// Checks the full message text, so a change of wording in the codec, or of a record's name or
// field count, fails here.
TEST(LinkViews, RefusalsNameTheRecordAndTheField) {
  const auto line = error_of(read_list<LineSlotSingerView>);
  const auto queue = error_of(read_list<SingerQueueEntryView>);
  const auto slots = error_of(read_list<HostSlotView>);
  const auto tips = error_of(read_list<TipMethodView>);
  const auto songs = error_of(read_list<SingerSongView>);
  const auto banned = error_of(read_list<BannedSingerView>);
  // For a short array the reported length is the position of the first required field that is
  // absent, not always the array's size. An empty HostSlotView array says 1, because request_id at
  // 0 has a default and slot at 1 has none; an empty BannedSingerView array says 0, because name
  // is required. Numbers are not converted: 2.0 is refused for a u32 though it is whole, and
  // 4294967296 is one past the range. A repeated key is refused even when both values agree.
  const std::vector<ViewRefusal> cases = {
      {line, R"({"names":[]})", "invalid type: map, expected a sequence"},
      {line, "[5]", "invalid type: integer `5`, expected struct LineSlotSingerView"},
      {line, R"(["x"])", "invalid type: string \"x\", expected struct LineSlotSingerView"},
      {line, "[null]", "invalid type: null, expected struct LineSlotSingerView"},
      {line, R"([[["A"],false,false,null,[],[],null,1]])",
       "invalid length 8, expected 7 elements in sequence"},
      {line, R"([[["A"]]])",
       "invalid length 1, expected struct LineSlotSingerView with 7 elements"},
      {line, R"([{"is_group":true}])", "missing field `names`"},
      {line, R"([{"names":["A"],"is_group":false,"night_applause":[-1]}])",
       "invalid value: integer `-1`, expected u32"},
      {line, R"([{"names":["A"],"is_group":false,"night_applause":[2.0]}])",
       "invalid type: floating point `2.0`, expected u32"},
      {line, R"([{"names":["A"],"is_group":false,"wait_secs":4294967296}])",
       "invalid value: integer `4294967296`, expected u32"},
      {line, R"([{"names":["A"],"is_group":false,"paused":false,"paused":false}])",
       "duplicate field `paused`"},
      {queue, R"([{"singer_name":"A","request_id":"r","status":"Queued","group_ready":1}])",
       "invalid type: integer `1`, expected a boolean"},
      {queue, R"([{"singer_name":"A","status":"Queued"}])", "missing field `request_id`"},
      {queue, R"([["A","r"]])",
       "invalid length 2, expected struct SingerQueueEntryView with 8 elements"},
      {slots, "[[]]", "invalid length 1, expected struct HostSlotView with 7 elements"},
      {slots, R"([{"Slot":1,"singer_name":"A","is_current":false}])", "missing field `slot`"},
      {slots, R"([{"slot":-1,"singer_name":"A","is_current":false}])",
       "invalid value: integer `-1`, expected u32"},
      {tips, R"([{"label":"Venmo"}])", "missing field `url`"},
      {tips, R"([["Venmo","u","x"]])", "invalid length 3, expected 2 elements in sequence"},
      {songs, R"([{"id":"7","artist":"A","title":"T"}])",
       "invalid type: string \"7\", expected i64"},
      {songs, R"([{"id":1,"artist":"A"}])", "missing field `title`"},
      {banned, "[[]]", "invalid length 0, expected struct BannedSingerView with 3 elements"},
      {banned, R"([{"name":"A","device_id":false}])",
       "invalid type: boolean `false`, expected a string"},
  };
  for (const auto& c : cases) {
    // Adds the input to any failure message, since all the cases share the same check below.
    SCOPED_TRACE(c.input);
    // Each input must be valid JSON, so that the refusal comes from the record reader and not from
    // the parser.
    auto doc = json::parse(c.input);
    ASSERT_TRUE(doc);
    EXPECT_EQ(c.read(doc->root()), std::optional<std::string>(c.message));
  }
}

}  // namespace
}  // namespace orv::link
