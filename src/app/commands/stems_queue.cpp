#include <string>
#include <vector>

#include "app/command_context.hpp"
#include "app/commands/stems.hpp"
#include "stems/queue.hpp"

namespace orv::app {

void register_stems_queue_commands(CommandRegistry& registry, const Clock& clock) {
  registry.immediate("nb_queue_add", takes<stems::NbQueueState>("state"),
                     [&clock](CommandContext& c) -> Result {
                       auto& state = c.state<stems::NbQueueState>("state");
                       auto items = c.arg<std::vector<stems::NewItem>>("items");
                       return stems::nb_queue_add(state, items, clock, c.events());
                     });
  registry.immediate("nb_queue_list", takes<stems::NbQueueState>("state"),
                     [](CommandContext& c) -> Result {
                       return stems::nb_queue_view(c.state<stems::NbQueueState>("state"));
                     });
  registry.immediate("nb_queue_remove", takes<stems::NbQueueState>("state"),
                     [](CommandContext& c) -> Result {
                       auto& state = c.state<stems::NbQueueState>("state");
                       auto id = c.arg<std::string>("id");
                       return stems::nb_queue_remove(state, id, c.events());
                     });
}

}  // namespace orv::app
