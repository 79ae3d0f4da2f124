// Golden vectors of every HostMessage variant: the written text, the value read back from it and
// from its other accepted forms, and the refusals with their texts.
#include "link/host_message.hpp"

#include <gtest/gtest.h>

#include "link_test_support.hpp"

namespace orv::link {
namespace {

using linktest::Golden;
using linktest::Refusal;

// A rotation update with 15 of its 17 fields set, the value side of kFullRotationUpdate. The two
// must change together: a field set here has to appear with the same value in that text. Only
// is_break_playing and current_break_track are left at their defaults, and the text shows them as
// false and an empty string.
RotationUpdate full_rotation_update() {
  RotationUpdate u;
  // The lists in a slot run in parallel: in the second slot Bo has applause 0 and account "acc-1",
  // and Cy has applause 7 and no account. A missing account keeps its place as null, since
  // dropping it would shift the accounts after it onto the wrong singers. A wait of 0 is a real
  // value and is written as 0. Designated initializers must follow the order in which the members
  // are declared, and members left out take their defaults.
  u.line = {
      {.names = {"Ann"}, .night_applause = {3}, .account_ids = {std::nullopt}, .wait_secs = 0},
      {.names = {"Bo", "Cy"},
       .is_group = true,
       .paused = true,
       .band_name = "The Bs",
       .night_applause = {0, 7},
       .account_ids = {"acc-1", std::nullopt},
       .wait_secs = 245},
  };
  // No wait_secs is given here, so the text has null for it, unlike the 0 of Ann's slot above. The
  // reader has to keep the two apart.
  u.pause_queue = {
      {.names = {"Di"}, .paused = true, .night_applause = {0}, .account_ids = {"acc-2"}}};
  u.is_playing = true;
  u.show_applause = true;
  u.hidden_avatar_accounts = {"acc-9"};
  // Two keys here and one in the lists on either side, so the text covers both a separator between
  // strings and a list without one.
  u.taken_song_keys = {"k1", "k2"};
  u.blocked_song_keys = {"k3"};
  // group_ready has three states: unset in Ann's entry, which is written as null, and false in
  // Bo's, which must not be confused with unset. Bo's entry also leaves out song_artist, which is
  // written as an empty string and not as null, because it is a plain string and not an optional
  // one.
  u.singer_queues = {
      {.singer_name = "Ann",
       .request_id = "r1",
       .status = "Playing",
       .song_title = "Song",
       .song_artist = "Band"},
      {.singer_name = "Bo",
       .request_id = "r2",
       .status = "Queued",
       .is_group = true,
       .group_ready = false,
       .group_waiting_on = {"Cy is paused"},
       .song_title = "Duet"},
  };
  // Slot 0 is an ordinary slot number, so it has to be written and read back like any other and
  // not be taken for a missing value.
  u.host_slots = {{.request_id = "r1",
                   .slot = 0,
                   .singer_name = "Ann",
                   .is_current = true,
                   .song_title = "Song",
                   .song_artist = "Band",
                   .singer_id = "s1"}};
  u.on_deck_message = "Next up!";
  u.tip_methods = {{"Venmo", "https://venmo.com/u/kj"}};
  u.kj_name = "KJ Max";
  // Differs from the default of 4, so a reader or writer that lost the field would give another
  // value and fail the comparison.
  u.max_singers = 6;
  u.kj_tip_message = "Tips";
  u.theme = "neon";
  return u;
}

// One line of JSON, split over raw literals that the compiler joins, so there must be no blank or
// comma between the pieces beyond what the JSON itself has. The keys stand in the order the writer
// emits them, which is also the order of the values in the array form. Optional values without
// content are written as null and not left out, as with band_name in Ann's slot.
const char* const kFullRotationUpdate =
    R"({"type":"rotation_update","line":[{"names":["Ann"],"is_group":false,"paused":false,)"
    R"("band_name":null,"night_applause":[3],"account_ids":[null],"wait_secs":0},)"
    R"({"names":["Bo","Cy"],"is_group":true,"paused":true,"band_name":"The Bs",)"
    R"("night_applause":[0,7],"account_ids":["acc-1",null],"wait_secs":245}],)"
    R"("pause_queue":[{"names":["Di"],"is_group":false,"paused":true,"band_name":null,)"
    R"("night_applause":[0],"account_ids":["acc-2"],"wait_secs":null}],"is_playing":true,)"
    R"("is_break_playing":false,"current_break_track":"","show_applause":true,)"
    R"("hidden_avatar_accounts":["acc-9"],"taken_song_keys":["k1","k2"],)"
    R"("blocked_song_keys":["k3"],"singer_queues":[{"singer_name":"Ann","request_id":"r1",)"
    R"("status":"Playing","is_group":false,"group_ready":null,"group_waiting_on":[],)"
    R"("song_title":"Song","song_artist":"Band"},{"singer_name":"Bo","request_id":"r2",)"
    R"("status":"Queued","is_group":true,"group_ready":false,)"
    R"("group_waiting_on":["Cy is paused"],"song_title":"Duet","song_artist":""}],)"
    R"("host_slots":[{"request_id":"r1","slot":0,"singer_name":"Ann","is_current":true,)"
    R"("song_title":"Song","song_artist":"Band","singer_id":"s1"}],)"
    R"("on_deck_message":"Next up!","tip_methods":[{"label":"Venmo",)"
    R"("url":"https://venmo.com/u/kj"}],"kj_name":"KJ Max","max_singers":6,)"
    R"("kj_tip_message":"Tips","theme":"neon"})";

// The writer leaves no key out, even for an update with nothing set. Here max_singers is the one
// default that is not empty, zero or false: an absent limit means 4. The shorter forms beside this
// text in the vectors must read back to the same value, so changing a default means changing this
// text.
const char* const kDefaultRotationUpdate =
    R"({"type":"rotation_update","line":[],"pause_queue":[],"is_playing":false,)"
    R"("is_break_playing":false,"current_break_track":"","show_applause":false,)"
    R"("hidden_avatar_accounts":[],"taken_song_keys":[],"blocked_song_keys":[],)"
    R"("singer_queues":[],"host_slots":[],"on_deck_message":"","tip_methods":[],"kj_name":"",)"
    R"("max_singers":4,"kj_tip_message":"","theme":""})";

// Spliced into both the value and the expected text of the vectors that use it, so the two sides
// cannot drift apart. Other vectors use ids such as "r1" and "b1", so the reader does not ask for
// this shape.
const char* const kRequestId = "5f0c8c2e-3b7a-4d1e-9a42-7c1d2b3e4f50";

// Each entry holds a label, a value, the exact text the writer must give for it and, where listed,
// other texts that must read back to the same value. Those are mostly the array form, with the tag
// first and the fields by position, so ["song_playing","Ann + Bo","Unknown"] fills singer_name and
// then song_title. Others change the order of the keys, leave out fields that have defaults, or
// add unknown keys such as "device_id" and "zzz", which are ignored.
std::vector<Golden<HostMessage>> host_goldens() {
  // In the array form values can be left off only at the end. ["rotation_update",[],[],false]
  // fills line, pause_queue and is_playing and leaves 14 defaults, but remote_add_song without a
  // song id needs a null in the second place, or the artist would land there. Nested objects take
  // the array form as well: [-3,"",""] is a song whose is_taken falls back to false. The id -3
  // shows that ids are signed, and 4294967295 is the largest count that fits in 32 bits.
  return {
      {"ban_singer",
       BanSinger{"Ann"},
       R"({"type":"ban_singer","singer_name":"Ann"})",
       {R"(["ban_singer","Ann"])", R"({"singer_name":"Ann","device_id":"d","type":"ban_singer"})"}},
      {"unban_singer",
       UnbanSinger{"Ann"},
       R"({"type":"unban_singer","singer_name":"Ann"})",
       {R"(["unban_singer","Ann"])"}},
      {"rotation_update full", full_rotation_update(), kFullRotationUpdate},
      {"rotation_update defaults",
       RotationUpdate{},
       kDefaultRotationUpdate,
       {R"({"type":"rotation_update","line":[],"is_playing":false})",
        R"({"is_playing":false,"theme":"","zzz":{"a":[null]},"line":[],"type":"rotation_update"})",
        R"(["rotation_update",[],[],false])"}},
      {"song_playing",
       SongPlaying{"Ann + Bo", "Unknown"},
       R"({"type":"song_playing","singer_name":"Ann + Bo","song_title":"Unknown"})",
       {R"(["song_playing","Ann + Bo","Unknown"])"}},
      {"song_completed",
       SongCompleted{{"Bo", "Cy"}, "Artist", "Title", 12, true},
       R"({"type":"song_completed","singer_names":["Bo","Cy"],"artist":"Artist","title":"Title",)"
       R"("applause":12,"was_band":true})",
       {R"(["song_completed",["Bo","Cy"],"Artist","Title",12,true])"}},
      {"song_completed defaults",
       SongCompleted{},
       R"({"type":"song_completed","singer_names":[],"artist":"","title":"","applause":0,)"
       R"("was_band":false})",
       {R"({"type":"song_completed"})", R"(["song_completed"])", R"(["song_completed",[],""])"}},
      {"applause_total",
       ApplauseTotal{4294967295u},
       R"({"type":"applause_total","count":4294967295})",
       {R"(["applause_total",4294967295])"}},
      {"request_confirmed", RequestConfirmed{"Ann", kRequestId, 3},
       std::string(R"({"type":"request_confirmed","singer_name":"Ann","request_id":")") +
           kRequestId + R"(","slot":3})"},
      {"request_confirmed without request_id",
       RequestConfirmed{"Ann", "", 0},
       R"({"type":"request_confirmed","singer_name":"Ann","request_id":"","slot":0})",
       {R"({"type":"request_confirmed","slot":0,"singer_name":"Ann"})"}},
      {"request_rejected", RequestRejected{"Ann", "This show allows up to 2 singer(s) per song."},
       R"({"type":"request_rejected","singer_name":"Ann",)"
       R"("reason":"This show allows up to 2 singer(s) per song."})"},
      {"pause_expired", PauseExpired{"Ann"}, R"({"type":"pause_expired","singer_name":"Ann"})"},
      {"singer_removed",
       SingerRemoved{"Ann", ""},
       R"({"type":"singer_removed","singer_name":"Ann","reason":""})",
       {R"({"type":"singer_removed","singer_name":"Ann"})", R"(["singer_removed","Ann"])"}},
      {"release_name_claim", ReleaseNameClaim{" Ann "},
       R"({"type":"release_name_claim","name":" Ann "})"},
      {"send_group_invites", SendGroupInvites{kRequestId, "Duet", "Ann", {"Ann", "Bo"}},
       std::string(R"({"type":"send_group_invites","request_id":")") + kRequestId +
           R"(","song_title":"Duet","requestor_name":"Ann","member_names":["Ann","Bo"]})"},
      {"library_results",
       LibraryResults{"b1", {{7, "Artist", "Title", true}, {-3, "", "", false}}, 40, 0, true},
       R"({"type":"library_results","request_id":"b1","songs":[{"id":7,"artist":"Artist",)"
       R"("title":"Title","is_taken":true},{"id":-3,"artist":"","title":"","is_taken":false}],)"
       R"("total_count":40,"page":0,"has_more":true})",
       {R"({"type":"library_results","request_id":"b1","songs":[{"id":7,"artist":"Artist",)"
        R"("title":"Title","is_taken":true},[-3,"",""]],"total_count":40,"page":0,"has_more":true})"}},
      {"requests_toggled", RequestsToggled{true},
       R"({"type":"requests_toggled","accepting":true})"},
      {"remote_play",
       RemotePlay{},
       R"({"type":"remote_play"})",
       {R"(["remote_play"])", R"({"type":"remote_play","junk":{"a":[1,2]}})",
        R"( {"x":1,"type":"remote_play"} )", R"({"type":"remote\u005fplay"})"}},
      {"remote_stop", RemoteStop{}, R"({"type":"remote_stop"})", {R"(["remote_stop"])"}},
      {"remote_next", RemoteNext{}, R"({"type":"remote_next"})", {R"(["remote_next"])"}},
      {"remote_move_singer",
       RemoteMoveSinger{"r1", 0},
       R"({"type":"remote_move_singer","request_id":"r1","to_slot":0})",
       {R"({"to_slot":0,"type":"remote_move_singer","request_id":"r1"})"}},
      {"remote_remove", RemoteRemove{"r1"}, R"({"type":"remote_remove","request_id":"r1"})"},
      {"remote_trigger_soundboard", RemoteTriggerSoundboard{"airhorn"},
       R"({"type":"remote_trigger_soundboard","pad_id":"airhorn"})"},
      {"remote_search_songs", RemoteSearchSongs{"queen", 0, 500, "q1"},
       R"({"type":"remote_search_songs","query":"queen","page":0,"page_size":500,)"
       R"("request_id":"q1"})"},
      {"remote_search_results", RemoteSearchResults{"q1", {}, 0, 1, false},
       R"({"type":"remote_search_results","request_id":"q1","songs":[],"total_count":0,"page":1,)"
       R"("has_more":false})"},
      {"remote_add_song", RemoteAddSong{"Ann", 42, "Artist", "Title"},
       R"({"type":"remote_add_song","singer_name":"Ann","song_id":42,"artist":"Artist",)"
       R"("title":"Title"})"},
      {"remote_add_song without song_id",
       RemoteAddSong{"Ann", std::nullopt, "Artist", "Title"},
       R"({"type":"remote_add_song","singer_name":"Ann","song_id":null,"artist":"Artist",)"
       R"("title":"Title"})",
       {R"({"type":"remote_add_song","singer_name":"Ann","artist":"Artist","title":"Title"})",
        R"(["remote_add_song","Ann",null,"Artist","Title"])"}},
      {"remote_add_singer", RemoteAddSinger{"Ann"},
       R"({"type":"remote_add_singer","singer_name":"Ann"})"},
      {"remote_delete_singer", RemoteDeleteSinger{"s1"},
       R"({"type":"remote_delete_singer","singer_id":"s1"})"},
      {"remote_play_break", RemotePlayBreak{}, R"({"type":"remote_play_break"})"},
      {"remote_stop_break", RemoteStopBreak{}, R"({"type":"remote_stop_break"})"},
      {"remote_skip_break", RemoteSkipBreak{}, R"({"type":"remote_skip_break"})"},
      {"rename_result",
       RenameResult{"A", "B", false, ""},
       R"({"type":"rename_result","old_name":"A","new_name":"B","accepted":false,"reason":""})",
       {R"({"type":"rename_result","old_name":"A","new_name":"B","accepted":false})",
        R"(["rename_result","A","B",false])"}},
      {"claim_verdict", ClaimVerdict{"acc-1", "Ann", true},
       R"({"type":"claim_verdict","account_id":"acc-1","target_name":"Ann","accepted":true})"},
      {"check_in_result failed", CheckInResult{"A", false, 0, "Check-in failed — see the host"},
       R"({"type":"check_in_result","singer_name":"A","accepted":false,"slot":0,)"
       R"("message":"Check-in failed — see the host"})"},
      {"check_in_result",
       CheckInResult{"A", true, 3, "You're in line — #3"},
       R"({"type":"check_in_result","singer_name":"A","accepted":true,"slot":3,)"
       R"("message":"You're in line — #3"})",
       {R"(["check_in_result","A",true,3,"You're in line \u2014 #3"])"}},
      {"set_banned_singers",
       SetBannedSingers{{{"Ann", "dev-1", std::nullopt}, {"Bo", std::nullopt, std::nullopt}}},
       R"({"type":"set_banned_singers","banned":[{"name":"Ann","device_id":"dev-1",)"
       R"("account_id":null},{"name":"Bo","device_id":null,"account_id":null}]})",
       {R"({"type":"set_banned_singers","banned":[{"device_id":"dev-1","name":"Ann"},["Bo"]]})"}},
      {"set_banned_singers empty", SetBannedSingers{},
       R"({"type":"set_banned_singers","banned":[]})"},
      {"direct_message_to_singer",
       DirectMessageToSinger{"m1", "A", "Hi", false},
       R"({"type":"direct_message_to_singer","message_id":"m1","singer_name":"A","text":"Hi",)"
       R"("allow_reply":false})",
       {R"({"type":"direct_message_to_singer","message_id":"m1","singer_name":"A","text":"Hi"})",
        R"(["direct_message_to_singer","m1","A","Hi"])"}},
      {"broadcast_tip_thank_you", BroadcastTipThankYou{"A", "5"},
       R"({"type":"broadcast_tip_thank_you","singer_name":"A","amount":"5"})"},
      {"lan_join_url", LanJoinUrl{"http://192.168.1.20:8080/"},
       R"({"type":"lan_join_url","url":"http://192.168.1.20:8080/"})"},
      {"lan_join_url absent",
       LanJoinUrl{},
       R"({"type":"lan_join_url","url":null})",
       {R"({"type":"lan_join_url"})", R"(["lan_join_url",null])"}},
  };
}

TEST(HostMessage, GoldenVectorsOfEveryVariant) {
  // Held in a local because the vectors are used twice, first for the texts and then to see which
  // variants they cover.
  const auto goldens = host_goldens();
  linktest::check_goldens(goldens, parse_host_message, serialize_host_message);

  // Every variant of the tag table has at least one vector, and the tag table is in order.
  std::vector<bool> seen(std::variant_size_v<HostMessage>, false);
  // index() is the place of the held alternative within the variant. Several vectors may mark the
  // same place, as the two for lan_join_url do.
  for (const auto& g : goldens) seen[g.value.index()] = true;
  // A new alternative in HostMessage makes this list one longer, and the test fails with its index
  // until host_goldens has a vector for it.
  for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_TRUE(seen[i]) << "variant " << i;
}

// Pairs of a text and the exact refusal it must give. A number of the right kind outside the range
// is an "invalid value": 256 or -1 for the u8 max_singers, 4294967296 for a u32. A number with a
// decimal point is an "invalid type" even when it is whole, as 4.0 is. Null stands for a missing
// value only where the field is optional: theme and applause have defaults and may be absent, yet
// refuse a null. The texts are compared word for word, so rewording an error in the reader shows
// up here.
TEST(HostMessage, RefusalsOfEveryVariant) {
  // Despite the name, this has 18 values after the tag. The first 17 fill the fields with values
  // of the right types, ending with the empty theme, and the final 1 is the surplus, so the length
  // is the only thing wrong with it.
  const std::string seventeen =
      R"(["rotation_update",[],[],false,false,"",false,[],[],[],[],[],"",[],"",4,"","",1])";
  // For an array that is too short, the length reported is the place of the first required field
  // that is missing, which can be more than the number of values given. ["rotation_update",[]] has
  // one value but reports 2: pause_queue, at place 1, falls back to its default, and is_playing,
  // at place 2, cannot. ["request_confirmed","A"] reports 2 for the same reason, as request_id has
  // a default and slot has none. For an array that is too long, the length is the real count, so
  // two values for unban_singer report 2. In both cases the tag is not counted.
  linktest::check_refusals(
      {
          {R"({"type":"ban_singer"})", "missing field `singer_name`"},
          {R"(["ban_singer"])",
           "invalid length 0, expected struct variant HostMessage::BanSinger with 1 element"},
          {R"(["unban_singer","A","B"])", "invalid length 2, expected 1 element in sequence"},
          {R"({"type":"unban_singer","singer_name":null})",
           "invalid type: null, expected a string"},
          // rotation_update
          {R"({"type":"rotation_update"})", "missing field `line`"},
          {R"({"type":"rotation_update","line":[]})", "missing field `is_playing`"},
          {R"(["rotation_update"])",
           "invalid length 0, expected struct variant HostMessage::RotationUpdate with 17 "
           "elements"},
          {R"(["rotation_update",[]])",
           "invalid length 2, expected struct variant HostMessage::RotationUpdate with 17 "
           "elements"},
          {R"(["rotation_update",[],[]])",
           "invalid length 2, expected struct variant HostMessage::RotationUpdate with 17 "
           "elements"},
          {seventeen, "invalid length 18, expected 17 elements in sequence"},
          {R"({"type":"rotation_update","line":[],"is_playing":false,"max_singers":256})",
           "invalid value: integer `256`, expected u8"},
          {R"({"type":"rotation_update","line":[],"is_playing":false,"max_singers":-1})",
           "invalid value: integer `-1`, expected u8"},
          {R"({"type":"rotation_update","line":[],"is_playing":false,"max_singers":4.0})",
           "invalid type: floating point `4.0`, expected u8"},
          {R"({"type":"rotation_update","line":[],"is_playing":false,"theme":null})",
           "invalid type: null, expected a string"},
          {R"({"type":"rotation_update","line":[],"is_playing":false,"line":[]})",
           "duplicate field `line`"},
          {R"({"type":"rotation_update","line":[5],"is_playing":false})",
           "invalid type: integer `5`, expected struct LineSlotSingerView"},
          {R"({"type":"rotation_update","line":"x","is_playing":false})",
           "invalid type: string \"x\", expected a sequence"},
          // notices
          {R"({"type":"song_playing","singer_name":"A"})", "missing field `song_title`"},
          {R"(["song_playing","A"])",
           "invalid length 1, expected struct variant HostMessage::SongPlaying with 2 elements"},
          {R"({"type":"song_completed","applause":null})", "invalid type: null, expected u32"},
          {R"({"type":"song_completed","applause":-1})",
           "invalid value: integer `-1`, expected u32"},
          {R"({"type":"song_completed","was_band":true,"was_band":true})",
           "duplicate field `was_band`"},
          {R"(["song_completed",[],"","",0,false,1])",
           "invalid length 6, expected 5 elements in sequence"},
          {R"({"type":"applause_total","count":4294967296})",
           "invalid value: integer `4294967296`, expected u32"},
          {R"({"type":"applause_total","count":7.0})",
           "invalid type: floating point `7.0`, expected u32"},
          {R"({"type":"request_confirmed","singer_name":"A"})", "missing field `slot`"},
          {R"({"type":"request_confirmed","request_id":"r"})", "missing field `singer_name`"},
          {R"(["request_confirmed","A"])",
           "invalid length 2, expected struct variant HostMessage::RequestConfirmed with 3 "
           "elements"},
          {R"(["request_confirmed"])",
           "invalid length 0, expected struct variant HostMessage::RequestConfirmed with 3 "
           "elements"},
          {R"({"type":"request_rejected","singer_name":"A"})", "missing field `reason`"},
          {R"(["pause_expired"])",
           "invalid length 0, expected struct variant HostMessage::PauseExpired with 1 element"},
          {R"({"type":"singer_removed","reason":"x"})", "missing field `singer_name`"},
          {R"(["singer_removed"])",
           "invalid length 0, expected struct variant HostMessage::SingerRemoved with 2 elements"},
          {R"({"type":"release_name_claim","name":1})",
           "invalid type: integer `1`, expected a string"},
          {R"({"type":"send_group_invites","request_id":"r","song_title":"t","requestor_name":"A"})",
           "missing field `member_names`"},
          {R"(["send_group_invites","r","t","A"])",
           "invalid length 3, expected struct variant HostMessage::SendGroupInvites with 4 "
           "elements"},
          {R"({"type":"library_results","request_id":"b","songs":[],"total_count":9223372036854775808,"page":1,"has_more":false})",
           "invalid value: integer `9223372036854775808`, expected i64"},
          {R"(["library_results","b",[],0,1])",
           "invalid length 4, expected struct variant HostMessage::LibraryResults with 5 elements"},
          {R"({"type":"requests_toggled","accepting":1})",
           "invalid type: integer `1`, expected a boolean"},
          {R"({"type":"requests_toggled","accepting":"true"})",
           "invalid type: string \"true\", expected a boolean"},
          // remote control
          {R"(["remote_play",0])", "invalid length 1, expected 0 elements in sequence"},
          {R"(["remote_stop_break",1,2])", "invalid length 2, expected 0 elements in sequence"},
          {R"({"type":"remote_move_singer","request_id":"r","to_slot":-1})",
           "invalid value: integer `-1`, expected u32"},
          {R"({"type":"remote_move_singer","request_id":"r","to_slot":4294967296})",
           "invalid value: integer `4294967296`, expected u32"},
          {R"({"type":"remote_move_singer","request_id":"r","to_slot":2.0})",
           "invalid type: floating point `2.0`, expected u32"},
          {R"(["remote_remove","a","b"])", "invalid length 2, expected 1 element in sequence"},
          {R"(["remote_trigger_soundboard"])",
           "invalid length 0, expected struct variant HostMessage::RemoteTriggerSoundboard with 1 "
           "element"},
          {R"({"type":"remote_search_songs","query":"q","page_size":10,"request_id":"r"})",
           "missing field `page`"},
          {R"({"type":"remote_search_songs","query":"q","page":"2","page_size":10,"request_id":"r"})",
           "invalid type: string \"2\", expected i64"},
          {R"({"type":"remote_search_results","request_id":"r","songs":null,"total_count":0,"page":1,"has_more":false})",
           "invalid type: null, expected a sequence"},
          {R"({"type":"remote_search_results","request_id":"r","songs":[{"id":"7","artist":"a","title":"t"}],"total_count":0,"page":1,"has_more":false})",
           "invalid type: string \"7\", expected i64"},
          {R"(["remote_search_results","r",[[7,"a"]],0,1,false])",
           "invalid length 2, expected struct SingerSongView with 4 elements"},
          {R"(["remote_add_song","Ann"])",
           "invalid length 2, expected struct variant HostMessage::RemoteAddSong with 4 elements"},
          {R"(["remote_add_song","Ann","Artist","Title"])",
           "invalid type: string \"Artist\", expected i64"},
          {R"({"type":"remote_add_song","singer_name":"A","song_id":null,"song_id":3,"artist":"a","title":"t"})",
           "duplicate field `song_id`"},
          {R"({"type":"remote_add_singer"})", "missing field `singer_name`"},
          {R"({"type":"remote_delete_singer","singer_id":["s"]})",
           "invalid type: sequence, expected a string"},
          // replies, bans, messages
          {R"(["rename_result","A","B"])",
           "invalid length 2, expected struct variant HostMessage::RenameResult with 4 elements"},
          {R"({"type":"claim_verdict","account_id":"a","target_name":"T"})",
           "missing field `accepted`"},
          {R"(["check_in_result","A",true])",
           "invalid length 2, expected struct variant HostMessage::CheckInResult with 4 elements"},
          {R"(["check_in_result","A",true,3])",
           "invalid length 3, expected struct variant HostMessage::CheckInResult with 4 elements"},
          {R"({"type":"check_in_result","singer_name":"A","accepted":true,"slot":-1,"message":"x"})",
           "invalid value: integer `-1`, expected u32"},
          {R"({"type":"set_banned_singers","banned":null})",
           "invalid type: null, expected a sequence"},
          {R"({"type":"set_banned_singers","banned":[{"device_id":"d"}]})", "missing field `name`"},
          {R"({"type":"set_banned_singers","banned":["Ann"]})",
           "invalid type: string \"Ann\", expected struct BannedSingerView"},
          {R"({"type":"direct_message_to_singer","message_id":"m1","singer_name":"A","text":"Hi","allow_reply":"yes"})",
           "invalid type: string \"yes\", expected a boolean"},
          {R"(["direct_message_to_singer","m1","A"])",
           "invalid length 2, expected struct variant HostMessage::DirectMessageToSinger with 4 "
           "elements"},
          {R"({"type":"broadcast_tip_thank_you","singer_name":"A","amount":5})",
           "invalid type: integer `5`, expected a string"},
          {R"(["lan_join_url"])",
           "invalid length 0, expected struct variant HostMessage::LanJoinUrl with 1 element"},
          {R"({"type":"lan_join_url","url":7})", "invalid type: integer `7`, expected a string"},
      },
      parse_host_message);
}

TEST(HostMessage, TagTable) {
  // Changes whenever a message is added or removed. The tag list in the framing test holds the
  // same 35 names and has to be changed along with it.
  EXPECT_EQ(std::variant_size_v<HostMessage>, 35u);
  // The tag is asked for through the variant, not the plain struct. This message stands well
  // inside the set, so a table shifted by one entry would answer with a neighbour's tag, and the
  // first or last message alone could miss a slip in between.
  EXPECT_EQ(host_message_tag(HostMessage{RemoteSkipBreak{}}), "remote_skip_break");
}

}  // namespace
}  // namespace orv::link
