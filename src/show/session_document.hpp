#pragma once
// The session file's document: the top-level record with the schema number, the show record
// (the live show with its line), the song files, the pending phone requests, the two decks'
// tracks and the interrupted turn. Written compact with every key; read strictly, with the
// line and column of the first failure.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/codec.hpp"
#include "show/player_handles.hpp"
#include "show/rotation_records.hpp"
#include "show/session_states.hpp"
#include "show/show_state.hpp"

namespace orv::show {

// The schema this build writes; 2 is read too.
inline constexpr std::uint32_t kSessionSchema = 3;
inline constexpr std::uint32_t kOldestSessionSchema = 2;

struct PersistedShowState {
  std::uint32_t schema_version = 1;  // absent: the old rounds-based format
  LineShow show;
  SongFiles song_files;
  PendingRequests pending_requests;
  DeckPaths deck_paths;
  std::optional<ResumableTurn> resumable_turn;
};

const json::Record& json_record(const TipConfig*);
const json::Record& json_record(const PresenceRecord*);
const json::Record& json_record(const SongFileInfo*);
const json::Record& json_record(const ResumableTurn*);
// The show record; reading it makes the saved line live (`line_from_snapshot`).
const json::Record& json_record(const LineShow*);
const json::Record& json_record(const PersistedShowState*);

// The parts of one document, borrowed from wherever they live (the autosave writes straight
// from the locked states, without a copy).
struct SessionParts {
  const LineShow& show;
  const SongFiles& song_files;
  const PendingRequests& pending_requests;
  const DeckPaths& deck_paths;
  const std::optional<ResumableTurn>& resumable_turn;
};

// The compact document with `schema_version` 3. `expected_size` (the last document's size, say)
// spares the buffer's regrowth on big shows.
std::string serialize_session(const SessionParts& parts, std::size_t expected_size = 0);
std::string serialize_session(const PersistedShowState& state);

// Reads one document: white space may surround it, nothing else may follow it.
std::expected<PersistedShowState, json::Error> parse_session(std::string_view text);

}  // namespace orv::show
