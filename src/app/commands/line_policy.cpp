// The rules by which the line seats singers (guest tax, join policy, alternation), the automatic
// removal of singers with nothing queued, and whether phones show applause. Out-of-range numbers
// are clamped, never refused; the setters answer what they stored.
#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "app/app_states.hpp"
#include "app/command_context.hpp"
#include "app/commands/rotation_push.hpp"
#include "app/commands/singers_parts.hpp"
#include "core/json/record.hpp"
#include "core/text.hpp"
#include "rotation/placement.hpp"
#include "show/rotation_records.hpp"

namespace orv::app {
namespace {

using nlohmann::ordered_json;

// Both the getter and the setter answer through this helper, so the interface reads the same two
// keys, in the same order, from either command.
ordered_json alternation_json(const rotation::Alternation& a) {
  ordered_json out;
  out["ratio"] = a.ratio;
  out["new_per_returning"] = a.new_per_returning;
  return out;
}

}  // namespace

void register_line_policy_commands(CommandRegistry& registry) {
  registry.immediate(
      "get_guest_tax", {"state"},
      [](CommandContext&, LineShowState& show) -> Result { return show.lock()->line.guest_tax; });

  registry.immediate(
      "set_guest_tax", {"state"}, [](CommandContext& c, LineShowState& show) -> Result {
        // The percentage is held between 1 and 100 at both ends: 0 is stored as 1 and 250 as 100,
        // while 35 goes through unchanged.
        const auto percent = std::clamp<std::uint8_t>(c.arg<std::uint8_t>("percent"), 1, 100);
        show.lock()->line.guest_tax = percent;
        return percent;
      });

  registry.immediate(
      "get_join_policy", {"state"}, [](CommandContext&, LineShowState& show) -> Result {
        // The lock is a temporary that lasts until the end of this statement, so the text is
        // copied into its own string while the show is still held.
        return std::string(rotation::join_policy_text(show.lock()->line.join_policy));
      });

  registry.immediate(
      "set_join_policy", {"state"}, [](CommandContext& c, LineShowState& show_cell) -> Result {
        const auto text = c.arg<std::string>("policy");
        // Only the parser sees the trimmed text; a refusal echoes the policy as it was given.
        // Parsing comes before the lock, so an unknown policy returns without touching the line.
        const auto policy = rotation::parse_join_policy(trim_unicode(text));
        if (!policy) return std::unexpected(fmt::format("Unknown join policy: {}", echoed(text)));
        auto show = show_cell.lock();
        // A new policy starts its cadence afresh; the same one keeps it.
        if (show->line.join_policy != *policy) show->line.alternation_cadence.reset();
        // This assignment has to follow the comparison above. Stored first, the old and new policy
        // would always be equal and the cadence would never be reset.
        show->line.join_policy = *policy;
        return std::string(rotation::join_policy_text(*policy));
      });

  registry.immediate("get_alternation", {"state"},
                     [](CommandContext&, LineShowState& show) -> Result {
                       return alternation_json(show.lock()->line.alternation);
                     });

  registry.immediate("set_alternation", {"state"},
                     [](CommandContext& c, LineShowState& show_cell) -> Result {
                       auto config = c.arg<rotation::Alternation>("config");
                       // Only the ratio is clamped, to 1 through 4, so 0 becomes 1 and 9 becomes
                       // 4. `new_per_returning` is stored as it was read.
                       config.ratio = std::clamp<std::uint8_t>(config.ratio, 1, 4);
                       auto show = show_cell.lock();
                       // The comparison uses the clamped config. With a ratio of 4 stored, asking
                       // for 9 changes nothing and keeps the cadence, provided `new_per_returning`
                       // is the same too.
                       if (show->line.alternation != config) show->line.alternation_cadence.reset();
                       show->line.alternation = config;
                       return alternation_json(config);
                     });

  registry.immediate(
      "set_auto_remove_empty", {"state", "serverState"},
      [](CommandContext& c, LineShowState& show_cell, LocalServerStateCell& server) -> Result {
        const auto enabled = c.arg<bool>("enabled");
        auto show = show_cell.lock();
        show->line.auto_remove_empty = enabled;
        // The flag is stored first and the lock is kept throughout, so the removal sees the new
        // setting and the push below sends the line as the removal left it.
        rotation::auto_remove_empty_singers(show->line);
        push_rotation_update(server, *show);
        return show->line.auto_remove_empty;
      });

  registry.immediate(
      "set_show_applause", {"state", "serverState"},
      [](CommandContext& c, LineShowState& show_cell, LocalServerStateCell& server) -> Result {
        const auto show_applause = c.arg<bool>("showApplause");
        auto show = show_cell.lock();
        show->show_applause = show_applause;
        // Pushed under the same lock that guarded the change, so no other command can alter the
        // show between the new flag and its snapshot.
        push_rotation_update(server, *show);
        return show->show_applause;
      });
}

}  // namespace orv::app
