#pragma once
// The song request commands: adding solo, group and late-arrival requests, replacing,
// re-queueing and swapping them, the singer queue and request lookups, turns, playing a request
// at once, gig blocklists, song preferences, the duplicate policy, direct messages and the
// session commands. Also the pieces the request paths share.
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "app/command_registry.hpp"
#include "app/commands/rotation_push.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"
#include "rotation/line.hpp"
#include "rotation/line_error.hpp"
#include "show/show_state.hpp"

namespace orv::app {

// Registers every one of them. `clock` stamps performed songs and reads the duplicate policy's
// cooldown; it must outlive the registry.
void register_request_commands(CommandRegistry& registry,
                               const Clock& clock = SystemClock::instance());

// Queues a solo song at the back of the singer's pocket (an idle singer comes back): refused
// when the song is on the gig's blocked list (never overridden) and, unless `force`, when the
// duplicate policy counts it as a repeat; otherwise the line's own refusal text. A refusal
// changes nothing.
std::expected<void, std::string> queue_song_for_singer(show::LineShow& show, const Uuid& singer,
                                                       const rotation::LineSong& song, bool force,
                                                       const Clock& clock);

// The refusal texts of the blocked-song list and the duplicate policy; both keep the words the
// interface looks for ("blocked-song list", "duplicate policy").
std::string blocked_song_text(const std::string& label);
std::string duplicate_song_text(const std::string& label);

// The singer's spot: the 1-based place of the first slot of the line that holds them (alone or
// in a block seat), 0 when none does.
std::uint32_t singer_spot(const rotation::Line& line, const Uuid& singer);

// `request_confirmed` and `send_group_invites` on each host link, the LAN link first.
void send_request_confirmed(LocalServerStateCell& server, const std::string& singer_name,
                            const std::string& request_id, std::uint32_t slot);
void send_group_invites(LocalServerStateCell& server, const std::string& request_id,
                        const std::string& song_title, const std::string& requestor_name,
                        const std::vector<std::string>& member_names);

// The operator's words for a refused group song: "{} already has a pending group song" and
// "{} is paused — unpause them first" with the member's stage name ("A singer" when the member
// is gone), else the line's own text.
std::string check_group_members(const rotation::Line& line, const rotation::LineError& error);

// The stage name of the singer's first entry (`slots`, `pause_queue`, `idle_singers`).
std::optional<std::string> stage_name_of(const rotation::Line& line, const Uuid& singer);

}  // namespace orv::app
