/*
 * Reads and writes one sync token per DJ profile in the settings table of the host database. Both
 * commands first turn the profile name into a settings key, then hold the database state's lock
 * while they open the connection and use it. A cleared token is kept as an empty text, which the
 * reading command answers as null.
 */
#include "app/commands/dj_profile_tokens.hpp"

#include <optional>
#include <string>

#include "app/app_states.hpp"
#include "app/command_context.hpp"
#include "catalog/host_tables.hpp"
#include "catalog/init.hpp"
#include "core/text.hpp"

namespace orv::app {

namespace {

// A name whose key comes out empty is refused; otherwise such names would share the bare prefix as
// one common key.
std::expected<std::string, std::string> token_key(std::string_view name) {
  const std::string key = name_key(name);
  if (key.empty()) return std::unexpected(std::string("A DJ profile needs a name."));
  return "dj_profile_sync_token:" + key;
}

}  // namespace

void register_dj_profile_token_commands(CommandRegistry& registry) {
  registry.immediate("get_dj_profile_sync_token", {"dbState"},
                     [](CommandContext& c, DbStateCell& db) -> Result {
                       auto key = token_key(c.arg<std::string>("name"));
                       if (!key) return std::unexpected(key.error());
                       // Taken after the name was checked, so a refused name does not wait for the
                       // database; held to the end because the connection is opened from this
                       // state.
                       auto state = db.lock();
                       auto connection = catalog::open_host_db(*state);
                       if (!connection) return std::unexpected(connection.error());
                       auto value = catalog::read_app_setting(**connection, *key);
                       if (!value) return std::unexpected(value.error());
                       // A key that was not stored and one stored empty give the same null.
                       if (!*value || (*value)->empty()) return nullptr;
                       return nlohmann::ordered_json(std::move(**value));
                     });

  // A null or empty token forgets the profile's token.
  registry.immediate(
      "set_dj_profile_sync_token", {"dbState"}, [](CommandContext& c, DbStateCell& db) -> Result {
        auto key = token_key(c.arg<std::string>("name"));
        if (!key) return std::unexpected(key.error());
        // Null and a missing token both become the empty text, written like any other value.
        const std::string token = c.opt<std::string>("token").value_or("");
        auto state = db.lock();
        auto connection = catalog::open_host_db(*state);
        if (!connection) return std::unexpected(connection.error());
        if (auto written = catalog::write_app_setting(**connection, *key, token); !written) {
          return std::unexpected(written.error());
        }
        return nullptr;
      });
}

}  // namespace orv::app
