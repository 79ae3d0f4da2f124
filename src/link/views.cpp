/*
 * Holds the JSON field tables of the view records, among them those nested in messages, such as
 * the slots in RotationState and the songs in RemoteSearchResults. Each table is built on the
 * first call of its function and then shared, with the argument serving only to choose the
 * overload by type. Because a view has one table wherever it is embedded, changing a key or a
 * defaulted mark affects all those places together.
 */
#include "link/views.hpp"

#include "core/json/codec.hpp"
#include "core/json/record.hpp"

namespace orv::link {

namespace json = orv::json;
using json::defaulted;

const json::Record& json_record(const LineSlotSingerView*) {
  using V = LineSlotSingerView;
  // Here is_group is unmarked, but in SingerQueueEntryView it is defaulted, so the marks cannot be
  // copied from one table to the other.
  static const json::Record r = json::record<V>("LineSlotSingerView")
                                    .field("names", &V::names)
                                    .field("is_group", &V::is_group)
                                    .field("paused", &V::paused, defaulted)
                                    .field("band_name", &V::band_name, defaulted)
                                    .field("night_applause", &V::night_applause, defaulted)
                                    .field("account_ids", &V::account_ids, defaulted)
                                    .field("wait_secs", &V::wait_secs, defaulted);
  return r;
}

const json::Record& json_record(const SingerQueueEntryView*) {
  using V = SingerQueueEntryView;
  static const json::Record r = json::record<V>("SingerQueueEntryView")
                                    .field("singer_name", &V::singer_name)
                                    .field("request_id", &V::request_id)
                                    .field("status", &V::status)
                                    .field("is_group", &V::is_group, defaulted)
                                    .field("group_ready", &V::group_ready, defaulted)
                                    .field("group_waiting_on", &V::group_waiting_on, defaulted)
                                    .field("song_title", &V::song_title, defaulted)
                                    .field("song_artist", &V::song_artist, defaulted);
  return r;
}

const json::Record& json_record(const HostSlotView*) {
  using V = HostSlotView;
  // RemoteMoveSinger refers back to these values: request_id "r7" with to_slot 3 means the entry
  // whose request_id is "r7", and 3 counts the way slot does. A change to either field's meaning
  // must therefore be matched in that command.
  static const json::Record r = json::record<V>("HostSlotView")
                                    .field("request_id", &V::request_id, defaulted)
                                    .field("slot", &V::slot)
                                    .field("singer_name", &V::singer_name)
                                    .field("is_current", &V::is_current)
                                    .field("song_title", &V::song_title, defaulted)
                                    .field("song_artist", &V::song_artist, defaulted)
                                    .field("singer_id", &V::singer_id, defaulted);
  return r;
}

const json::Record& json_record(const TipMethodView*) {
  using V = TipMethodView;
  static const json::Record r =
      json::record<V>("TipMethodView").field("label", &V::label).field("url", &V::url);
  return r;
}

const json::Record& json_record(const SingerSongView*) {
  using V = SingerSongView;
  // The key is id here, while NewRequest and RemoteAddSong use song_id.
  static const json::Record r = json::record<V>("SingerSongView")
                                    .field("id", &V::id)
                                    .field("artist", &V::artist)
                                    .field("title", &V::title)
                                    .field("is_taken", &V::is_taken, defaulted);
  return r;
}

const json::Record& json_record(const BannedSingerView*) {
  using V = BannedSingerView;
  // The BannedSingers message does not use this table: its singers are plain strings, so neither
  // id travels with it.
  static const json::Record r = json::record<V>("BannedSingerView")
                                    .field("name", &V::name)
                                    .field("device_id", &V::device_id, defaulted)
                                    .field("account_id", &V::account_id, defaulted);
  return r;
}

}  // namespace orv::link
