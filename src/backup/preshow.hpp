#pragma once
// The pre-show checklist: everything that can ruin a show, as fixed rows with a status, one
// sentence for the operator and the id of the fix the interface offers. Gathering copies what
// the live states hold; the probes (library folder, catalog, settings, devices) run here on
// copies, and building the rows from their results is a pure function.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"

namespace orv::backup {

enum class PreShowStatus { pass, warn, fail };
const json::Enum& json_enum(const PreShowStatus*);

struct PreShowItem {
  std::string id;
  std::string label;
  PreShowStatus status = PreShowStatus::pass;
  std::string detail;
  std::optional<std::string> action;

  friend bool operator==(const PreShowItem&, const PreShowItem&) = default;
};
const json::Record& json_record(const PreShowItem*);

// What the interface knows and sends.
struct PreShowFrontendState {
  std::optional<std::string> saved_karaoke_device;
  std::optional<std::string> selected_gig;
  bool accepting_requests = false;
  bool lyrics_window_open = false;
  bool rotation_window_open = false;
  std::optional<std::string> update_available;
  std::optional<std::string> update_check_error;
};
const json::Record& json_record(const PreShowFrontendState*);

using DeviceLister = std::function<std::vector<std::string>()>;

struct PreShowInputs {
  std::filesystem::path db_path;
  std::string duplicate_policy;  // as the row shows it
  std::string kj_name;
  std::optional<std::filesystem::path> library_folder;
  PreShowFrontendState frontend;
  std::uint64_t blocked_songs = 0;
  bool lan_server_running = false;
  bool cloud_relay_connected = false;
  bool tip_links_configured = false;
  DeviceLister karaoke_devices;  // none: no devices
  DeviceLister dj_devices;
};

// What the probes found.
struct PreShowFacts {
  bool library_reachable = false;
  std::int64_t song_count = 0;
  std::uint64_t missing_files = 0;
  std::vector<std::string> karaoke_devices;
  std::vector<std::string> dj_devices;
  std::optional<std::string> dj_output;
  std::optional<std::string> dj_cue;
};

// The saved name (trimmed) when it is set and not among the available names.
std::optional<std::string> missing_device(const std::optional<std::string>& saved,
                                          const std::vector<std::string>& available);

// Reads the folder, the catalog, the settings and the device lists. Every failure degrades to
// "nothing there"; it never fails and never writes.
PreShowFacts probe_preshow_facts(const PreShowInputs& inputs);
std::vector<PreShowItem> build_preshow_items(const PreShowInputs& inputs,
                                             const PreShowFacts& facts);
// Both, in that order.
std::vector<PreShowItem> evaluate_preshow_checks(const PreShowInputs& inputs);

}  // namespace orv::backup
