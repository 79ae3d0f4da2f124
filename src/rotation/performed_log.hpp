#pragma once
// The show's log of performed songs and the duplicate-song policy that reads it.
#include <cstdint>
#include <vector>

#include "core/time.hpp"
#include "core/uuid.hpp"
#include "rotation/line.hpp"

namespace orv::rotation {

struct PerformedSong {
  Uuid song_id;
  std::vector<Uuid> singer_ids;
  SysTime performed_at;
  std::uint32_t applause = 0;

  friend bool operator==(const PerformedSong&, const PerformedSong&) = default;
};

struct PerformedSongLog {
  std::vector<PerformedSong> entries;  // oldest first

  friend bool operator==(const PerformedSongLog&, const PerformedSongLog&) = default;
};

struct DuplicatePolicy {
  enum class Mode { Off, SessionBan, Cooldown };

  Mode mode = Mode::SessionBan;
  std::uint32_t minutes = 0;  // Cooldown only

  static DuplicatePolicy off() { return {Mode::Off, 0}; }
  static DuplicatePolicy session_ban() { return {Mode::SessionBan, 0}; }
  static DuplicatePolicy cooldown(std::uint32_t minutes) { return {Mode::Cooldown, minutes}; }

  friend bool operator==(const DuplicatePolicy&, const DuplicatePolicy&) = default;
};

// True when the song counts as a repeat: by the policy's reading of the log, and always when it
// waits anywhere in the line or the pause queue or is being sung.
bool check_duplicate_song(const Line& line, const PerformedSongLog& log,
                          const DuplicatePolicy& policy, const Uuid& song_id, const Clock& clock);

// Appends the performed song, stamped with the clock's current time.
void record_performed_song(PerformedSongLog& log, const Uuid& song_id, std::vector<Uuid> singer_ids,
                           std::uint32_t applause, const Clock& clock);

}  // namespace orv::rotation
