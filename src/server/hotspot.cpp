/*
 * Checks a hotspot action, hands it to a driver and turns a script's answer back into a status.
 * hotspot_control is the entry point: it refuses bad arguments before the driver sees them and
 * turns an exception from the driver into an error text. A script driver writes the arguments as
 * one JSON request, runs the program with it as input and parses what the program printed. The
 * nmcli driver takes the same checked arguments directly, without JSON.
 */
#include "server/hotspot.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <vector>

#include "core/json/value.hpp"
#include "core/json/writer.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "server/hotspot_nmcli.hpp"
#include "server/net_addresses.hpp"
#include "server/process.hpp"

namespace orv::server {

namespace json = orv::json;

namespace {

constexpr std::string_view kUnknownAction = "Unknown hotspot action.";
constexpr std::string_view kBadSsid =
    "Enter a Wi-Fi name of 1\u201332 UTF-8 bytes, without control characters.";
constexpr std::string_view kBadPassword =
    "Use a hotspot password of 8\u201363 printable ASCII characters.";
constexpr std::string_view kBadIp = "Select a valid IPv4 network.";
constexpr std::string_view kWorkerStopped = kHotspotWorkerStoppedText;
constexpr std::string_view kNoInput = "Could not open hotspot input.";
constexpr std::string_view kSendFailed = "Could not send hotspot settings.";
constexpr std::string_view kTimedOut =
    "Windows hotspot timed out. Refresh its status before trying again.";
constexpr std::string_view kNotJson =
    "Windows could not report hotspot status. Check the Mobile hotspot page in Windows Settings.";
constexpr std::string_view kIncomplete = "Windows returned an incomplete hotspot status.";

// Decodes one UTF-8 scalar at `i` (the text is known to be well-formed).
char32_t next_scalar(std::string_view s, std::size_t& i) {
  const auto b = static_cast<unsigned char>(s[i]);
  // The lead byte alone gives the length, so `i` must stand at the start of a scalar and the text
  // must be valid, or the loop below could read past the end. For C3 A9 the length is 2, the lead
  // leaves 3, and (3 << 6) | 0x29 gives U+00E9.
  int len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
  for (int k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += static_cast<std::size_t>(len);
  return c;
}

// An absent value is still written, as null, so the request has the same four keys for every
// action.
void write_optional(json::Writer& w, std::string_view key, const std::optional<std::string>& v) {
  w.key(key);
  if (v)
    w.string(*v);
  else
    w.null();
}

}  // namespace

bool valid_hotspot_ssid(std::string_view ssid) {
  // The limit counts bytes, not characters: eleven three-byte characters make 33 bytes and are
  // refused. The UTF-8 check must come before the loop, since next_scalar relies on it. Trimming
  // refuses names that are empty or only white space.
  if (ssid.size() > 32 || !is_valid_utf8(ssid) || trim_unicode(ssid).empty()) return false;
  for (std::size_t i = 0; i < ssid.size();) {
    const char32_t c = next_scalar(ssid, i);
    // The test needs decoded scalars, because bytes 0x80 to 0x9F also occur inside ordinary
    // letters: U+00C9 is C3 89 and must pass, while U+0089 itself is a control character.
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return false;
  }
  return true;
}

bool valid_hotspot_password(std::string_view password) {
  if (password.size() < 8 || password.size() > 63) return false;
  for (unsigned char c : password)
    if (c < 0x20 || c > 0x7E) return false;
  return true;
}

std::string hotspot_request_json(const HotspotArgs& args) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("action");
  w.string(args.action);
  write_optional(w, "password", args.password);
  write_optional(w, "preferred_ip", args.preferred_ip);
  write_optional(w, "ssid", args.ssid);
  w.end_object();
  return out;
}

std::expected<HotspotStatus, std::string> parse_hotspot_status(std::string_view output) {
  auto doc = json::parse(output);
  if (!doc) return std::unexpected(std::string(kNotJson));
  const json::Value& root = doc->root();
  // An error text from the script wins over any status fields beside it. An "error" that is not a
  // string, such as null, is ignored and the fields are read as usual.
  if (const json::Value* err = root.find("error"); err && err->is_string())
    return std::unexpected(std::string(err->as_string()));
  HotspotStatus s;
  auto flag = [&](std::string_view key, bool& out) {
    const json::Value* v = root.find(key);
    if (!v || !v->is_bool()) return false;
    out = v->as_bool();
    return true;
  };
  // `optional` forgives only a missing key. A key that is present with another type, null
  // included, still makes the status incomplete.
  auto text = [&](std::string_view key, std::string& out, bool optional) {
    const json::Value* v = root.find(key);
    if (!v) return optional;
    if (!v->is_string()) return false;
    out = std::string(v->as_string());
    return true;
  };
  if (!root.is_object() || !flag("supported", s.supported) || !flag("active", s.active) ||
      !text("reason", s.reason, false) || !text("message", s.message, false) ||
      !text("ssid", s.ssid, false) || !text("ip", s.ip, false) ||
      !text("source_ip", s.source_ip, true))
    return std::unexpected(std::string(kIncomplete));
  return s;
}

// ordered_json keeps the order of insertion, so the order of these lines is the order of the keys
// in the output.
nlohmann::ordered_json hotspot_status_json(const HotspotStatus& s) {
  nlohmann::ordered_json j;
  j["supported"] = s.supported;
  j["active"] = s.active;
  j["reason"] = s.reason;
  j["message"] = s.message;
  j["ssid"] = s.ssid;
  j["ip"] = s.ip;
  j["source_ip"] = s.source_ip;
  return j;
}

ProcessHotspotRunner::ProcessHotspotRunner(std::vector<std::string> argv,
                                           std::chrono::milliseconds deadline,
                                           std::chrono::milliseconds poll)
    : argv_(std::move(argv)), deadline_(deadline), poll_(poll) {}

std::expected<HotspotStatus, std::string> ProcessHotspotRunner::run(const std::string& request) {
  auto done = run_process(argv_, request, deadline_, poll_);
  if (!done) {
    const auto& e = done.error();
    // Each kind has to return here, because the code after the switch reads done->out, which
    // exists only when the run succeeded. A new kind of failure needs its own case.
    switch (e.kind) {
      case ProcessFailure::spawn:
        return std::unexpected(fmt::format("Could not check Windows hotspot: {}", e.system_text));
      case ProcessFailure::no_input:
        return std::unexpected(std::string(kNoInput));
      case ProcessFailure::input_write:
        return std::unexpected(std::string(kSendFailed));
      case ProcessFailure::timed_out:
        return std::unexpected(std::string(kTimedOut));
      case ProcessFailure::wait:
        return std::unexpected(e.system_text);
    }
  }
  // The exit status and standard error are not used: the script answers on standard output.
  return parse_hotspot_status(done->out);
}

std::vector<std::string> powershell_command() {
  // getenv gives null for an unset variable, and an empty one is treated the same, so the path
  // never starts at "/System32".
  const char* root = std::getenv("SystemRoot");
  std::string exe = std::string(root && *root ? root : "C:\\Windows") +
                    "/System32/WindowsPowerShell/v1.0/powershell.exe";
  return {exe, "-NoProfile", "-NonInteractive", "-Command", std::string(hotspot_script())};
}

std::expected<HotspotStatus, std::string> HotspotScriptRunner::control(const HotspotArgs& args) {
  return run(hotspot_request_json(args));
}

std::unique_ptr<HotspotDriver> default_hotspot_runner() {
#ifdef _WIN32
  // Started with CREATE_NO_WINDOW (0x08000000) so no console flashes up.
  return std::make_unique<ProcessHotspotRunner>(powershell_command());
#else
  // An unset PATH becomes empty text, as a string_view cannot be made from null. find_on_path then
  // finds nothing, and the driver answers every action with an unsupported status.
  const char* path = std::getenv("PATH");
  return std::make_unique<NmcliHotspot>(find_on_path("nmcli", path ? path : ""));
#endif
}

std::expected<HotspotStatus, std::string> hotspot_control(const HotspotArgs& args,
                                                          HotspotDriver& driver) {
  if (args.action != "start" && args.action != "stop" && args.action != "status")
    return std::unexpected(std::string(kUnknownAction));
  // Only a start needs a name and a password. A missing one is checked as empty text and so fails
  // with the same message as a bad one.
  if (args.action == "start") {
    if (!valid_hotspot_ssid(args.ssid.value_or(""))) return std::unexpected(std::string(kBadSsid));
    if (!valid_hotspot_password(args.password.value_or("")))
      return std::unexpected(std::string(kBadPassword));
  }
  // An empty address means no preference. Any other text must parse as IPv4, whatever the action
  // is.
  if (args.preferred_ip && !args.preferred_ip->empty() && !parse_ipv4(*args.preferred_ip))
    return std::unexpected(std::string(kBadIp));
  // Nothing thrown as a C++ exception by the driver leaves this function: the detail goes to the
  // log, and the caller gets the fixed text below.
  try {
    return driver.control(args);
  } catch (const std::exception& e) {
    logf("hotspot", "the hotspot worker failed: {}", e.what());
  } catch (...) {
    log_line("hotspot", "the hotspot worker failed: unknown exception");
  }
  return std::unexpected(std::string(kWorkerStopped));
}

}  // namespace orv::server
