/*
 * Converts between the show's stored configuration and the flat record used by `get_show_config`
 * and `set_show_config`. Reading copies the stored fields out and writes them as JSON with the
 * show locked. Writing decodes a complete record first, then stores it and pushes the rotation
 * under one hold of the show, so the push works from the new values.
 */
#include "app/commands/show_config.hpp"

#include <algorithm>

#include "app/app_states.hpp"
#include "app/command_context.hpp"
#include "app/commands/rotation_push.hpp"
#include "app/commands/singers_parts.hpp"
#include "core/json/record.hpp"
#include "core/text.hpp"

namespace orv::app {

const json::Record& json_record(const ShowConfigView*) {
  using V = ShowConfigView;
  // Built on the first call and shared by later ones. The unnamed pointer parameter is not read;
  // its type alone selects this overload.
  static const json::Record r = json::record<V>("ShowConfigView")
                                    .field("on_deck_message", &V::on_deck_message)
                                    .field("tip_venmo", &V::tip_venmo)
                                    .field("tip_paypal", &V::tip_paypal)
                                    .field("tip_cashapp", &V::tip_cashapp)
                                    .field("tip_custom_url", &V::tip_custom_url)
                                    .field("tip_custom_label", &V::tip_custom_label)
                                    .field("kj_name", &V::kj_name, json::defaulted)
                                    .field("max_singers", &V::max_singers, json::defaulted);
  return r;
}

ShowConfigView show_config_of(const show::LineShow& show) {
  const show::TipConfig& tips = show.tip_config;
  // The values are matched by position, so they must follow the member order of `ShowConfigView`.
  // Seven are texts, and swapping two of them would still compile.
  return ShowConfigView{show.on_deck_message, tips.venmo,        tips.paypal,  tips.cashapp,
                        tips.custom_url,      tips.custom_label, show.kj_name, show.max_singers};
}

nlohmann::ordered_json to_json(const ShowConfigView& config) {
  nlohmann::ordered_json out;
  out["on_deck_message"] = config.on_deck_message;
  out["tip_venmo"] = config.tip_venmo;
  out["tip_paypal"] = config.tip_paypal;
  out["tip_cashapp"] = config.tip_cashapp;
  out["tip_custom_url"] = config.tip_custom_url;
  out["tip_custom_label"] = config.tip_custom_label;
  out["kj_name"] = config.kj_name;
  out["max_singers"] = config.max_singers;
  return out;
}

void apply_show_config(show::LineShow& show, const ShowConfigView& config) {
  show.on_deck_message = std::string(trim_unicode(config.on_deck_message));
  // Replaces the tip handles as a unit, so a handle sent empty clears the stored one.
  show.tip_config = show::TipConfig{config.tip_venmo, config.tip_paypal, config.tip_cashapp,
                                    config.tip_custom_url, config.tip_custom_label};
  show.kj_name = std::string(trim_unicode(config.kj_name));
  // Out-of-range counts are pulled to the nearest bound and not refused: 0 is stored as 1, and 9
  // as 4.
  show.max_singers = std::clamp<std::uint8_t>(config.max_singers, 1, 4);
}

void register_show_config_commands(CommandRegistry& registry) {
  registry.immediate("get_show_config", {"state"},
                     [](CommandContext&, LineShowState& show) -> Result {
                       // The lock is a temporary that lives until the whole expression ends, so
                       // the copy is complete before the show is released.
                       return to_json(show_config_of(*show.lock()));
                     });

  registry.immediate(
      "set_show_config", {"state", "serverState"},
      [](CommandContext& c, LineShowState& show_cell, LocalServerStateCell& server) -> Result {
        const auto config = c.arg<ShowConfigView>("config");
        auto show = show_cell.lock();
        apply_show_config(*show, config);
        push_rotation_update(server, *show);
        return nullptr;
      });
}

}  // namespace orv::app
