#pragma once
// The two generic settings commands, `get_app_setting` and `set_app_setting`: read and write
// access to four entries of the `app_settings` table and no other; and the cloud account pair,
// `get_cloud_account` and `set_cloud_account`, which keeps the account token in the core. Values
// are stored and answered as text, unchanged; the code that uses a value decides what it means.
#include <string_view>

#include "app/command_registry.hpp"

namespace orv::app {

// The AcoustID client key, the stem service's API key, the DJ profiles document and the
// automix same-artist switch; compared byte for byte.
bool is_app_setting_key(std::string_view key);

void register_settings_commands(CommandRegistry& registry);

}  // namespace orv::app
