#pragma once
// The line of singers: its records, the lookups most operations start with, and the saved form.
//
// The engine keeps no locks and no threads: every operation runs while the caller holds the live
// show's lock, checks its preconditions before changing anything, and ends with `normalise_line`.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/uuid.hpp"

namespace orv::rotation {

// One queued song. A group song's copy in a member's pocket carries the group's id as its
// `request_id` (a claim).
struct LineSong {
  Uuid request_id;
  Uuid song_id;
  std::string label;

  friend bool operator==(const LineSong&, const LineSong&) = default;
};

// One singer. `pocket` front is the song sung next.
struct LineEntry {
  Uuid singer;
  std::string name;
  std::vector<LineSong> pocket;
  std::uint8_t strikes = 0;
  bool flagged_no_show = false;
  bool paused = false;
  std::optional<std::uint64_t> last_performed_turn;  // absent: a new singer
  bool had_turn_this_lap = false;

  friend bool operator==(const LineEntry&, const LineEntry&) = default;
};

// A group song whose members sit together; the first seat is the lead.
struct Block {
  Uuid id;
  LineSong song;
  std::vector<LineEntry> seats;
  std::optional<std::string> band_name;

  friend bool operator==(const Block&, const Block&) = default;
};

// One place in a list of places: a lone seat or a block.
class Slot {
 public:
  Slot(LineEntry seat) : value_(std::move(seat)) {}  // NOLINT: a seat is a slot
  Slot(Block block) : value_(std::move(block)) {}    // NOLINT: a block is a slot

  bool is_block() const { return std::holds_alternative<Block>(value_); }
  LineEntry* lone() { return std::get_if<LineEntry>(&value_); }
  const LineEntry* lone() const { return std::get_if<LineEntry>(&value_); }
  Block* block() { return std::get_if<Block>(&value_); }
  const Block* block() const { return std::get_if<Block>(&value_); }

  // The lone seat's entry, or the block's seats in seat order.
  std::span<LineEntry> entries();
  std::span<const LineEntry> entries() const;

  bool holds(const Uuid& singer) const;
  // A block counts as paused when any seat is.
  bool any_paused() const;

  friend bool operator==(const Slot&, const Slot&) = default;

 private:
  std::variant<LineEntry, Block> value_;
};

// A requested group song whose members are not seated together yet.
struct PendingGroup {
  Uuid id;
  LineSong song;
  std::vector<Uuid> members;  // 2 to 4, the lead first, in the caller's order
  std::optional<std::string> band_name;

  friend bool operator==(const PendingGroup&, const PendingGroup&) = default;
};

struct TurnKind {
  std::optional<Uuid> group_id;  // absent: a solo turn

  static TurnKind solo() { return {}; }
  static TurnKind group(const Uuid& id) { return TurnKind{id}; }
  bool is_group() const { return group_id.has_value(); }

  friend bool operator==(const TurnKind&, const TurnKind&) = default;
};

struct Turn {
  TurnKind kind;
  LineSong song;
  std::vector<Uuid> performers;  // the lead first, then seat order

  friend bool operator==(const Turn&, const Turn&) = default;
};

enum class JoinPolicy { EndOfLine, EndOfLap, AlternateNewReturning };

std::string_view join_policy_text(JoinPolicy policy);
std::optional<JoinPolicy> parse_join_policy(std::string_view text);

struct Alternation {
  std::uint8_t ratio = 1;  // 1 to 4
  bool new_per_returning = true;

  friend bool operator==(const Alternation&, const Alternation&) = default;
};

struct AlternationCadence {
  bool is_new = false;   // kind of the slots counted last
  std::uint8_t run = 0;  // how many of that kind in a row; saturates at 255

  friend bool operator==(const AlternationCadence&, const AlternationCadence&) = default;
};

struct OrderedDelivery {
  std::uint64_t sequence = 0;  // 0: no place in the arrival order
  Uuid request_id;
  bool approved = false;

  friend bool operator==(const OrderedDelivery&, const OrderedDelivery&) = default;
};

// The mark of the host's last hand-made order of one pocket.
struct ManualOrder {
  std::uint64_t through = 0;
  std::set<Uuid> anchors;

  friend bool operator==(const ManualOrder&, const ManualOrder&) = default;
};

struct IncomingOrder {
  std::uint64_t next = 0;
  std::map<std::string, OrderedDelivery, std::less<>> deliveries;
  std::map<Uuid, std::uint64_t> songs;
  std::map<Uuid, ManualOrder> manual_barriers;

  friend bool operator==(const IncomingOrder&, const IncomingOrder&) = default;
};

// The nineteen fields of the line, in their saved order.
struct LineFields {
  std::vector<Slot> slots;
  std::vector<Slot> pause_queue;
  std::vector<PendingGroup> pending_groups;
  std::optional<Turn> in_progress;
  std::uint8_t guest_tax = 100;
  std::uint64_t turns_completed = 0;
  std::map<Uuid, std::uint64_t> performed_turns;
  std::vector<Uuid> restored_from_pause;
  JoinPolicy join_policy = JoinPolicy::EndOfLine;
  Alternation alternation;
  std::optional<AlternationCadence> alternation_cadence;
  bool auto_remove_empty = false;
  std::vector<Slot> idle_singers;
  std::map<std::string, std::vector<std::string>, std::less<>> incoming_reservations;
  std::map<std::string, std::map<std::string, Uuid, std::less<>>, std::less<>> incoming_identities;
  std::set<std::string, std::less<>> settled_reservations;
  IncomingOrder incoming_order;
  std::set<Uuid> group_solo_turns;
  std::map<Uuid, std::vector<Uuid>> waiting_successors;

  friend bool operator==(const LineFields&, const LineFields&) = default;
};

// Where a line's new ids (singers, deliveries of incoming requests) come from: random v4 ids, or
// a seeded sequence (`seeded_ids`) so that a test replays exactly. The source is not part of the
// line's value: copies of a line share it, and any two compare equal.
class IdSource {
 public:
  IdSource() = default;
  explicit IdSource(std::function<Uuid()> next) : next_(std::move(next)) {}
  Uuid operator()() const { return next_ ? next_() : Uuid::v4(); }
  friend bool operator==(const IdSource&, const IdSource&) { return true; }

 private:
  std::function<Uuid()> next_;
};

// Version-4 ids drawn from a generator seeded with `seed`: the same seed gives the same ids.
IdSource seeded_ids(std::uint64_t seed);

// The live line.
struct Line : LineFields {
  IdSource new_id;
  friend bool operator==(const Line&, const Line&) = default;
};

// The line as the session file saves it; `line_from_snapshot` makes it live again.
struct LineSnapshot : LineFields {
  friend bool operator==(const LineSnapshot&, const LineSnapshot&) = default;
};

// ---- Lookups -------------------------------------------------------------------------------

enum class LineList { Slots, PauseQueue, Idle };

// Where a singer's entry stands: the list, the slot's index in it, and the seat within a block.
struct SingerPlace {
  LineList list;
  std::size_t slot;
  std::size_t seat;  // 0 for a lone seat
  bool in_block;
};

std::vector<Slot>& slot_list(Line& line, LineList list);
const std::vector<Slot>& slot_list(const Line& line, LineList list);

// First place of the singer: `slots`, then `pause_queue`, then `idle_singers`, seats in order.
std::optional<SingerPlace> locate_singer(const Line& line, const Uuid& singer);
// The same search within one list.
std::optional<SingerPlace> locate_in(const Line& line, LineList list, const Uuid& singer);

LineEntry* find_singer_entry(Line& line, const Uuid& singer);
const LineEntry* find_singer_entry(const Line& line, const Uuid& singer);

// Index of the first slot holding the singer, as a lone seat or any block seat.
std::optional<std::size_t> slot_position_of_singer(std::span<const Slot> slots, const Uuid& singer);

// The singer whose stage name folds (trim, Unicode lower-case) to the same key as `name`.
std::optional<Uuid> find_line_singer_by_name(const Line& line, std::string_view name);

// Calls `f(entry)` for every entry of `slots`, then `pause_queue`, then `idle_singers`.
template <typename LineT, typename F>
void for_each_entry(LineT& line, F&& f) {
  for (auto* list : {&line.slots, &line.pause_queue, &line.idle_singers})
    for (auto& slot : *list)
      for (auto& entry : slot.entries()) f(entry);
}

bool is_performer(const Line& line, const Uuid& singer);

// Who holds a queued request, and the song. Pending groups first (answering the lead), then
// `slots` and `pause_queue`: a block's own song (answering its lead) and every pocket.
struct RequestHolder {
  Uuid singer;
  LineSong song;
};
std::optional<RequestHolder> find_request_in_line(const Line& line, const Uuid& request_id);

// The saved form of a line (a plain copy of its fields).
LineSnapshot snapshot_of(const Line& line);

}  // namespace orv::rotation
