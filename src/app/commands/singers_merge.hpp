#pragma once
// Folding one singer (the absorbed one) into another (the survivor) when both entries are the
// same person. Used by `merge_singers` and by an approved claim whose account already belongs to
// another singer.
#include <expected>

#include "core/uuid.hpp"
#include "rotation/line_error.hpp"
#include "show/show_state.hpp"

namespace orv::app {

// Runs under the caller's hold of the show's lock. The merged entry keeps the survivor's id and
// stage name, stands where the entry that remains stood (a block seat over a lone seat, the line
// over the pause queue, then the place nearer the head), and carries the survivor's songs and
// then the absorbed singer's (each request once). Every reference to the absorbed singer in the
// line, the pause deadlines and expiry marks, and the account links is rewritten to the
// survivor. Refusals: TurnInProgress, UnknownSinger, AlreadyInGroup (the absorbed singer's id)
// and CircularGroupOrder; a refusal changes nothing.
//
// The same id twice is no merge at all: it succeeds and changes nothing.
std::expected<void, rotation::LineError> merge_singer_entries(show::LineShow& show,
                                                              const Uuid& survivor,
                                                              const Uuid& absorbed);

}  // namespace orv::app
