/*
 * Controls the hotspot by running nmcli once per question or command and reading its text output.
 * Each action starts with a probe, which picks the Wi-Fi device and looks for the hotspot's
 * connection by its fixed name. Start and stop then run their command and probe again, so the
 * answer shows the state found afterwards rather than the one asked for. A machine that cannot
 * host a hotspot gets a normal status with a reason, while a command that fails gives an error
 * text. The deadline applies to each nmcli run, so one action can take several times as long.
 */
#include "server/hotspot_nmcli.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "server/process.hpp"

namespace orv::server {

namespace {

constexpr std::string_view kNoNetworkManagerText =
    "This PC has no NetworkManager, so it cannot host a hotspot. Share a Wi-Fi network from "
    "the system's own network settings instead.";
constexpr std::string_view kNetworkManagerStoppedText =
    "NetworkManager is not running, so this PC cannot host a hotspot right now.";
constexpr std::string_view kNoWifiText =
    "This PC has no Wi-Fi adapter that NetworkManager can use for a hotspot.";
constexpr std::string_view kReadyReason = "ready";
constexpr std::string_view kActiveReason = "active";
constexpr std::string_view kTimedOutText =
    "The hotspot did not answer in time. Refresh its status before trying again.";
// nmcli's exit code when NetworkManager is not running.
constexpr int kNmNotRunning = 8;

// Blank lines are dropped and a last line without a newline still counts: "a\r\n\nb" gives "a" and
// "b". Callers can therefore take front() of any non-empty result as real text.
std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty()) out.emplace_back(line);
    start = end + 1;
  }
  return out;
}

// The first line nmcli wrote to standard error (or standard output), for the host to read.
std::string first_line(const std::string& err, const std::string& out) {
  for (const auto* text : {&err, &out}) {
    auto lines = lines_of(*text);
    if (!lines.empty()) return lines.front();
  }
  return "nmcli failed";
}

// `supported` and `active` keep their default of false. This is returned as a status, not as an
// error, so the host can show the reason.
HotspotStatus unsupported(std::string_view reason, std::string_view message,
                          const std::optional<std::string>& preferred_ip) {
  HotspotStatus s;
  s.reason = std::string(reason);
  s.message = std::string(message);
  s.source_ip = preferred_ip.value_or("");
  return s;
}

}  // namespace

std::optional<std::string> find_on_path(std::string_view name, std::string_view path) {
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find(':', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view dir = path.substr(start, end - start);
    // An empty entry in PATH traditionally means the current directory. It is skipped, so a
    // program there is not picked up by accident.
    if (!dir.empty()) {
      std::string candidate = fmt::format("{}/{}", dir, name);
      struct stat st {};
      // The execute permission alone is not enough, because directories usually have it too. stat
      // follows symbolic links, so a link to a program is accepted.
      if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
          ::access(candidate.c_str(), X_OK) == 0)
        return candidate;
    }
    start = end + 1;
  }
  return std::nullopt;
}

std::vector<std::string> split_terse_line(std::string_view line) {
  // Starting with one field means that even an empty line gives one empty field. The line
  // `a\:b:wifi` gives "a:b" and "wifi", and a lone backslash at the end is kept as it is.
  std::vector<std::string> fields(1);
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '\\' && i + 1 < line.size()) {
      fields.back() += line[++i];
    } else if (c == ':') {
      fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  return fields;
}

std::string redact(std::string text, std::string_view secret) {
  // Empty text is found at every position, so without this check the loop below would keep
  // inserting masks and never end.
  if (secret.empty()) return text;
  // The search goes on behind the eight characters of the mask. Starting again at the mask would
  // loop forever for a secret that is itself made of eight asterisks.
  for (std::size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 8))
    text.replace(at, secret.size(), "********");
  return text;
}

NmcliHotspot::NmcliHotspot(std::optional<std::string> nmcli, std::chrono::milliseconds deadline,
                           std::chrono::milliseconds poll)
    : nmcli_(std::move(nmcli)), deadline_(deadline), poll_(poll) {}

std::expected<NmcliHotspot::Run, std::string> NmcliHotspot::nmcli(
    const std::vector<std::string>& args) {
  // This must come before *nmcli_ is read below. An error from this method means that nmcli could
  // not be run or did not finish; a run that ended with a failure code comes back as a Run with ok
  // false, which callers check separately.
  if (!nmcli_) return std::unexpected(std::string(kNoNetworkManagerText));
  std::vector<std::string> argv{*nmcli_};
  argv.insert(argv.end(), args.begin(), args.end());
  auto done = run_process(argv, "", deadline_, poll_);
  if (!done) {
    if (done.error().kind == ProcessFailure::timed_out)
      return std::unexpected(std::string(kTimedOutText));
    return std::unexpected(fmt::format("Could not run nmcli: {}", done.error().system_text));
  }
  return Run{done->exit_status == 0, done->exit_status, std::move(done->out), std::move(done->err)};
}

// Reads whether NetworkManager runs, which Wi-Fi device the hotspot uses and whether it is up.
std::expected<HotspotStatus, std::string> NmcliHotspot::probe(
    const std::optional<std::string>& preferred_ip, std::string* device) {
  if (!nmcli_) return unsupported(kNoNetworkManagerReason, kNoNetworkManagerText, preferred_ip);
  auto devices = nmcli({"-t", "-f", "DEVICE,TYPE", "device"});
  if (!devices) return std::unexpected(devices.error());
  // This exit code has to be tested before the general check of `ok`, which would turn a stopped
  // NetworkManager into a plain error instead of an unsupported status.
  if (devices->exit_status == kNmNotRunning)
    return unsupported(kNetworkManagerStoppedReason, kNetworkManagerStoppedText, preferred_ip);
  if (!devices->ok) return std::unexpected(first_line(devices->err, devices->out));
  std::vector<std::string> wifi;
  for (const auto& line : lines_of(devices->out)) {
    auto f = split_terse_line(line);
    // The type must match exactly, so a line such as "p2p-dev-wlan0:wifi-p2p" is passed over and
    // "wlan0:wifi" is kept.
    if (f.size() >= 2 && f[1] == "wifi" && !f[0].empty()) wifi.push_back(f[0]);
  }
  if (wifi.empty()) return unsupported(kNoWifiReason, kNoWifiText, preferred_ip);

  HotspotStatus s;
  s.supported = true;
  s.reason = std::string(kReadyReason);
  s.source_ip = preferred_ip.value_or("");
  *device = wifi.front();
  // The first Wi-Fi device is only the default. If the hotspot's connection is already up, the
  // loop below replaces it with the device that connection uses, so the address is later read from
  // the right adapter.
  auto active = nmcli({"-t", "-f", "NAME,DEVICE", "connection", "show", "--active"});
  if (!active) return std::unexpected(active.error());
  if (!active->ok) return std::unexpected(first_line(active->err, active->out));
  for (const auto& line : lines_of(active->out)) {
    auto f = split_terse_line(line);
    if (f.size() >= 2 && f[0] == kHotspotConnection) {
      s.active = true;
      if (!f[1].empty()) *device = f[1];
    }
  }
  if (!s.active) {
    s.message = fmt::format("The hotspot is off. This PC can host one on {}.", *device);
    return s;
  }
  s.reason = std::string(kActiveReason);
  // The name and the address are extras: if either query fails, its field stays empty and the
  // hotspot is still reported as active.
  auto ssid = nmcli(
      {"-t", "-g", "802-11-wireless.ssid", "connection", "show", std::string(kHotspotConnection)});
  if (ssid && ssid->ok) {
    auto l = lines_of(ssid->out);
    if (!l.empty()) s.ssid = l.front();
  }
  auto ip = nmcli({"-t", "-g", "IP4.ADDRESS", "device", "show", *device});
  if (ip && ip->ok) {
    auto l = lines_of(ip->out);
    if (!l.empty()) {
      std::string first = l.front().substr(0, l.front().find(" | "));
      s.ip = first.substr(0, first.find('/'));
    }
  }
  s.message = s.ssid.empty() ? fmt::format("The hotspot is running on {}.", *device)
                             : fmt::format("The hotspot \"{}\" is running on {}.", s.ssid, *device);
  return s;
}

std::expected<HotspotStatus, std::string> NmcliHotspot::control(const HotspotArgs& args) {
  // An empty preference is turned into none. In this driver the value only comes back as source_ip
  // in the status.
  const auto preferred = args.preferred_ip && !args.preferred_ip->empty()
                             ? args.preferred_ip
                             : std::optional<std::string>{};
  std::string device;
  auto status = probe(preferred, &device);
  // Past this line the probe has succeeded with a supported status, which is also what guarantees
  // that `device` is filled in for the start command.
  if (!status || !status->supported || args.action == "status") return status;

  if (args.action == "start") {
    const std::string password = args.password.value_or("");
    // The fixed connection name matters: the probe recognises the hotspot by it, and stopping
    // refers to it.
    auto started = nmcli({"device", "wifi", "hotspot", "ifname", device, "con-name",
                          std::string(kHotspotConnection), "ssid", args.ssid.value_or(""),
                          "password", password});
    if (!started) return std::unexpected(started.error());
    if (!started->ok)
      return std::unexpected(redact(
          fmt::format("Could not start the hotspot: {}", first_line(started->err, started->out)),
          password));
    auto now = probe(preferred, &device);
    // A start that nmcli reported as successful may still not show as active. That is no error:
    // the status is returned with this message in place of the one saying the hotspot is off.
    if (now && now->supported && !now->active)
      now->message = "The hotspot did not come up. Refresh its status in a moment.";
    return now;
  }

  // Stopping a hotspot that is already off runs no command and succeeds with the status from the
  // probe below.
  if (status->active) {
    auto stopped = nmcli({"connection", "down", "id", std::string(kHotspotConnection)});
    if (!stopped) return std::unexpected(stopped.error());
    if (!stopped->ok)
      return std::unexpected(
          fmt::format("Could not stop the hotspot: {}", first_line(stopped->err, stopped->out)));
  }
  return probe(preferred, &device);
}

}  // namespace orv::server
