#pragma once
// The refusals of line operations and their texts, which commands answer unchanged.
#include <string>

#include "core/uuid.hpp"

namespace orv::rotation {

// Largest number of singers in one group song (and on stage in one turn).
inline constexpr std::size_t kMaxGroupSize = 4;

struct LineError {
  enum class Kind {
    IncomingRequestSettled,
    UnknownSinger,
    TurnInProgress,
    NoTurnInProgress,
    BadGroupSize,
    AlreadyInGroup,  // carries the singer
    MemberPaused,    // carries the singer
    UnknownGroup,
    DuplicateGroup,
    BadPosition,
    CircularGroupOrder,
    AlreadyInLine,
  };

  Kind kind;
  Uuid singer;  // set for AlreadyInGroup and MemberPaused only

  static LineError of(Kind k) { return LineError{k, Uuid{}}; }
  static LineError already_in_group(const Uuid& s) { return LineError{Kind::AlreadyInGroup, s}; }
  static LineError member_paused(const Uuid& s) { return LineError{Kind::MemberPaused, s}; }

  friend bool operator==(const LineError&, const LineError&) = default;
};

std::string display_line_error(const LineError& error);

}  // namespace orv::rotation
