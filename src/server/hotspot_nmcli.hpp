#pragma once
// The hotspot on Linux: NetworkManager's Wi-Fi access point, driven through `nmcli` with fixed
// argument lists (no shell). The network name and the password are arguments of their own and
// the password is never written to a log or into an answer.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/hotspot.hpp"

namespace orv::server {

// The NetworkManager connection the hotspot runs as.
inline constexpr std::string_view kHotspotConnection = "Orvella Hotspot";

// Reasons of an answer without a hotspot to control.
inline constexpr std::string_view kNoNetworkManagerReason = "no_network_manager";
inline constexpr std::string_view kNetworkManagerStoppedReason = "network_manager_not_running";
inline constexpr std::string_view kNoWifiReason = "no_wifi_device";

class NmcliHotspot final : public HotspotDriver {
 public:
  // `nmcli` is the program's path; none: this machine has no NetworkManager client.
  explicit NmcliHotspot(std::optional<std::string> nmcli,
                        std::chrono::milliseconds deadline = std::chrono::seconds(30),
                        std::chrono::milliseconds poll = std::chrono::milliseconds(20));
  std::expected<HotspotStatus, std::string> control(const HotspotArgs& args) override;

 private:
  struct Run {
    bool ok = false;      // exit status 0
    int exit_status = 0;  // the exit code
    std::string out;
    std::string err;
  };
  std::expected<Run, std::string> nmcli(const std::vector<std::string>& args);
  std::expected<HotspotStatus, std::string> probe(const std::optional<std::string>& preferred_ip,
                                                  std::string* device);

  std::optional<std::string> nmcli_;
  std::chrono::milliseconds deadline_;
  std::chrono::milliseconds poll_;
};

// The first executable `name` in the directories of `path` (a PATH value).
std::optional<std::string> find_on_path(std::string_view name, std::string_view path);

// One line of nmcli's terse output split at its unescaped colons ("\:" and "\\" unescaped).
std::vector<std::string> split_terse_line(std::string_view line);

// `text` with every occurrence of `secret` replaced by "********".
std::string redact(std::string text, std::string_view secret);

}  // namespace orv::server
