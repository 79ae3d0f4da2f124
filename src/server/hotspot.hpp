#pragma once
// The Windows Mobile Hotspot: reading its state, starting it with a network name and password,
// stopping it. A PowerShell script does the work; the request travels on its standard input
// (so the password is never on a command line) and the answer is one line of JSON.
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

// Runs the hotspot script with one request.
class HotspotScriptRunner {
 public:
  virtual ~HotspotScriptRunner() = default;
  virtual std::expected<HotspotStatus, std::string> run(const std::string& request) = 0;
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

// The runner for this machine: PowerShell with the script where Windows' tethering manager
// exists, otherwise one that starts nothing and answers, for every action, the status of a
// computer without hotspot support: `supported` and `active` false, the reason
// kHotspotUnsupportedReason and the message kHotspotUnavailableText.
std::unique_ptr<HotspotScriptRunner> default_hotspot_runner();
inline constexpr std::string_view kHotspotUnsupportedReason = "no_hotspot_control";
inline constexpr std::string_view kHotspotUnavailableText =
    "Windows Mobile Hotspot is not available on this computer. Share a Wi-Fi network from this "
    "system's own network settings instead.";
// The answer when the blocking job that runs the script ends abnormally.
inline constexpr std::string_view kHotspotWorkerStoppedText =
    "Hotspot worker stopped unexpectedly.";

// "{SystemRoot}/System32/WindowsPowerShell/v1.0/powershell.exe" (C:\Windows without SystemRoot)
// and its arguments "-NoProfile -NonInteractive -Command <script>".
std::vector<std::string> powershell_command();
std::string_view hotspot_script();

// The command: checks the arguments, runs the script, answers its status or one error text.
std::expected<HotspotStatus, std::string> hotspot_control(const HotspotArgs& args,
                                                          HotspotScriptRunner& runner);

// Compact JSON, keys in the order action, password, preferred_ip, ssid.
std::string hotspot_request_json(const HotspotArgs& args);
std::expected<HotspotStatus, std::string> parse_hotspot_status(std::string_view output);
nlohmann::ordered_json hotspot_status_json(const HotspotStatus& status);

// Exposed for their own tests.
bool valid_hotspot_ssid(std::string_view ssid);
bool valid_hotspot_password(std::string_view password);

}  // namespace orv::server
