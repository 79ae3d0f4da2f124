#pragma once
// Read-only pictures of the line, as copies, so callers can release the show's lock before
// using them.
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "rotation/groups.hpp"
#include "rotation/line.hpp"

namespace orv::rotation {

struct SeatView {
  std::string name;
  Uuid singer;
  std::optional<LineSong> song;  // absent when the pocket is empty
  bool paused = false;
  bool flagged_no_show = false;

  friend bool operator==(const SeatView&, const SeatView&) = default;
};

struct BlockView {
  std::vector<Uuid> singer_ids;
  std::vector<std::string> names;
  LineSong song;
  std::optional<std::string> band_name;
  Uuid id;
  bool any_paused = false;

  friend bool operator==(const BlockView&, const BlockView&) = default;
};

using SlotView = std::variant<SeatView, BlockView>;

// One group song, pending or seated, with what it waits for.
struct QueueEntry {
  Uuid id;
  LineSong song;
  std::vector<Uuid> singer_ids;
  std::vector<std::string> names;  // empty text for a member who left the line
  std::vector<GroupWait> waits;
  std::optional<std::string> band_name;
  bool ready = false;

  friend bool operator==(const QueueEntry&, const QueueEntry&) = default;
};

// A lone seat shows the front song of its pocket.
SlotView slot_view(const Slot& slot);
std::vector<SlotView> slot_views(const std::vector<Slot>& slots);

// The views of `slots`, where a lone seat shows the first song it would sing alone (the front
// song when it holds nothing but group songs).
std::vector<SlotView> line_slot_views(const Line& line);

// Every group song: pending groups, then blocks of `slots`, then blocks of `pause_queue`.
std::vector<QueueEntry> queue_entries(const Line& line);

}  // namespace orv::rotation
