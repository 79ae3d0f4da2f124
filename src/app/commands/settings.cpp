/*
 * Reads and writes application settings in the host database through two pairs of commands. The
 * general pair takes its key from the caller and accepts only those on a fixed list. The account
 * pair uses two fixed keys that are not on that list, so the account token cannot be read or
 * replaced through the general pair. Each command locks the database state, opens the connection
 * from it and answers with the error text if opening, reading or writing fails.
 */
#include "app/commands/settings.hpp"

#include <fmt/format.h>

#include <array>
#include <string>

#include "app/app_states.hpp"
#include "app/command_context.hpp"
#include "catalog/host_tables.hpp"
#include "catalog/init.hpp"
#include "core/text.hpp"

namespace orv::app {

namespace {

// The only keys the general commands accept. A new setting must be added here, with the array size
// raised to match, before the interface can read or store it.
constexpr std::array<std::string_view, 6> kAppSettingKeys = {
    "acoustid_client_key",       "nimbral_api_key",        "dj_profiles",
    "automix_allow_same_artist", "dj_profiles_unreadable", "dj_keylock_engine"};

// The answers carry keys, never values: two of the values are secrets.
std::string unknown_setting_text(std::string_view key) {
  return fmt::format("unknown app setting: {}", echoed(key));
}

// The vendor cloud account the interface signs in with. The token is a secret: it is kept here,
// answered only to the interface that asks, and never written to the log.
constexpr std::string_view kCloudTokenKey = "cloud_account_token";
// Kept out of `kAppSettingKeys` like the token key, so asking `get_app_setting` for it gives the
// unknown setting error.
constexpr std::string_view kCloudEmailKey = "cloud_account_email";

}  // namespace

// Compares the whole key exactly, including case: "dj_profiles" passes, while "DJ_profiles" or
// "dj_profile" does not.
bool is_app_setting_key(std::string_view key) {
  for (auto k : kAppSettingKeys) {
    if (k == key) return true;
  }
  return false;
}

void register_settings_commands(CommandRegistry& registry) {
  registry.immediate("get_app_setting", {"dbState"},
                     [](CommandContext& c, DbStateCell& db) -> Result {
                       const auto key = c.arg<std::string>("key");
                       if (!is_app_setting_key(key))
                         return std::unexpected(unknown_setting_text(key));
                       // The lock is held until the command returns. The connection is declared
                       // after it and so is let go first, still under the lock.
                       auto state = db.lock();
                       auto connection = catalog::open_host_db(*state);
                       if (!connection) return std::unexpected(connection.error());
                       auto value = catalog::read_app_setting(**connection, key);
                       if (!value) return std::unexpected(value.error());
                       // There are two layers to unpack: the outer one tells a failed read from a
                       // good one, the inner one a missing setting from a stored one. A missing
                       // setting answers null, while a stored empty string is answered as an empty
                       // string.
                       if (!*value) return nullptr;
                       return nlohmann::ordered_json(std::move(**value));
                     });

  registry.immediate(
      "set_app_setting", {"dbState"}, [](CommandContext& c, DbStateCell& db) -> Result {
        const auto key = c.arg<std::string>("key");
        const auto value = c.arg<std::string>("value");
        // Checked before the lock is taken, so a refused key never reaches the database.
        if (!is_app_setting_key(key)) return std::unexpected(unknown_setting_text(key));
        auto state = db.lock();
        auto connection = catalog::open_host_db(*state);
        if (!connection) return std::unexpected(connection.error());
        if (auto written = catalog::write_app_setting(**connection, key, value); !written) {
          return std::unexpected(written.error());
        }
        return nullptr;
      });

  // Answers {token, email} of the signed-in cloud account, or null when signed out.
  registry.immediate("get_cloud_account", {"dbState"},
                     [](CommandContext&, DbStateCell& db) -> Result {
                       auto state = db.lock();
                       auto connection = catalog::open_host_db(*state);
                       if (!connection) return std::unexpected(connection.error());
                       auto token = catalog::read_app_setting(**connection, kCloudTokenKey);
                       if (!token) return std::unexpected(token.error());
                       // An empty token means signed out just as a missing one does, because
                       // signing out stores an empty string and does not remove the row.
                       if (!*token || (*token)->empty()) return nullptr;
                       auto email = catalog::read_app_setting(**connection, kCloudEmailKey);
                       if (!email) return std::unexpected(email.error());
                       // Each inner pair starts with a string, so the JSON library builds an
                       // object here and not an array. An account stored without an email answers
                       // an empty string for it.
                       return nlohmann::ordered_json{{"token", std::move(**token)},
                                                     {"email", email->value_or(std::string())}};
                     });

  // Stores the account (`token`, optional `email`); an empty token signs out and forgets both.
  registry.immediate(
      "set_cloud_account", {"dbState"}, [](CommandContext& c, DbStateCell& db) -> Result {
        const auto token = c.arg<std::string>("token");
        // With an empty token the email argument is not even read, so a sign-out that still passes
        // an email blanks the stored one.
        const auto email = token.empty() ? std::string() : c.opt<std::string>("email").value_or("");
        auto state = db.lock();
        auto connection = catalog::open_host_db(*state);
        if (!connection) return std::unexpected(connection.error());
        // The token goes first; if this write fails, the command returns before the stored email
        // is touched.
        if (auto written = catalog::write_app_setting(**connection, kCloudTokenKey, token);
            !written) {
          return std::unexpected(written.error());
        }
        // Written even when no email was given, so the address of a previous account does not stay
        // beside the new token.
        if (auto written = catalog::write_app_setting(**connection, kCloudEmailKey, email);
            !written) {
          return std::unexpected(written.error());
        }
        return nullptr;
      });
}

}  // namespace orv::app
