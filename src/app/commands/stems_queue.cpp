/*
 * Registers the three immediate queue commands as thin wrappers: the shared queue state goes to
 * the stems functions, and the two that change it also get the event sink.
 */
#include <string>
#include <vector>

#include "app/command_context.hpp"
#include "app/commands/stems.hpp"
#include "stems/queue.hpp"

namespace orv::app {

void register_stems_queue_commands(CommandRegistry& registry, const Clock& clock) {
  // The clock is captured by reference, so it must outlive the registry. A single call can carry
  // several items, which are added together.
  registry.immediate("nb_queue_add", {"state"},
                     [&clock](CommandContext& c, stems::NbQueueState& state) -> Result {
                       auto items = c.arg<std::vector<stems::NewItem>>("items");
                       return stems::nb_queue_add(state, items, clock, c.events());
                     });
  registry.immediate("nb_queue_list", {"state"},
                     [](CommandContext&, stems::NbQueueState& queue) -> Result {
                       return stems::nb_queue_view(queue);
                     });
  registry.immediate("nb_queue_remove", {"state"},
                     [](CommandContext& c, stems::NbQueueState& state) -> Result {
                       auto id = c.arg<std::string>("id");
                       return stems::nb_queue_remove(state, id, c.events());
                     });
}

}  // namespace orv::app
