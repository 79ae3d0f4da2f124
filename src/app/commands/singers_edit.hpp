#pragma once
// Adding and renaming singers of the live show, shared by the operator's commands and the
// request commands. Both run under the caller's hold of the show's lock.
#include <expected>
#include <string>
#include <string_view>

#include "core/uuid.hpp"
#include "rotation/line.hpp"
#include "show/show_state.hpp"

namespace orv::app {

inline constexpr std::string_view kEmptyNameText = "Name cannot be empty";

// Finds or adds the singer of that stage name (trimmed). A singer of that name in the idle list
// is answered and stays idle; a new singer enters where the join policy puts newcomers and takes
// over a pending account link of the folded name. Refusals, nothing changed: "Name cannot be
// empty" for a name of nothing but white space, and "A singer named \"{}\" is already in the
// rotation" (the trimmed name) when the name stands in the line or the pause queue.
std::expected<Uuid, std::string> add_show_singer(show::LineShow& show, std::string_view name);

// Gives the singer the trimmed new name wherever the entry stands, after binding the incoming
// reservations of the present name to the singer. Refusals, nothing changed: "Name cannot be
// empty", "The name '{}' is already taken" (another singer's name; a change of case or of the
// surrounding spaces of the singer's own name is allowed), "singer is not in the line".
std::expected<void, std::string> rename_singer_in_line(rotation::Line& line, const Uuid& singer,
                                                       std::string_view new_name);

}  // namespace orv::app
