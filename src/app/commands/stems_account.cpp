/*
 * Registers the sign-in command and the gateway command for the stem service. Both read their
 * arguments first and make the request inside c.blocking; the gateway call also checks its route
 * beforehand and uses the stored key.
 */
#include <optional>
#include <string>

#include "app/app_states.hpp"
#include "app/command_context.hpp"
#include "app/commands/stems.hpp"
#include "stems/account.hpp"
#include "stems/client.hpp"

namespace orv::app {

namespace {

constexpr const char* kStemsTaskFailed = "Nimbral task failed: {}";

}  // namespace

void register_stems_account_commands(CommandRegistry& registry) {
  registry.task("nb_cloud_login", kStemsTaskFailed, [](CommandContext& c) -> Result {
    auto email = c.arg<std::string>("email");
    auto password = c.arg<std::string>("password");
    auto register_account = c.arg<bool>("register");
    auto key = c.blocking([&] { return stems::nb_cloud_login(email, password, register_account); });
    // Stays after c.blocking, because the closure reads password by reference during the sign-in;
    // the characters are then overwritten with zeros at the same length.
    password.assign(password.size(), '\0');
    // Two layers of result: the outer error comes from c.blocking itself, the inner one from the
    // sign-in.
    if (!key) return std::unexpected(key.error());
    if (!*key) return std::unexpected(key->error());
    return nlohmann::ordered_json(**key);
  });
  registry.task(
      "nb_cloud_call", kStemsTaskFailed, {"db"}, [](CommandContext& c, DbStateCell& db) -> Result {
        auto path = c.arg<std::string>("path");
        // Passed on as the console wrote it: the reader has checked it is JSON, and
        // rebuilding a large body would cost more than its reading.
        auto body = c.opt<json::RawValue>("body");
        // A path without a route is refused here, before the key is read or a request made.
        const auto route = stems::gateway_route(path);
        if (!route) return std::unexpected(stems::not_allowed_call_text(path));
        return c.blocking([&]() -> Result {
          auto key = stems::nb_api_key(db);
          if (!key) return std::unexpected(key.error());
          return stems::nb_cloud_call(
              *route, body ? std::optional<std::string>(std::move(body->text)) : std::nullopt,
              *key);
        });
      });
}

}  // namespace orv::app
