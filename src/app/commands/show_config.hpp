#pragma once
// The show configuration the host tells the phones: the on-deck message, the tip handles, the
// host's display name and how many singers one request may name. Read and replaced whole.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "show/show_state.hpp"

namespace orv::json {
class Record;
}

namespace orv::app {

// JSON fields in member order. The six texts are required when read; `kj_name` defaults to
// the empty text and `max_singers` to 4.
struct ShowConfigView {
  std::string on_deck_message;
  std::string tip_venmo;
  std::string tip_paypal;
  std::string tip_cashapp;
  std::string tip_custom_url;
  std::string tip_custom_label;
  std::string kj_name;
  std::uint8_t max_singers = 4;
};
const json::Record& json_record(const ShowConfigView*);

// The stored values: the tip handles as sent, the two texts as stored (trimmed).
ShowConfigView show_config_of(const show::LineShow& show);
nlohmann::ordered_json to_json(const ShowConfigView& config);

// Stores the whole configuration: texts for the phones trimmed, tip handles as typed,
// `max_singers` clamped to 1..4.
void apply_show_config(show::LineShow& show, const ShowConfigView& config);

}  // namespace orv::app
