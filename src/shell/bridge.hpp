#pragma once
// The browser bridge: the shell of a machine without a display. It serves the operator interface
// and the command channel on the loopback address only:
//   POST /invoke/<command>[?window=label]   header "X-Invoke-Key: KEY", body the JSON arguments
//        (or raw bytes with Content-Type application/octet-stream); the request's headers
//        reach the command; HTTP 200 with {"ok": ...} or {"error": "..."}; 401 for a missing or
//        wrong key.
//   GET  /ipc?key=KEY[&window=label]   WebSocket; {"id":N,"cmd":"name","args":{...}} in (or
//        "raw":"<base64>" for a bytes body, and "headers":{...} for the command to read),
//        {"id":N,"ok":...} or {"id":N,"error":"..."} out, and {"event":"name","payload":...}.
//   GET  /kjvideo/<path>?key=KEY   the karaoke video, answered by the media handler exactly as
//        the desktop's kjvideo scheme answers <path> (Range requests included).
//   GET  anything else   a file of the interface folder ("/" is its index.html).
// Calls are handed to the invoke handler one at a time on one delivery thread, the way a
// desktop shell's event loop delivers them.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "core/shell/shell.hpp"
#include "shell/desktop/scheme.hpp"
#include "shell/invoke_key.hpp"

namespace orv::shell {

namespace detail {
struct BridgeState;
}

struct BridgeOptions {
  std::string address = "127.0.0.1";
  std::uint16_t port = 1430;     // 0 picks a free port
  std::filesystem::path ui_dir;  // empty: no interface files, every GET is 404
  std::size_t max_body_bytes = 16 * 1024 * 1024;
  std::size_t max_message_bytes = 16 * 1024 * 1024;
  // Events waiting for a slow socket beyond this are dropped (answers never are).
  std::size_t max_queued_events = 4096;
};

class Bridge final : public Shell {
 public:
  Bridge(InvokeKey key, BridgeOptions options);
  ~Bridge() override;  // stops
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  void set_invoke_handler(InvokeHandler handler) override;
  // Answers /kjvideo/; until one is set every such request gets 404. May be set at any time.
  void set_media_handler(desktop::SchemeHandler handler);
  // Told on the I/O thread when a page of a window label connects its socket (true) and when
  // that socket is gone (false). Set before start().
  void set_page_presence_handler(std::function<void(const std::string& label, bool connected)>);

  // Binds and starts serving; answers the bound port, or a text naming the address and the
  // cause ("127.0.0.1:1430: Address already in use").
  std::expected<std::uint16_t, std::string> start();
  // Closes the listener and every connection and joins the bridge's threads. Calls still waiting
  // for delivery are answered with an error; later answers go nowhere. Idempotent.
  void stop();

  std::uint16_t port() const;
  const InvokeKey& key() const;

  void emit(std::string_view event, const nlohmann::ordered_json& payload) override;
  void emit_to(std::string_view window_label, std::string_view event,
               const nlohmann::ordered_json& payload) override;

 private:
  std::shared_ptr<detail::BridgeState> impl_;  // shared with answers still in flight
};

}  // namespace orv::shell
