#pragma once
// The PC's Wi-Fi hotspot: reading its state, starting it with a network name and password,
// stopping it. On Windows a PowerShell script does the work (the request travels on its
// standard input, so the password is never on a command line, and the answer is one line of
// JSON); on Linux NetworkManager does (hotspot_nmcli.hpp).
#include <chrono>
#include <expected>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace orv::server {

struct HotspotArgs {
  std::string action;  // "start", "stop" or "status"
  std::optional<std::string> preferred_ip;
  std::optional<std::string> ssid;
  std::optional<std::string> password;
};

struct HotspotStatus {
  bool supported = false;
  bool active = false;
  std::string reason;
  std::string message;
  std::string ssid;
  std::string ip;
  std::string source_ip;
  friend bool operator==(const HotspotStatus&, const HotspotStatus&) = default;
};

// Does one checked hotspot action on this machine's hotspot and answers its status.
class HotspotDriver {
 public:
  virtual ~HotspotDriver() = default;
  virtual std::expected<HotspotStatus, std::string> control(const HotspotArgs& args) = 0;
};

// A driver that hands each action to a script as one JSON request (hotspot_request_json).
class HotspotScriptRunner : public HotspotDriver {
 public:
  virtual std::expected<HotspotStatus, std::string> run(const std::string& request) = 0;
  std::expected<HotspotStatus, std::string> control(const HotspotArgs& args) final;
};

// Runs a program (the system PowerShell with the script, or a stand-in) as the script.
class ProcessHotspotRunner final : public HotspotScriptRunner {
 public:
  explicit ProcessHotspotRunner(std::vector<std::string> argv,
                                std::chrono::milliseconds deadline = std::chrono::seconds(50),
                                std::chrono::milliseconds poll = std::chrono::milliseconds(100));
  std::expected<HotspotStatus, std::string> run(const std::string& request) override;

 private:
  std::vector<std::string> argv_;
  std::chrono::milliseconds deadline_;
  std::chrono::milliseconds poll_;
};

// The driver for this machine: on Windows, PowerShell with the script; elsewhere
// NetworkManager through the `nmcli` found on PATH (hotspot_nmcli.hpp), which answers that the
// hotspot is not supported, and why, where there is no NetworkManager.
std::unique_ptr<HotspotDriver> default_hotspot_runner();
// The answer when the blocking job that runs the script ends abnormally.
inline constexpr std::string_view kHotspotWorkerStoppedText =
    "Hotspot worker stopped unexpectedly.";

// "{SystemRoot}/System32/WindowsPowerShell/v1.0/powershell.exe" (C:\Windows without SystemRoot)
// and its arguments "-NoProfile -NonInteractive -Command <script>".
std::vector<std::string> powershell_command();
std::string_view hotspot_script();

// The command: checks the arguments, runs the script, answers its status or one error text.
std::expected<HotspotStatus, std::string> hotspot_control(const HotspotArgs& args,
                                                          HotspotDriver& driver);

// Compact JSON, keys in the order action, password, preferred_ip, ssid.
std::string hotspot_request_json(const HotspotArgs& args);
std::expected<HotspotStatus, std::string> parse_hotspot_status(std::string_view output);
nlohmann::ordered_json hotspot_status_json(const HotspotStatus& status);

// Exposed for their own tests.
bool valid_hotspot_ssid(std::string_view ssid);
bool valid_hotspot_password(std::string_view password);

}  // namespace orv::server
