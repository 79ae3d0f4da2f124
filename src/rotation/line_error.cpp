/*
 * Maps each refusal to its text through one switch; two of the texts also print the id of the
 * singer the error carries.
 */
#include "rotation/line_error.hpp"

#include <fmt/format.h>

namespace orv::rotation {

std::string display_line_error(const LineError& error) {
  using K = LineError::Kind;
  switch (error.kind) {
    case K::IncomingRequestSettled:
      return "Incoming request is no longer pending";
    case K::UnknownSinger:
      return "singer is not in the line";
    case K::TurnInProgress:
      return "a turn is already in progress";
    case K::NoTurnInProgress:
      return "no turn is in progress";
    case K::BadGroupSize:
      // The upper bound comes from the constant, so at 4 this reads "group songs need 2-4 distinct
      // singers".
      return fmt::format("group songs need 2-{} distinct singers", kMaxGroupSize);
    case K::AlreadyInGroup:
      return fmt::format("singer {} already has a seat in a group block", error.singer.str());
    case K::MemberPaused:
      return fmt::format("singer {} is in the pause queue", error.singer.str());
    case K::UnknownGroup:
      return "unknown group song";
    case K::DuplicateGroup:
      return "that group already has a song queued — let them sing it first";
    case K::BadPosition:
      return "position is out of range";
    case K::CircularGroupOrder:
      return "That order would make group songs wait on each other. Move a solo song instead, or "
             "keep the shared group songs in the same order.";
    case K::AlreadyInLine:
      return "singer is already in the line";
  }
  // Reached only if kind holds a value outside the enumerators, as each case returns. Without a
  // default label, compilers can warn about an enumerator that has no text.
  return {};
}

}  // namespace orv::rotation
