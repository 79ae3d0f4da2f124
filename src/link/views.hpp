#pragma once
// The flat view records that show-link messages carry, and the phone link reuses: a line slot as
// singers see it, a singer's queue row, a slot as the remote page sees it, a tip link, a song
// found by a search and an entry of the ban list. Each record has one JSON form wherever it
// travels; the declarations in views.cpp are that form.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orv::json {
class Record;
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

}  // namespace orv::link
