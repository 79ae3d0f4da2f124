#include "link/views.hpp"

#include "core/json/codec.hpp"
#include "core/json/record.hpp"

namespace orv::link {

namespace json = orv::json;
using json::defaulted;

const json::Record& json_record(const LineSlotSingerView*) {
  using V = LineSlotSingerView;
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
  static const json::Record r = json::record<V>("SingerSongView")
                                    .field("id", &V::id)
                                    .field("artist", &V::artist)
                                    .field("title", &V::title)
                                    .field("is_taken", &V::is_taken, defaulted);
  return r;
}

const json::Record& json_record(const BannedSingerView*) {
  using V = BannedSingerView;
  static const json::Record r = json::record<V>("BannedSingerView")
                                    .field("name", &V::name)
                                    .field("device_id", &V::device_id, defaulted)
                                    .field("account_id", &V::account_id, defaulted);
  return r;
}

void write_line_slot_views(json::Writer& w, std::string_view key,
                           const std::vector<LineSlotSingerView>& views) {
  w.member(key, views);
}

void write_singer_queues(json::Writer& w, const std::vector<SingerQueueEntryView>& entries) {
  w.member("singer_queues", entries);
}

void write_host_slots(json::Writer& w, const std::vector<HostSlotView>& slots) {
  w.member("host_slots", slots);
}

void write_tip_methods(json::Writer& w, const std::vector<TipMethodView>& tips) {
  w.member("tip_methods", tips);
}

void write_singer_song_views(json::Writer& w, std::string_view key,
                             const std::vector<SingerSongView>& songs) {
  w.member(key, songs);
}

void serialize_banned_singers(json::Writer& w, const std::vector<BannedSingerView>& banned) {
  w.value(banned);
}

void write_group_ready(json::Writer& w, const std::optional<bool>& ready) {
  w.member("group_ready", ready);
}

void write_night_applause(json::Writer& w, const std::vector<std::uint32_t>& applause) {
  w.member("night_applause", applause);
}

void write_account_ids(json::Writer& w, const std::vector<std::optional<std::string>>& ids) {
  w.member("account_ids", ids);
}

namespace {
template <class T>
std::expected<std::vector<T>, json::Error> read_list(const json::Value& v) {
  return json::from_value<std::vector<T>>(v);
}
}  // namespace

std::expected<std::vector<LineSlotSingerView>, json::Error> read_line_slot_views(
    const json::Value& v) {
  return read_list<LineSlotSingerView>(v);
}
std::expected<std::vector<SingerQueueEntryView>, json::Error> read_singer_queues(
    const json::Value& v) {
  return read_list<SingerQueueEntryView>(v);
}
std::expected<std::vector<HostSlotView>, json::Error> read_host_slots(const json::Value& v) {
  return read_list<HostSlotView>(v);
}
std::expected<std::vector<TipMethodView>, json::Error> read_tip_methods(const json::Value& v) {
  return read_list<TipMethodView>(v);
}
std::expected<std::vector<SingerSongView>, json::Error> read_singer_song_views(
    const json::Value& v) {
  return read_list<SingerSongView>(v);
}
std::expected<std::vector<BannedSingerView>, json::Error> read_banned_singers(
    const json::Value& v) {
  return read_list<BannedSingerView>(v);
}

int match_identity_field(std::string_view key) {
  const int i = json_record(static_cast<const BannedSingerView*>(nullptr)).find(key);
  return i < 0 ? 3 : i;
}

}  // namespace orv::link
