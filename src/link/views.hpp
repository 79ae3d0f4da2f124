#pragma once
// The flat view records that show-link messages carry, and the phone link reuses: a line slot as
// singers see it, a singer's queue row, a slot as the remote page sees it, a tip link, a song
// found by a search and an entry of the ban list. Each record has one JSON form wherever it
// travels; the declarations in views.cpp are that form.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/error.hpp"

namespace orv::json {
class Record;
class Value;
class Writer;
}  // namespace orv::json

namespace orv::link {

// One slot of the line or of the pause queue, as the singers' pages show it.
struct LineSlotSingerView {
  std::vector<std::string> names;  // one per seat, in seat order
  bool is_group = false;
  bool paused = false;
  std::optional<std::string> band_name;
  std::vector<std::uint32_t> night_applause;            // parallel to names
  std::vector<std::optional<std::string>> account_ids;  // parallel to names
  std::optional<std::uint32_t> wait_secs;               // always null in the pause queue
  friend bool operator==(const LineSlotSingerView&, const LineSlotSingerView&) = default;
};

// One request as the singer it belongs to sees it.
struct SingerQueueEntryView {
  std::string singer_name;
  std::string request_id;
  std::string status;  // "Playing" or "Queued" as the host writes it; any text is read
  bool is_group = false;
  std::optional<bool> group_ready;  // null for a solo request
  std::vector<std::string> group_waiting_on;
  std::string song_title;
  std::string song_artist;
  friend bool operator==(const SingerQueueEntryView&, const SingerQueueEntryView&) = default;
};

// One slot of the line as the remote-control page shows it.
struct HostSlotView {
  std::string request_id;
  std::uint32_t slot = 0;  // position in the line, from 0
  std::string singer_name;
  bool is_current = false;
  std::string song_title;
  std::string song_artist;
  std::string singer_id;
  friend bool operator==(const HostSlotView&, const HostSlotView&) = default;
};

struct TipMethodView {
  std::string label;
  std::string url;
  friend bool operator==(const TipMethodView&, const TipMethodView&) = default;
};

// One catalog song in search results and duet suggestions.
struct SingerSongView {
  std::int64_t id = 0;
  std::string artist;
  std::string title;
  bool is_taken = false;
  friend bool operator==(const SingerSongView&, const SingerSongView&) = default;
};

// One entry of the host's ban list.
struct BannedSingerView {
  std::string name;
  std::optional<std::string> device_id;
  std::optional<std::string> account_id;
  friend bool operator==(const BannedSingerView&, const BannedSingerView&) = default;
};

const json::Record& json_record(const LineSlotSingerView*);
const json::Record& json_record(const SingerQueueEntryView*);
const json::Record& json_record(const HostSlotView*);
const json::Record& json_record(const TipMethodView*);
const json::Record& json_record(const SingerSongView*);
const json::Record& json_record(const BannedSingerView*);

// Writers: each appends the member `key` and its array to the object being written, except
// serialize_banned_singers, which appends the array alone after the caller's key.
void write_line_slot_views(json::Writer& w, std::string_view key,
                           const std::vector<LineSlotSingerView>& views);
void write_singer_queues(json::Writer& w, const std::vector<SingerQueueEntryView>& entries);
void write_host_slots(json::Writer& w, const std::vector<HostSlotView>& slots);
void write_tip_methods(json::Writer& w, const std::vector<TipMethodView>& tips);
void write_singer_song_views(json::Writer& w, std::string_view key,
                             const std::vector<SingerSongView>& songs);
void serialize_banned_singers(json::Writer& w, const std::vector<BannedSingerView>& banned);

// Field writers shared with the operator console's rows that carry the same fields.
void write_group_ready(json::Writer& w, const std::optional<bool>& ready);
void write_night_applause(json::Writer& w, const std::vector<std::uint32_t>& applause);
void write_account_ids(json::Writer& w, const std::vector<std::optional<std::string>>& ids);

// Readers of one member's value (an array of records); the first failure ends the read. Their
// errors carry no position: they are found after the frame's text has been read.
std::expected<std::vector<LineSlotSingerView>, json::Error> read_line_slot_views(
    const json::Value& v);
std::expected<std::vector<SingerQueueEntryView>, json::Error> read_singer_queues(
    const json::Value& v);
std::expected<std::vector<HostSlotView>, json::Error> read_host_slots(const json::Value& v);
std::expected<std::vector<TipMethodView>, json::Error> read_tip_methods(const json::Value& v);
std::expected<std::vector<SingerSongView>, json::Error> read_singer_song_views(
    const json::Value& v);
std::expected<std::vector<BannedSingerView>, json::Error> read_banned_singers(const json::Value& v);

// Key matching of records keyed by name, device_id and account_id (the ban list entry, the
// singer identity report, the phone's joining message): 0, 1, 2, and 3 for any other key.
int match_identity_field(std::string_view key);

}  // namespace orv::link
