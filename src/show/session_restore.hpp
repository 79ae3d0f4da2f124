#pragma once
// Start-up's side of the session file: moving a legacy file into the data folder, reading and
// judging the file found, and setting a refused file aside with a one-time note for the
// operator. Runs before any background thread exists.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/time.hpp"
#include "show/player_handles.hpp"
#include "show/session_document.hpp"
#include "show/session_states.hpp"
#include "show/show_state.hpp"

namespace orv::show {

// Moves `from` to `to` when `to` does not exist: a rename, or a copy and a delete across file
// systems. One stderr line either way. True when the file is at `to` afterwards.
bool migrate_legacy_file(const std::filesystem::path& from, const std::filesystem::path& to);

// When the data folder is in use (not the working folder) and holds no session file, a session
// file in the working folder is moved into it.
void migrate_legacy_session_file(const std::filesystem::path& data_dir,
                                 const std::filesystem::path& working_dir);

struct QuarantineResult {
  std::string note;  // for the operator, once
  std::optional<std::filesystem::path> saved_as;
  bool left_in_place = false;  // neither moved nor copied: the file must not be overwritten
};

// Sets the refused file aside as "session_state.corrupt-<UTC time>.json" (with "-2", "-3" ...
// when that name is taken), never replacing a file. When it cannot be moved it is copied
// there instead.
QuarantineResult quarantine_session_file(const std::filesystem::path& session_path,
                                         std::string_view reason, const Clock& clock);

// Why start-up would not take a session file: the stderr line it writes, the operator's reason
// and, for other readers of a session file, the fault in a few words.
struct SessionRefusal {
  std::string log;
  std::string reason;
  std::string detail;
};

// Reads and judges the session file as start-up does, changing nothing: the document, or why
// start-up would set the file aside. The file must exist.
std::expected<PersistedShowState, SessionRefusal> read_session_file(
    const std::filesystem::path& session_path);

struct RestoredSession {
  LineShow show = new_line_show();
  SongFiles song_files;
  PendingRequests pending_requests;
  std::optional<ResumableTurn> resumable_turn;
  DeckPaths deck_paths;
  std::optional<std::string> recovery_note;
  // The refused file is still at the session path and has no copy: hand it to
  // `SessionFile::hold_for_refused_file`.
  bool refused_file_in_place = false;
};

// Reads and judges the session file. Absent: a fresh show. Unreadable, newer or of the old
// rounds-based format: a fresh show, the file set aside and a note. Accepted: the restored
// states, with the reservations matched to the pending requests, a turn in progress given back
// and the applause count cleared.
RestoredSession restore_session(const std::filesystem::path& session_path, const Clock& clock);

}  // namespace orv::show
