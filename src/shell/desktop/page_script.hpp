#pragma once
// The script every page of a desktop window gets before its own scripts run, and the messages it
// sends to the shell. The script defines window.__ORVELLA__:
//   invoke(cmd, args[, {headers}])  a named command; resolves with its result or rejects with
//                                   its error text. Args that are an ArrayBuffer or a typed
//                                   array go as a raw bytes body.
//   listen(event, handler)          handler(payload, event) for each core event; resolves with
//                                   the unsubscribe function. once(event, handler) likewise.
//   emit(event, payload), emitTo(label, event, payload)   events to the windows' pages
//   window.label, window.current(), window.get(label), window.all()   window handles with
//                                   show, hide, unminimize, setFocus, isVisible, ... (the shell
//                                   refuses what a window may not do)
//   dialog.open(options), dialog.save(options), dialog.message(text, options)
//   process.exit(code), process.relaunch(); app.getVersion(), ...; updater.check(), ...
// It also stands in for the browser bridge's command socket: a page that opens a WebSocket on
// "/ipc" of its own origin gets an object speaking that socket's messages over the same
// channel, so pages written for the bridge work unchanged in a window.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/value.hpp"
#include "core/shell/call.hpp"
#include "shell/invoke_key.hpp"

namespace orv::shell::desktop {

// The name of the script message handler: window.webkit.messageHandlers.orvella.
inline constexpr const char* kMessageHandler = "orvella";

std::string page_script(std::string_view key, std::string_view window_label);

// {"key":K,"cmd":"name","args":...,"raw":"<base64>","headers":{...}}: cmd names a command, or
// a shell operation as "shell:<op>". args is absent, null or any value; raw (base64 bytes)
// replaces args; headers is an object of strings.
struct PageMessage {
  std::string cmd;
  json::Document doc;
  const json::Value* args = nullptr;  // into doc; null when absent
  std::optional<std::string> raw;
  Headers headers;  // names lower-cased

  bool is_shell_op() const { return cmd.starts_with("shell:"); }
  std::string_view shell_op() const { return std::string_view(cmd).substr(6); }
};

// The key is checked before anything else: a message without the right key is refused with
// "invalid or missing invoke key" whatever else it holds.
std::expected<PageMessage, std::string> parse_page_message(std::string_view text,
                                                           const InvokeKey& key);

}  // namespace orv::shell::desktop
