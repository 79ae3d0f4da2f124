#pragma once
// Group songs: creating them with a claim in every member's pocket, the reasons they wait,
// seating their members together as a block, leaving and cancelling them, and `normalise_line`,
// the housekeeping pass that ends every change of the line.
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "rotation/line.hpp"
#include "rotation/line_error.hpp"

namespace orv::rotation {

// One reason why a pending group song cannot become a block yet, about one member.
struct GroupWait {
  enum class Kind { SongsFirst, SoloTurnThisRound, Paused, SingingNow, InAnotherGroup, LeftLine };

  Kind kind;
  Uuid singer;
  std::string name;       // empty for LeftLine
  std::size_t songs = 0;  // SongsFirst only: songs in front of the claim

  friend bool operator==(const GroupWait&, const GroupWait&) = default;
};

// Ids of the pending groups: a pocket song with one of these request ids is a claim.
std::unordered_set<Uuid> pending_group_ids(const Line& line);
// Every singer who is a member of a pending group.
std::unordered_set<Uuid> pending_group_members(const Line& line);

// Queues a group song; its request id becomes the group id. Refusals, in this order:
// BadGroupSize, UnknownSinger, DuplicateGroup.
std::expected<Uuid, LineError> add_group_song(Line& line, const std::vector<Uuid>& members,
                                              const LineSong& song,
                                              const std::optional<std::string>& band_name);

// Why the group waits, member by member; empty when it is ready to form its block.
std::vector<GroupWait> pending_group_waits(const Line& line, const PendingGroup& group);

// The reasons of every pending group, in `pending_groups` order (one pass over the line).
std::vector<std::vector<GroupWait>> all_pending_group_waits(const Line& line);

// Forms ready blocks, keeps the group bookkeeping, parks and unparks seats that only wait for
// group songs, and removes empty singers. Never fails.
void normalise_line(Line& line);

// One member leaves one group song. Leaving a formed block leaves the housekeeping to the next
// change of the line.
std::expected<void, LineError> leave_group_song(Line& line, const Uuid& group_id,
                                                const Uuid& singer);

// Withdraws the group song for all its members.
std::expected<void, LineError> cancel_group_song(Line& line, const Uuid& group_id);

// Pending groups, then blocks of `slots`, then blocks of `pause_queue`.
std::vector<Uuid> group_song_ids(const Line& line);

}  // namespace orv::rotation
