#pragma once
// The rows phones and the operator see of each singer's queue: the singer queues of the
// rotation snapshot, the rows of the per-singer queue command, and the plain words for why a
// group song waits. Everything here reads the live show under the caller's hold of its lock and
// answers copies.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "link/views.hpp"
#include "rotation/groups.hpp"
#include "rotation/line.hpp"
#include "rotation/views.hpp"
#include "show/session_states.hpp"
#include "show/show_state.hpp"
#include "show/song_caches.hpp"

namespace orv::show {

// The plain text of one reason, with the name the reason carries.
std::string describe_group_wait(const rotation::GroupWait& wait);
std::vector<std::string> describe_group_waits(const std::vector<rotation::GroupWait>& waits);

// A queued song's title, as the caller wants titles worded.
using TitleSource = std::function<std::string(const rotation::LineSong&)>;

// The waiting texts of one group song, in the order of its reasons: worded with each member's
// present stage name and the titles that stand before the group's song.
std::vector<std::string> group_wait_texts(const rotation::Line& line,
                                          const rotation::QueueEntry& entry,
                                          const TitleSource& title);

struct GroupStatus {
  bool ready = true;
  std::vector<std::string> waiting_on;
};
// Every group song of the line by its id, built afresh for one set of rows.
using GroupStatusTable = std::unordered_map<Uuid, GroupStatus>;
GroupStatusTable group_status_table(const rotation::Line& line, const TitleSource& title);

using LabelSource = std::function<SongLabels(const rotation::LineSong&)>;

// The rotation snapshot's singer queues: the turn's performers ("Playing"), then every song of
// `slots` and `pause_queue` ("Queued"). Titles and artists come from `labels`; the overload
// without it reads the process-wide song cache.
std::vector<link::SingerQueueEntryView> build_line_show_rows(const LineShow& show,
                                                             const LabelSource& labels);
std::vector<link::SingerQueueEntryView> build_line_show_rows(const LineShow& show);

// One row of the per-singer queue command.
struct SingerQueueRow {
  std::string request_id;
  std::string song_id;
  std::string song_title;
  std::string song_artist;
  std::string status;
  bool is_group = false;
  std::optional<bool> group_ready;  // none for a solo song
  std::vector<std::string> group_waiting_on;

  friend bool operator==(const SingerQueueRow&, const SingerQueueRow&) = default;
};

SingerQueueRow singer_queue_row(const SongFiles& song_files, const GroupStatusTable& groups,
                                const rotation::LineSong& song, std::string_view status,
                                bool is_group);

// The registered title, else the label after its first " - ", else the whole label.
std::string queued_song_title(const SongFiles& song_files, const rotation::LineSong& song);

// The songs of one slot: a lone seat's pocket front to back; a block's own song, then each
// seat's pocket.
std::vector<const rotation::LineSong*> collect_slot_songs(const rotation::Slot& slot);

}  // namespace orv::show
