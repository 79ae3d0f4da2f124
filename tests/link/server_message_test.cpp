// Golden vectors of every ServerToHostMessage variant: the written text, the value read back
// from it and from its other accepted forms, and the refusals with their texts.
#include "link/server_message.hpp"

#include <gtest/gtest.h>

#include "link/host_message.hpp"
#include "link_test_support.hpp"

namespace orv::link {
namespace {

using linktest::Golden;
using linktest::Refusal;

RotationState sample_rotation_state() {
  RotationState s;
  s.line = {{.names = {"Ann"}, .night_applause = {1}, .account_ids = {"acc-1"}, .wait_secs = 0}};
  s.pause_queue = {
      {.names = {"Bo"}, .paused = true, .night_applause = {0}, .account_ids = {std::nullopt}}};
  s.is_playing = true;
  s.host_slots = {{.request_id = "r1", .slot = 0, .singer_name = "Ann", .is_current = true}};
  return s;
}

std::vector<Golden<ServerToHostMessage>> server_goldens() {
  return {
      {"banned_singers",
       BannedSingers{{"A", "B"}},
       R"({"type":"banned_singers","singers":["A","B"]})",
       {R"({"singers":["A","B"],"type":"banned_singers"})", R"(["banned_singers",["A","B"]])",
        R"({"type":"banned_singers","singers":["A","B"],"extra":null})"}},
      {"banned_singers empty",
       BannedSingers{},
       R"({"type":"banned_singers","singers":[]})",
       {R"({"singers":[],"type":"banned_singers"})"}},
      {"new_request solo",
       NewRequest{"A", std::nullopt, 42, "Artist", "Title", 1, {"A"}, std::nullopt},
       R"({"type":"new_request","singer_name":"A","account_id":null,"song_id":42,"artist":"Artist",)"
       R"("title":"Title","singer_count":1,"singer_names":["A"],"band_name":null})",
       {R"({"priority":1,"singer_names":["A"],"singer_count":1,"title":"Title","type":"new_request",)"
        R"("artist":"Artist","song_id":42,"account_id":null,"singer_name":"A"})"}},
      {"new_request band",
       NewRequest{"A", "acc-1", -5, "Ar", "Ti", 2, {"A", "B"}, "The Bs"},
       R"({"type":"new_request","singer_name":"A","account_id":"acc-1","song_id":-5,"artist":"Ar",)"
       R"("title":"Ti","singer_count":2,"singer_names":["A","B"],"band_name":"The Bs"})",
       {R"(["new_request","A","acc-1",-5,"Ar","Ti",2,["A","B"],"The Bs"])"}},
      {"new_request defaults",
       NewRequest{"A", std::nullopt, 7, "", "", 0, {}, std::nullopt},
       R"({"type":"new_request","singer_name":"A","account_id":null,"song_id":7,"artist":"",)"
       R"("title":"","singer_count":0,"singer_names":[],"band_name":null})",
       {R"({"type":"new_request","singer_name":"A","song_id":7,"singer_count":0,"singer_names":[]})",
        R"(["new_request","A",null,7,"","",0,[]])"}},
      {"request_cancelled",
       RequestCancelled{"r1", ""},
       R"({"type":"request_cancelled","request_id":"r1","singer_name":""})",
       {R"({"type":"request_cancelled","request_id":"r1"})", R"(["request_cancelled","r1"])"}},
      {"singer_connected",
       SingerConnected{"Ann", std::nullopt},
       R"({"type":"singer_connected","name":"Ann","account_id":null})",
       {R"({"type":"singer_connected","name":"Ann"})", R"(["singer_connected","Ann"])"}},
      {"claim_requested", ClaimRequested{"acc-1", "Ann", "Annie"},
       R"({"type":"claim_requested","account_id":"acc-1","account_name":"Ann","target_name":"Annie"})"},
      {"singer_disconnected", SingerDisconnected{"Ann"},
       R"({"type":"singer_disconnected","name":"Ann"})"},
      {"singer_paused",
       SingerPaused{"Ann"},
       R"({"type":"singer_paused","name":"Ann"})",
       {R"({"type":"singer_paused","name":"Ann","singer_name":"Bo"})"}},
      {"singer_unpaused", SingerUnpaused{"Ann"}, R"({"type":"singer_unpaused","name":"Ann"})"},
      {"applause_received",
       ApplauseReceived{},
       R"({"type":"applause_received"})",
       {R"({"type":"applause_received","count":3})", R"(["applause_received"])"}},
      {"check_in_requested", CheckInRequested{"Ann"},
       R"({"type":"check_in_requested","singer_name":"Ann"})"},
      {"singer_presence", SingerPresence{"Ann", "somewhere else"},
       R"({"type":"singer_presence","singer_name":"Ann","state":"somewhere else"})"},
      {"group_invite_response", GroupInviteResponse{"r1", "Bo", false},
       R"({"type":"group_invite_response","request_id":"r1","singer_name":"Bo","accept":false})"},
      {"browse_library_forwarded", BrowseLibraryForwarded{"b1", "Ann", "abba", 0, 500},
       R"({"type":"browse_library_forwarded","request_id":"b1","singer_name":"Ann",)"
       R"("query":"abba","page":0,"page_size":500})"},
      {"show_connected", ShowConnected{"show-1", "KJ42"},
       R"({"type":"show_connected","show_id":"show-1","show_code":"KJ42"})"},
      {"show_connected without code",
       ShowConnected{"show-1", std::nullopt},
       R"({"type":"show_connected","show_id":"show-1","show_code":null})",
       {R"({"type":"show_connected","show_id":"show-1"})", R"(["show_connected","show-1"])"}},
      {"reorder_queue_requested",
       ReorderQueueRequested{"a", "b", ""},
       R"({"type":"reorder_queue_requested","request_a":"a","request_b":"b","singer_name":""})",
       {R"({"type":"reorder_queue_requested","request_a":"a","request_b":"b"})",
        R"(["reorder_queue_requested","a","b"])"}},
      {"remote_play_requested",
       RemotePlayRequested{},
       R"({"type":"remote_play_requested"})",
       {R"({"type":"remote_play_requested","x":[1]})"}},
      {"remote_stop_requested", RemoteStopRequested{}, R"({"type":"remote_stop_requested"})"},
      {"remote_next_requested", RemoteNextRequested{}, R"({"type":"remote_next_requested"})"},
      {"remote_move_singer_requested", RemoteMoveSingerRequested{"r1", 2},
       R"({"type":"remote_move_singer_requested","request_id":"r1","to_slot":2})"},
      {"remote_remove_requested", RemoteRemoveRequested{"r1"},
       R"({"type":"remote_remove_requested","request_id":"r1"})"},
      {"remote_trigger_soundboard_requested", RemoteTriggerSoundboardRequested{"pad"},
       R"({"type":"remote_trigger_soundboard_requested","pad_id":"pad"})"},
      {"remote_search_songs_requested", RemoteSearchSongsRequested{"q", 1, 20, "r"},
       R"({"type":"remote_search_songs_requested","query":"q","page":1,"page_size":20,)"
       R"("request_id":"r"})"},
      {"remote_search_results",
       RemoteSearchResults{"r", {{1, "A", "T", false}}, 1, 1, false},
       R"({"type":"remote_search_results","request_id":"r","songs":[{"id":1,"artist":"A",)"
       R"("title":"T","is_taken":false}],"total_count":1,"page":1,"has_more":false})",
       {R"({"type":"remote_search_results","request_id":"r","songs":[{"id":1,"artist":"A","title":"T"}],"total_count":1,"page":1,"has_more":false})"}},
      {"remote_add_song_requested",
       RemoteAddSongRequested{"Ann", std::nullopt, "Ar", "Ti"},
       R"({"type":"remote_add_song_requested","singer_name":"Ann","song_id":null,"artist":"Ar",)"
       R"("title":"Ti"})",
       {R"({"type":"remote_add_song_requested","singer_name":"Ann","artist":"Ar","title":"Ti"})",
        R"(["remote_add_song_requested","Ann",null,"Ar","Ti"])"}},
      {"remote_add_singer_requested", RemoteAddSingerRequested{"Ann"},
       R"({"type":"remote_add_singer_requested","singer_name":"Ann"})"},
      {"remote_delete_singer_requested", RemoteDeleteSingerRequested{"s1"},
       R"({"type":"remote_delete_singer_requested","singer_id":"s1"})"},
      {"remote_play_break_requested", RemotePlayBreakRequested{},
       R"({"type":"remote_play_break_requested"})"},
      {"remote_stop_break_requested", RemoteStopBreakRequested{},
       R"({"type":"remote_stop_break_requested"})"},
      {"remote_skip_break_requested", RemoteSkipBreakRequested{},
       R"({"type":"remote_skip_break_requested"})"},
      {"singer_rename_requested", SingerRenameRequested{"Ann", "Annie"},
       R"({"type":"singer_rename_requested","old_name":"Ann","new_name":"Annie"})"},
      {"rotation_state",
       sample_rotation_state(),
       R"({"type":"rotation_state","line":[{"names":["Ann"],"is_group":false,"paused":false,)"
       R"("band_name":null,"night_applause":[1],"account_ids":["acc-1"],"wait_secs":0}],)"
       R"("pause_queue":[{"names":["Bo"],"is_group":false,"paused":true,"band_name":null,)"
       R"("night_applause":[0],"account_ids":[null],"wait_secs":null}],"is_playing":true,)"
       R"("is_break_playing":false,"current_break_track":"","host_slots":[{"request_id":"r1",)"
       R"("slot":0,"singer_name":"Ann","is_current":true,"song_title":"","song_artist":"",)"
       R"("singer_id":""}]})",
       {R"(["rotation_state",[[["Ann"],false,false,null,[1],["acc-1"],0]],)"
        R"([{"names":["Bo"],"is_group":false,"paused":true,"account_ids":[null],"night_applause":[0]}],)"
        R"(true,false,"",[{"slot":0,"singer_name":"Ann","is_current":true,"request_id":"r1"}]])"}},
      {"rotation_state defaults",
       RotationState{},
       R"({"type":"rotation_state","line":[],"pause_queue":[],"is_playing":false,)"
       R"("is_break_playing":false,"current_break_track":"","host_slots":[]})",
       {R"({"type":"rotation_state","is_playing":false,"line":[]})",
        R"(["rotation_state",[],[],false])"}},
      {"singer_identity",
       SingerIdentity{"Ann", "dev-1", std::nullopt},
       R"({"type":"singer_identity","name":"Ann","device_id":"dev-1","account_id":null})",
       {R"({"type":"singer_identity","device_id":"dev-1","name":"Ann"})"}},
      {"singer_identity bare",
       SingerIdentity{"Ann", std::nullopt, std::nullopt},
       R"({"type":"singer_identity","name":"Ann","device_id":null,"account_id":null})",
       {R"(["singer_identity","Ann"])"}},
      {"singer_message_received reply",
       SingerMessageReceived{"msg-1", "Ann", "Thanks!", "reply", std::nullopt, std::nullopt,
                             std::nullopt, "msg-0"},
       R"({"type":"singer_message_received","message_id":"msg-1","singer_name":"Ann",)"
       R"("text":"Thanks!","kind":"reply","artist":null,"title":null,"tip_amount":null,)"
       R"("reply_to_id":"msg-0"})"},
      {"singer_message_received bare",
       SingerMessageReceived{"msg-1", "Ann", "Hi"},
       R"({"type":"singer_message_received","message_id":"msg-1","singer_name":"Ann",)"
       R"("text":"Hi","kind":null,"artist":null,"title":null,"tip_amount":null,)"
       R"("reply_to_id":null})",
       {R"({"type":"singer_message_received","message_id":"msg-1","singer_name":"Ann","text":"Hi"})",
        R"(["singer_message_received","msg-1","Ann","Hi"])"}},
  };
}

TEST(ServerToHostMessage, GoldenVectorsOfEveryVariant) {
  const auto goldens = server_goldens();
  linktest::check_goldens(goldens, parse_server_to_host_message, serialize_server_to_host_message);
  std::vector<bool> seen(std::variant_size_v<ServerToHostMessage>, false);
  for (const auto& g : goldens) seen[g.value.index()] = true;
  for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_TRUE(seen[i]) << "variant " << i;
}

TEST(ServerToHostMessage, RefusalsOfEveryVariant) {
  linktest::check_refusals(
      {
          {R"({"type":"banned_singers"})", "missing field `singers`"},
          {R"({"type":"banned_singers"} x)", "missing field `singers`"},
          {R"({"type":"banned_singers","singers":["A"],"singers":["A"]})",
           "duplicate field `singers`"},
          {R"(["banned_singers"])",
           "invalid length 0, expected struct variant ServerToHostMessage::BannedSingers with 1 "
           "element"},
          {R"(["banned_singers",[],[]])", "invalid length 2, expected 1 element in sequence"},
          {R"({"type":"banned_singers","singers":["A",null]})",
           "invalid type: null, expected a string"},
          {R"({"type":"banned_singers","singers":null})",
           "invalid type: null, expected a sequence"},
          // new_request
          {R"({"type":"new_request","singer_name":"A","singer_count":1,"singer_names":[]})",
           "missing field `song_id`"},
          {R"({"type":"new_request","singer_count":1,"singer_names":[]})",
           "missing field `singer_name`"},
          {R"({"type":"new_request","singer_name":"A","song_id":7,"singer_names":[]})",
           "missing field `singer_count`"},
          {R"({"type":"new_request","singer_name":"A","song_id":7,"singer_count":1})",
           "missing field `singer_names`"},
          {R"({"type":"new_request","singer_name":"A","artist":null,"song_id":7,"singer_count":1,"singer_names":[]})",
           "invalid type: null, expected a string"},
          {R"({"type":"new_request","singer_name":"A","song_id":5.0,"singer_count":1,"singer_names":[]})",
           "invalid type: floating point `5.0`, expected i64"},
          {R"({"type":"new_request","singer_name":"A","song_id":9223372036854775808,"singer_count":1,"singer_names":[]})",
           "invalid value: integer `9223372036854775808`, expected i64"},
          {R"({"type":"new_request","singer_name":"A","song_id":7,"singer_count":-1,"singer_names":[]})",
           "invalid value: integer `-1`, expected u32"},
          {R"({"type":"new_request","singer_name":"A","song_id":7,"singer_count":1,"singer_names":[],"band_name":false})",
           "invalid type: boolean `false`, expected a string"},
          {R"({"type":"new_request","singer_name":"A","singer_name":"A","song_id":7,"singer_count":1,"singer_names":[]})",
           "duplicate field `singer_name`"},
          {R"(["new_request","A",null,7])",
           "invalid length 5, expected struct variant ServerToHostMessage::NewRequest with 8 "
           "elements"},
          {R"(["new_request","A",null])",
           "invalid length 2, expected struct variant ServerToHostMessage::NewRequest with 8 "
           "elements"},
          {R"(["new_request","A",null,7,"","",0,[],null,1])",
           "invalid length 9, expected 8 elements in sequence"},
          // singer activity
          {R"({"type":"request_cancelled","request_id":"r1","singer_name":null})",
           "invalid type: null, expected a string"},
          {R"({"type":"request_cancelled","singer_name":"A"})", "missing field `request_id`"},
          {R"(["request_cancelled"])",
           "invalid length 0, expected struct variant ServerToHostMessage::RequestCancelled with 2 "
           "elements"},
          {R"({"type":"singer_connected","name":"A","account_id":null,"account_id":"x"})",
           "duplicate field `account_id`"},
          {R"({"type":"claim_requested","account_id":"a","target_name":"T"})",
           "missing field `account_name`"},
          {R"({"type":"claim_requested"})", "missing field `account_id`"},
          {R"(["claim_requested","a","A"])",
           "invalid length 2, expected struct variant ServerToHostMessage::ClaimRequested with 3 "
           "elements"},
          {R"({"type":"singer_disconnected"})", "missing field `name`"},
          {R"({"type":"singer_paused","singer_name":"A"})", "missing field `name`"},
          {R"(["singer_paused","s1","x"])", "invalid length 2, expected 1 element in sequence"},
          {R"(["singer_unpaused"])",
           "invalid length 0, expected struct variant ServerToHostMessage::SingerUnpaused with 1 "
           "element"},
          {R"(["applause_received",1])", "invalid length 1, expected 0 elements in sequence"},
          {R"({"type":"check_in_requested","name":"A"})", "missing field `singer_name`"},
          {R"(["singer_presence","A"])",
           "invalid length 1, expected struct variant ServerToHostMessage::SingerPresence with 2 "
           "elements"},
          {R"({"type":"group_invite_response","request_id":"r","singer_name":"A","accept":"true"})",
           "invalid type: string \"true\", expected a boolean"},
          {R"({"type":"group_invite_response","request_id":"r","singer_name":"A","accept":1})",
           "invalid type: integer `1`, expected a boolean"},
          {R"({"type":"browse_library_forwarded","request_id":"r","singer_name":"s","query":"q","page":1.0,"page_size":5})",
           "invalid type: floating point `1.0`, expected i64"},
          {R"({"type":"browse_library_forwarded","request_id":"r","singer_name":"s","query":"q","page":9223372036854775808,"page_size":5})",
           "invalid value: integer `9223372036854775808`, expected i64"},
          {R"(["browse_library_forwarded","r","s1","q",1])",
           "invalid length 4, expected struct variant ServerToHostMessage::BrowseLibraryForwarded "
           "with 5 elements"},
          {R"({"type":"show_connected","show_code":"c"})", "missing field `show_id`"},
          {R"({"type":"show_connected","show_id":"s","show_code":null,"show_code":null})",
           "duplicate field `show_code`"},
          {R"({"type":"reorder_queue_requested","request_a":"a","request_b":"b","singer_name":null})",
           "invalid type: null, expected a string"},
          {R"({"type":"reorder_queue_requested","request_a":"a"})", "missing field `request_b`"},
          {R"({"type":"reorder_queue_requested"})", "missing field `request_a`"},
          // remote-control requests
          {R"(["remote_play_requested",{}])", "invalid length 1, expected 0 elements in sequence"},
          {R"(["remote_next_requested",null])",
           "invalid length 1, expected 0 elements in sequence"},
          {R"(["remote_skip_break_requested",1])",
           "invalid length 1, expected 0 elements in sequence"},
          {R"({"type":"remote_move_singer_requested","request_id":"r","to_slot":-1})",
           "invalid value: integer `-1`, expected u32"},
          {R"({"type":"remote_move_singer_requested","request_id":"r","to_slot":2.0})",
           "invalid type: floating point `2.0`, expected u32"},
          {R"(["remote_move_singer_requested","r"])",
           "invalid length 1, expected struct variant "
           "ServerToHostMessage::RemoteMoveSingerRequested with 2 elements"},
          {R"(["remote_remove_requested","a","b"])",
           "invalid length 2, expected 1 element in sequence"},
          {R"({"type":"remote_trigger_soundboard_requested"})", "missing field `pad_id`"},
          {R"({"type":"remote_search_songs_requested","query":"q","page_size":1,"request_id":"r"})",
           "missing field `page`"},
          {R"({"type":"remote_search_results","request_id":"r","songs":null,"total_count":0,"page":1,"has_more":false})",
           "invalid type: null, expected a sequence"},
          {R"(["remote_search_results","r",[],0,1])",
           "invalid length 4, expected struct variant ServerToHostMessage::RemoteSearchResults "
           "with 5 elements"},
          {R"(["remote_add_song_requested","Ann"])",
           "invalid length 2, expected struct variant ServerToHostMessage::RemoteAddSongRequested "
           "with 4 elements"},
          {R"(["remote_add_song_requested","Ann","Ar","Ti"])",
           "invalid type: string \"Ar\", expected i64"},
          {R"({"type":"remote_add_song_requested","singer_name":"A","song_id":null,"song_id":null,"artist":"a","title":"t"})",
           "duplicate field `song_id`"},
          {R"({"type":"remote_add_singer_requested","singer_name":3})",
           "invalid type: integer `3`, expected a string"},
          {R"(["remote_delete_singer_requested"])",
           "invalid length 0, expected struct variant "
           "ServerToHostMessage::RemoteDeleteSingerRequested with 1 element"},
          {R"({"type":"singer_rename_requested","old_name":"A"})", "missing field `new_name`"},
          {R"(["singer_rename_requested","A","B","C"])",
           "invalid length 3, expected 2 elements in sequence"},
          // rotation_state
          {R"({"type":"rotation_state","is_playing":true})", "missing field `line`"},
          {R"({"type":"rotation_state","line":[]})", "missing field `is_playing`"},
          {R"(["rotation_state"])",
           "invalid length 0, expected struct variant ServerToHostMessage::RotationState with 6 "
           "elements"},
          {R"(["rotation_state",[],[]])",
           "invalid length 2, expected struct variant ServerToHostMessage::RotationState with 6 "
           "elements"},
          {R"(["rotation_state",[],[],false,false,"",[],1])",
           "invalid length 7, expected 6 elements in sequence"},
          {R"({"type":"rotation_state","line":[],"is_playing":false,"host_slots":[[]]})",
           "invalid length 1, expected struct HostSlotView with 7 elements"},
          // identity and messages
          {R"(["singer_identity"])",
           "invalid length 0, expected struct variant ServerToHostMessage::SingerIdentity with 3 "
           "elements"},
          {R"({"type":"singer_identity","name":"A","device_id":1})",
           "invalid type: integer `1`, expected a string"},
          {R"({"type":"singer_message_received","message_id":"m"})", "missing field `singer_name`"},
          {R"({"type":"singer_message_received","message_id":"m","singer_name":"A","text":"t","kind":null,"kind":"tip"})",
           "duplicate field `kind`"},
          {R"(["singer_message_received","m","A"])",
           "invalid length 2, expected struct variant ServerToHostMessage::SingerMessageReceived "
           "with 8 elements"},
          {R"(["singer_message_received","m","A","t",null,null,null,null,null,null])",
           "invalid length 9, expected 8 elements in sequence"},
      },
      parse_server_to_host_message);
}

TEST(ServerToHostMessage, TagTable) {
  EXPECT_EQ(std::variant_size_v<ServerToHostMessage>, 33u);
  EXPECT_EQ(server_to_host_tag(ServerToHostMessage{ApplauseReceived{}}), "applause_received");
}

TEST(ServerToHostMessage, RelayedSearchResultsKeepTheirText) {
  // The show server relays the host's answer unchanged: both sets write the same text.
  const RemoteSearchResults r{"q1", {{9, "A \"B\"", "C", true}}, 30, 2, true};
  const std::string host_text = serialize_host_message(HostMessage{r});
  const std::string server_text = serialize_server_to_host_message(ServerToHostMessage{r});
  EXPECT_EQ(host_text, server_text);
  auto back = parse_server_to_host_message(host_text);
  ASSERT_TRUE(back);
  EXPECT_EQ(std::get<RemoteSearchResults>(*back), r);
}

TEST(ServerToHostMessage, CloneIsIndependent) {
  ServerToHostMessage original = sample_rotation_state();
  ServerToHostMessage copy = clone_server_to_host_message(original);
  EXPECT_EQ(copy, original);
  std::get<RotationState>(original).line[0].names[0] = "changed";
  std::get<RotationState>(original).host_slots.clear();
  EXPECT_EQ(std::get<RotationState>(copy).line[0].names[0], "Ann");
  EXPECT_EQ(std::get<RotationState>(copy).host_slots.size(), 1u);
}

}  // namespace
}  // namespace orv::link
