#pragma once
// The HTTP face of the local server: a plain HTTP listener with the phones' and host peers'
// websocket upgrades ("/singer", "/host"), the health probe ("/health"), the remote-control page
// ("/remote"), and either the singer web app's folder or a one-line text stub at "/".
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "server/options.hpp"
#include "server/server_state.hpp"

namespace boost::asio {
class io_context;
}

namespace orv::server {

inline constexpr std::string_view kRootStubText =
    "Local Tarravel Karaoke server is running. Connect via /singer (WebSocket).";

namespace detail {
struct Listener;
}

// Ends the listener's accepting when fired or destroyed: no new connection is taken and open
// HTTP connections finish what they are doing and close. Websocket connections are not touched.
class ShutdownSender {
 public:
  ShutdownSender() = default;
  explicit ShutdownSender(std::shared_ptr<detail::Listener> listener);
  ShutdownSender(ShutdownSender&&) noexcept = default;
  ShutdownSender& operator=(ShutdownSender&& other) noexcept;
  ~ShutdownSender();

  // True while the listener has not been told to stop.
  bool listening() const;
  void fire();

 private:
  std::shared_ptr<detail::Listener> listener_;
};

struct BoundRouter {
  std::string address;  // the listener's own address, "0.0.0.0" for all interfaces
  std::uint16_t port = 0;
  ShutdownSender shutdown;
};

// Binds on options.bind_host at `port` (0: the system chooses) on the calling thread, then
// serves on `io`'s threads until the shutdown sender fires. The error is the system's text.
// Nothing is started when it fails.
std::expected<BoundRouter, std::string> build_router(
    boost::asio::io_context& io, std::shared_ptr<ServerState> state, std::uint16_t port,
    std::optional<std::filesystem::path> app_folder, const ServerOptions& options);

}  // namespace orv::server
