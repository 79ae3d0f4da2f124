// Rules every frame of both sets shares: where the tag may stand, the top-level shape, trailing
// text, positions, nesting, escaping, and text that is not UTF-8.
#include <gtest/gtest.h>

#include <string>

#include "core/text.hpp"
#include "link/host_message.hpp"
#include "link/server_message.hpp"
#include "link_test_support.hpp"

namespace orv::link {
namespace {

using linktest::Refusal;

// The tail of the refusal for an unknown tag. The text spells out the whole list, so adding,
// renaming or moving a tag in the message set means changing it here too.
const char* const kServerTags =
    "one of `banned_singers`, `new_request`, `request_cancelled`, `singer_connected`, "
    "`claim_requested`, `singer_disconnected`, `singer_paused`, `singer_unpaused`, "
    "`applause_received`, `check_in_requested`, `singer_presence`, `group_invite_response`, "
    "`browse_library_forwarded`, `show_connected`, `reorder_queue_requested`, "
    "`remote_play_requested`, `remote_stop_requested`, `remote_next_requested`, "
    "`remote_move_singer_requested`, `remote_remove_requested`, "
    "`remote_trigger_soundboard_requested`, `remote_search_songs_requested`, "
    "`remote_search_results`, `remote_add_song_requested`, `remote_add_singer_requested`, "
    "`remote_delete_singer_requested`, `remote_play_break_requested`, "
    "`remote_stop_break_requested`, `remote_skip_break_requested`, `singer_rename_requested`, "
    "`rotation_state`, `singer_identity`, `singer_message_received`";

const char* const kHostTags =
    "one of `ban_singer`, `unban_singer`, `rotation_update`, `song_playing`, `song_completed`, "
    "`applause_total`, `request_confirmed`, `request_rejected`, `pause_expired`, "
    "`singer_removed`, `release_name_claim`, `send_group_invites`, `library_results`, "
    "`requests_toggled`, `remote_play`, `remote_stop`, `remote_next`, `remote_move_singer`, "
    "`remote_remove`, `remote_trigger_soundboard`, `remote_search_songs`, "
    "`remote_search_results`, `remote_add_song`, `remote_add_singer`, `remote_delete_singer`, "
    "`remote_play_break`, `remote_stop_break`, `remote_skip_break`, `rename_result`, "
    "`claim_verdict`, `check_in_result`, `set_banned_singers`, `direct_message_to_singer`, "
    "`broadcast_tip_thank_you`, `lan_join_url`";

TEST(LinkFraming, BlanksAroundTheMessageAreAccepted) {
  auto m = parse_host_message(" \t\r\n{\"type\":\"remote_play\"}\n ");
  ASSERT_TRUE(m) << m.error().text();
  EXPECT_TRUE(std::holds_alternative<RemotePlay>(*m));
}

TEST(LinkFraming, FailuresOfTheTextCarryTheirPosition) {
  // Tags match exactly: another letter case or a leading blank makes an unknown variant. In the
  // array form the tag is the first element, so "[]" lacks the field `type` and "[14]" has a tag
  // of the wrong type, while a bare string or number is refused as a shape.
  const std::vector<Refusal> host = {
      {R"({"type":"remote_play"} x)", "trailing characters", true},
      {R"({"type":"remote_play"}{"type":"remote_play"})", "trailing characters", true},
      {"", "EOF while parsing a value", true},
      {"   ", "EOF while parsing a value", true},
      {R"({"type":"remote_play","type":"remote_play"})", "duplicate field `type`", true},
      {R"({"x":1})", "missing field `type`", true},
      {"[]", "missing field `type`", true},
      {R"({"type":"Remote_Play"})",
       std::string("unknown variant `Remote_Play`, expected ") + kHostTags, true},
      {R"({"type":" remote_play"})",
       std::string("unknown variant ` remote_play`, expected ") + kHostTags, true},
      {R"({"type":14})", "invalid type: integer `14`, expected variant identifier", true},
      {R"({"type":null})", "invalid type: null, expected variant identifier", true},
      {R"({"type":["remote_play"]})", "invalid type: sequence, expected variant identifier", true},
      {R"([14])", "invalid type: integer `14`, expected variant identifier", true},
      {R"("remote_play")",
       "invalid type: string \"remote_play\", expected internally tagged enum HostMessage", true},
      {"5", "invalid type: integer `5`, expected internally tagged enum HostMessage", true},
      {"true", "invalid type: boolean `true`, expected internally tagged enum HostMessage", true},
      {"null", "invalid type: null, expected internally tagged enum HostMessage", true},
      {R"({"type":"remote_play",})", "trailing comma", true},
      {R"({'type':"remote_play"})", "key must be a string", true},
  };
  linktest::check_refusals(host, parse_host_message);

  const std::vector<Refusal> server = {
      {R"({"type":"new_requests","singer_name":"A"})",
       std::string("unknown variant `new_requests`, expected ") + kServerTags, true},
      {"[\"remote_play_requested\"] ]", "trailing characters", true},
      {"null", "invalid type: null, expected internally tagged enum ServerToHostMessage", true},
      {R"("banned_singers")",
       "invalid type: string \"banned_singers\", expected internally tagged enum "
       "ServerToHostMessage",
       true},
  };
  linktest::check_refusals(server, parse_server_to_host_message);
}

TEST(LinkFraming, PositionsCountLinesAndColumns) {
  auto e = parse_host_message("");
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().text(), "EOF while parsing a value at line 1 column 0");
  e = parse_host_message("{\"type\":\"remote_play\"}\n\n  x");
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().line, 3u);
}

TEST(LinkFraming, TheFirstFailureInReadingOrderWins) {
  // A bad value before a repeated key decides; a missing field beats trailing text.
  auto e = parse_host_message(
      R"({"type":"song_playing","singer_name":1,"singer_name":"A","song_title":"t"})");
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().text(), "invalid type: integer `1`, expected a string");
  // The repeated key is refused as soon as it is met, before its value is looked at, so the wrong
  // type of the second value is not what gets reported.
  e = parse_host_message(
      R"({"type":"song_playing","singer_name":"A","singer_name":1,"song_title":"t"})");
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().text(), "duplicate field `singer_name`");
  // A syntax error after the tag is still found first: the text is read before the fields.
  e = parse_host_message(R"({"singer_name":1,"type":"song_playing","x":[1,}})");
  // The number given for singer_name is wrong as well, but that error would carry no position.
  // Having one shows that the broken array was reported.
  ASSERT_FALSE(e);
  EXPECT_TRUE(e.error().has_position());
}

// The message object is level 1, so 126 nested arrays reach level 127 and pass, and 127 arrays
// reach level 128 and fail.
TEST(LinkFraming, NestingIsLimitedTo127LevelsWithTheMessageAsTheFirst) {
  auto nested = [](int levels) {
    return R"({"type":"remote_play","junk":)" + std::string(levels, '[') +
           std::string(levels, ']') + "}";
  };
  auto ok = parse_host_message(nested(126));
  // The streamed text is evaluated only when the expectation fails, so error() is not called on a
  // good result.
  EXPECT_TRUE(ok) << ok.error().text();
  auto deep = parse_host_message(nested(127));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().message, "recursion limit exceeded");
  EXPECT_TRUE(deep.error().has_position());
  // Far deeper input fails the same way instead of exhausting the stack.
  EXPECT_FALSE(parse_server_to_host_message(nested(100000)));
}

TEST(LinkFraming, TextIsRefusedWhenNotUtf8EvenWhereItIsIgnored) {
  const std::vector<std::string> frames = {
      "{\"type\":\"ban_singer\",\"singer_name\":\"A\xff\"}",
      "{\"type\":\"remote_play\",\"junk\":\"\xc3\"}",          // truncated sequence
      "{\"type\":\"remote_play\",\"junk\":[\"\xc0\xaf\"]}",    // overlong solidus
      "{\"type\":\"remote_play\",\"junk\":\"\xed\xa0\x80\"}",  // encoded surrogate
      "{\"type\":\"remote_play\",\"\xe2\x82\":1}",             // in an ignored key
      "{\"type\":\"remote_play\"} \xf5",                       // after the message
      "[\"remote_play\xfe\"]",                                 // in the tag
  };
  for (const auto& f : frames) {
    SCOPED_TRACE(::testing::PrintToString(f));
    auto h = parse_host_message(f);
    EXPECT_FALSE(h);
    auto s = parse_server_to_host_message(f);
    EXPECT_FALSE(s);
    // EXPECT_FALSE does not end the loop, and error() may only be read when there is no value. The
    // position shows that the bytes were refused while the text was read, not later among the
    // fields.
    if (!h) {
      EXPECT_TRUE(h.error().has_position()) << h.error().text();
    }
  }
  // Well-formed non-ASCII text, raw or escaped, reads.
  auto m = parse_host_message(R"({"type":"ban_singer","singer_name":"Zoë \ud83c\udfa4 🎤"})");
  ASSERT_TRUE(m) << m.error().text();
  // The escaped pair d83c and dfa4 joins into one character, the same one that follows it raw.
  EXPECT_EQ(std::get<BanSinger>(*m).singer_name, "Zoë 🎤 🎤");
  // A lone surrogate escape is refused.
  EXPECT_FALSE(parse_host_message(R"({"type":"ban_singer","singer_name":"\ud83c"})"));
}

TEST(LinkFraming, WriterEscapesOnlyWhatJsonNeeds) {
  const std::string name = std::string("\t\"\\é/") + '\x01' + "\b\f\n\r" + '\x1f' + '\x7f';
  EXPECT_EQ(serialize_host_message(BanSinger{name}),
            R"({"type":"ban_singer","singer_name":"\t\"\\é/\u0001\b\f\n\r\u001f)"
            "\x7f"
            R"("})");
  auto back = parse_host_message(serialize_host_message(BanSinger{name}));
  ASSERT_TRUE(back);
  EXPECT_EQ(std::get<BanSinger>(*back).singer_name, name);
}

// Bytes that cannot begin or continue a character are replaced one by one: the overlong pair gives
// two replacement characters and the encoded surrogate three, while a sequence cut short at the
// end gives one. The literals are split after \xff because a hex escape would take the B that
// follows as another digit.
TEST(LinkFraming, WriterReplacesIllFormedUtf8AndStillWrites) {
  // Strings held in C++ may carry any bytes; peers must always get a valid UTF-8 text frame.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"A\xff"
       "B",
       "A\xEF\xBF\xBD"
       "B"},
      {"\xc0\xaf", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xed\xa0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"caf\xc3", "caf\xEF\xBF\xBD"},
      {"ok é", "ok é"},
  };
  for (const auto& [in, expected] : cases) {
    SCOPED_TRACE(::testing::PrintToString(in));
    // The same bytes go into two fields, singer_name and kind, so the repair is checked in both.
    SingerMessageReceived m{"msg-1", in, "t", in};
    const std::string text = serialize_server_to_host_message(m);
    EXPECT_TRUE(orv::is_valid_utf8(text));
    // The reader refuses ill-formed UTF-8, so reading the text back is a second check on the
    // writer.
    auto back = parse_server_to_host_message(text);
    ASSERT_TRUE(back) << back.error().text();
    const auto& got = std::get<SingerMessageReceived>(*back);
    EXPECT_EQ(got.singer_name, expected);
    EXPECT_EQ(got.kind, expected);
  }
}

}  // namespace
}  // namespace orv::link
