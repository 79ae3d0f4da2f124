#pragma once
// The rotation snapshot: one `rotation_update` carrying everything phones and the remote page
// show about the line, built from the live show under the caller's hold of its lock. Building
// sends nothing. Inside, the song-length cache lock is taken once around the wait estimate and
// the song-label cache lock once per label; the caller must hold neither.
#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

#include "link/host_message.hpp"
#include "link/views.hpp"
#include "rotation/views.hpp"
#include "show/show_state.hpp"

namespace orv::hostlink {

// The karaoke playback position in whole milliseconds, written by the playback thread while it
// plays and read without a lock by the wait estimate.
std::atomic<std::uint64_t>& playback_position_ms();

// One wait per slot of the line (the pause queue has none), in line order. `elapsed_secs` is how
// far the song of the turn in progress has played.
std::vector<std::uint32_t> estimate_wait_secs(const show::LineShow& show, double elapsed_secs);
// The same with the elapsed time read from `playback_position_ms`.
std::vector<std::uint32_t> estimate_wait_secs(const show::LineShow& show);

// One row of the line view as phones see it.
link::LineSlotSingerView slot_singer_view(const show::LineShow& show, const rotation::SlotView& row,
                                          std::optional<std::uint32_t> wait);

link::RotationUpdate build_rotation_update(const show::LineShow& show, double elapsed_secs);
link::RotationUpdate build_rotation_update(const show::LineShow& show);

}  // namespace orv::hostlink
