#pragma once
// Phone requests hold a place in the line until the host accepts or drops them, and once
// accepted their songs keep the order in which they arrived.
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/time.hpp"
#include "rotation/line.hpp"
#include "rotation/line_error.hpp"
#include "rotation/performed_log.hpp"

namespace orv::rotation {

// Registers or refreshes the reservation of one incoming request under its token: the first
// time it gets the next arrival number and the request id its song will take. Named singers are
// bound to the token and brought back from the idle list. A settled token is ignored.
void reserve_incoming_request(Line& line, std::string_view token,
                              const std::vector<std::string>& names);

// Ends the reservation for good (accepted or not) and lets singers kept only for it leave.
void release_incoming_reservation(Line& line, std::string_view token);

// What the show contributes to accepting a request.
struct RequestGate {
  std::function<bool(const Uuid& song_id)> is_blocked;  // the gig's blocked songs
  const PerformedSongLog& performed_log;
  const DuplicatePolicy& duplicate_policy;
  const Clock& clock;
};

struct RequestRefusal {
  enum class Kind { BlockedSong, DuplicateSong, Line };

  Kind kind;
  std::string label;     // the song's label (BlockedSong, DuplicateSong)
  LineError line_error;  // Kind::Line

  friend bool operator==(const RequestRefusal&, const RequestRefusal&) = default;
};

std::string display_request_refusal(const RequestRefusal& refusal);

// Queues the song of a reserved phone request (one singer: a solo song; otherwise a group song
// with the band name) at the place its arrival gives it. The same token accepted twice answers
// the first request id and queues nothing. `force` lifts the duplicate policy only. A refusal
// leaves the line exactly as it was.
std::expected<Uuid, RequestRefusal> insert_song_request(
    Line& line, const RequestGate& gate, std::string_view token, const std::vector<Uuid>& singers,
    const LineSong& song, const std::optional<std::string>& band_name, bool force);

}  // namespace orv::rotation
