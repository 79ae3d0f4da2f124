// Who sings along with the lead of the turn in progress: the whole list of extras is given, and
// the turn and its place in the line are re-formed to match.
#include <fmt/format.h>

#include <string>
#include <vector>

#include "app/app_states.hpp"
#include "app/command_context.hpp"
#include "app/commands/rotation_push.hpp"
#include "app/commands/singers_parts.hpp"
#include "core/text.hpp"
#include "rotation/placement.hpp"
#include "rotation/turns.hpp"

namespace orv::app {

void register_line_extras_commands(CommandRegistry& registry) {
  registry.immediate(
      "set_current_song_extras", {"state", "serverState"},
      [](CommandContext& c, LineShowState& show_cell, LocalServerStateCell& server) -> Result {
        const auto names = c.arg<std::vector<std::string>>("extraNames");
        auto show = show_cell.lock();
        std::vector<Uuid> extras;
        extras.reserve(names.size());
        for (const auto& name : names) {
          auto singer = find_line_singer_by_name(show->line, name);
          if (!singer) return std::unexpected(fmt::format("Singer not found: {}", echoed(name)));
          extras.push_back(*singer);
        }
        // Edited on a copy, so a refusal leaves even the idle list as it was.
        rotation::Line copy = show->line;
        if (auto formed = rotation::set_turn_extras(copy, extras); !formed)
          return std::unexpected(rotation::display_line_error(formed.error()));
        rotation::auto_remove_empty_singers(copy);
        show->line = std::move(copy);
        push_rotation_update(server, *show);
        return nullptr;
      });
}

}  // namespace orv::app
