// The singer link's exact JSON forms: what phones may send, and what they receive.
#include "server/singer_message.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace orv::server {
namespace {

// Pins the JSON of the singer link in both directions. Texts from phones go through
// parse_singer_message and must give exactly the expected message or be refused; messages to
// phones go through serialize_server_to_singer_message and must match the expected text character
// for character. The tests share no state: each builds its own values, mostly as a table that a
// loop runs through. A change to a field's name, order or default shows up here, so the expected
// texts have to move together with the code.
struct Accepted {
  std::string text;
  SingerMessage expected;
};

// Shows what the parser forgives. Unknown fields are skipped, "type" may come last, and an absent
// artist, title, device_id or request_id reads as an empty string. A null or absent band_name or
// account_id reads as no value.
TEST(SingerMessageParse, ReadsFieldsByRuleWhateverTheirOrder) {
  const std::vector<Accepted> cases = {
      {R"({"type":"pause_self","singer_name":"x","extra":{"a":[1,2]}})", PauseSelf{}},
      {R"({"song_id":7,"singer_name":"Ann","singer_count":1,"singer_names":["Ann"],"type":"submit_request"})",
       SubmitRequest{7, "", "", "Ann", 1, {"Ann"}, std::nullopt}},
      {R"({"type":"submit_request","song_id":-3,"artist":"A","title":"T","singer_name":"Ann","singer_count":2,"singer_names":["Ann","Bo"],"band_name":null})",
       SubmitRequest{-3, "A", "T", "Ann", 2, {"Ann", "Bo"}, std::nullopt}},
      {R"({"type":"submit_request","song_id":1,"singer_name":"A","singer_count":4294967295,"singer_names":[],"band_name":"Rockers"})",
       SubmitRequest{1, "", "", "A", 4294967295u, {}, std::string("Rockers")}},
      {R"({"type":"connect_to_show","name":"Maria"})", ConnectToShow{"Maria", "", std::nullopt}},
      {R"({"type":"connect_to_show","name":"Maria","device_id":"d1","account_id":null})",
       ConnectToShow{"Maria", "d1", std::nullopt}},
      {R"({"type":"cancel_request","request_id":"r1"})", CancelRequest{"r1", ""}},
      {R"({"type":"reorder_my_queue","request_a":"a","request_b":"b"})",
       ReorderMyQueue{"a", "b", ""}},
      {R"({"type":"browse_library","query":"abba","page":2,"page_size":20})",
       BrowseLibrary{"abba", 2, 20, ""}},
      {R"({"type":"respond_to_group_invite","request_id":"r","accept":true})",
       RespondToGroupInvite{"r", true}},
      {R"({"type":"send_message_to_host","singer_name":"A","text":"hi","kind":"tip","tip_amount":"5"})",
       SendMessageToHost{"A", "hi", std::string("tip"), std::nullopt, std::nullopt,
                         std::string("5")}},
      {" \n{\"type\":\"check_in\"} \r\n\t", CheckIn{}},
      {R"({"type":"rename_self","new_name":"Ma\u00efa \ud83c\udfa4"})",
       RenameSelf{"Ma\xc3\xaf"
                  "a \xf0\x9f\x8e\xa4"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = parse_singer_message(c.text);
    // Stops here when parsing fails, printing the parser's error, since the next line reads the
    // parsed value.
    ASSERT_TRUE(got.has_value()) << got.error().text();
    EXPECT_TRUE(*got == c.expected);
  }
}

TEST(SingerMessageParse, RefusesMalformedMessagesWhole) {
  // Puts the arrays in a field that pause_self does not know, so depth is the only possible reason
  // to refuse. A depth of 2 gives "deep":[[]], three levels with the object around it. Skipped
  // fields therefore count towards the limit too.
  auto nested = [](int depth) {
    std::string inner(static_cast<std::size_t>(depth), '[');
    inner += std::string(static_cast<std::size_t>(depth), ']');
    return R"({"type":"pause_self","deep":)" + inner + "}";
  };
  // 126 arrays inside the message object keep it at 127 levels; one more is too deep.
  ASSERT_TRUE(parse_singer_message(nested(126)).has_value());

  // Most entries are one step away from a valid message. The type is case-sensitive, a repeated
  // field is refused even with the same value, and device_id and artist may be absent but not
  // null. Counts must be whole numbers from 0 to 4294967295, so -1, 4294967296 and 2.0 all fail.
  // Text after the first object, an unknown escape, a raw control byte and invalid UTF-8 each
  // spoil the whole message.
  const std::vector<std::string> refused = {
      "",
      "\"pause_self\"",
      "null",
      R"(["pause_self"])",
      R"({"type":"Submit_request","song_id":1,"singer_name":"A","singer_count":1,"singer_names":[]})",
      R"({"type":"nope"})",
      R"({"name":"A"})",
      R"({"type":"check_in","type":"check_in"})",
      R"({"type":"connect_to_show","name":"A","name":"B"})",
      R"({"type":"connect_to_show","name":"A","device_id":null})",
      R"({"type":"connect_to_show"})",
      R"({"type":"submit_request","song_id":1,"singer_name":"A","singer_names":[]})",
      R"({"type":"submit_request","song_id":1,"singer_name":"A","singer_count":-1,"singer_names":[]})",
      R"({"type":"submit_request","song_id":1,"singer_name":"A","singer_count":4294967296,"singer_names":[]})",
      R"({"type":"submit_request","song_id":1,"singer_name":"A","singer_count":2.0,"singer_names":[]})",
      R"({"type":"submit_request","song_id":1,"artist":null,"singer_name":"A","singer_count":1,"singer_names":[]})",
      R"({"type":"browse_library","query":"q","page":"2","page_size":1})",
      R"({"type":"respond_to_group_invite","request_id":"r","accept":1})",
      R"({"type":"respond_to_group_invite","request_id":"r","accept":"true"})",
      R"({"type":"check_in"}{"type":"check_in"})",
      R"({"type":"rename_self","new_name":"a\qb"})",
      "{\"type\":\"rename_self\",\"new_name\":\"a\x01\"}",
      "{\"type\":\"rename_self\",\"new_name\":\"\xff\"}",
      nested(127),
  };
  for (const auto& text : refused) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_singer_message(text).has_value());
  }
}

// Fields without a value are written as null and empty lists as [], so none is left out. NaN also
// becomes null, as JSON has no form for it. In strings the quote, the line break and other control
// characters are escaped, while "é" and "/" go out as they are.
TEST(SingerMessageWrite, EveryFieldInDeclaredOrderWithNulls) {
  struct Case {
    ServerToSingerMessage message;
    std::string text;
  };
  const std::vector<Case> cases = {
      {SongCompletedNotice{}, R"({"type":"song_completed"})"},
      {link::LanJoinUrl{std::nullopt}, R"({"type":"lan_join_url","url":null})"},
      {ShowGreeting{"Local Show", true, std::nullopt, std::nan(""), std::nullopt},
       R"({"type":"show_connected","show_name":"Local Show","accepting_requests":true,"venue_lat":null,"venue_lng":null,"show_code":null})"},
      {ShowGreeting{"S", false, 51.5, -0.1, std::string("AB12")},
       R"({"type":"show_connected","show_name":"S","accepting_requests":false,"venue_lat":51.5,"venue_lng":-0.1,"show_code":"AB12"})"},
      {SingerRotation{},
       R"({"type":"rotation_update","line":[],"pause_queue":[],"is_playing":false,"singer_queues":[],"show_applause":false,"hidden_avatar_accounts":[],"on_deck_message":"","tip_methods":[],"kj_name":"","max_singers":0,"kj_tip_message":"","theme":""})"},
      {ConnectionRejected{std::nullopt, "Connection rejected"},
       R"({"type":"connection_rejected","singer_name":null,"reason":"Connection rejected"})"},
      {NameTaken{"Jo \"JJ\"\n\xc3\xa9/\x1f"},
       "{\"type\":\"name_taken\",\"name\":\"Jo \\\"JJ\\\"\\n\xc3\xa9/\\u001f\"}"},
      {link::RequestConfirmed{"Ann", "r1", 3},
       R"({"type":"request_confirmed","singer_name":"Ann","request_id":"r1","slot":3})"},
      {ClaimResult{"acc", "Ann", true},
       R"({"type":"claim_result","account_id":"acc","target_name":"Ann","accepted":true})"},
  };
  // A mismatch does not end the loop, so one run reports all the cases that differ.
  for (const auto& c : cases) EXPECT_EQ(serialize_server_to_singer_message(c.message), c.text);
}

TEST(SingerMessageWrite, RotationViewsUseTheHostLinkForms) {
  SingerRotation r;
  // The missing account id must appear as null inside its list; leaving it out would shorten
  // account_ids so that it no longer had an entry for Ann.
  r.line.push_back(
      link::LineSlotSingerView{{"Ann"}, false, false, std::nullopt, {2}, {std::nullopt}, 30});
  // group_ready is expected as null rather than false, which keeps "no value" apart from "not
  // ready".
  r.singer_queues.push_back(
      link::SingerQueueEntryView{"Ann", "r1", "Queued", false, std::nullopt, {}, "Song", "Artist"});
  r.tip_methods.push_back(link::TipMethodView{"Tip", "https://t"});
  r.max_singers = 4;
  // Compares the entire frame, so fields left at their defaults are checked along with the nested
  // views.
  EXPECT_EQ(
      serialize_server_to_singer_message(r),
      R"({"type":"rotation_update","line":[{"names":["Ann"],"is_group":false,"paused":false,"band_name":null,"night_applause":[2],"account_ids":[null],"wait_secs":30}],"pause_queue":[],"is_playing":false,"singer_queues":[{"singer_name":"Ann","request_id":"r1","status":"Queued","is_group":false,"group_ready":null,"group_waiting_on":[],"song_title":"Song","song_artist":"Artist"}],"show_applause":false,"hidden_avatar_accounts":[],"on_deck_message":"","tip_methods":[{"label":"Tip","url":"https://t"}],"kj_name":"","max_singers":4,"kj_tip_message":"","theme":""})");
}

}  // namespace
}  // namespace orv::server
