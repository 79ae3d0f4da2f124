#pragma once
// A small show server for the host link tests: a real WebSocket endpoint on 127.0.0.1 (plain or
// TLS) that records what the host sends and can send it server messages, refuse the upgrade,
// stay silent, or never answer the upgrade at all. It runs its own thread.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/test_certificate.hpp"
#include "support/wait.hpp"

namespace orv::hostlink::testing {

enum class ServerMode {
  Normal,       // upgrades, reads every frame (answering pings), records texts
  Silent,       // upgrades, then never reads: no pongs, nothing at all
  Refuse,       // answers the upgrade request with `refuse_status`
  NeverAnswer,  // accepts the TCP connection and never answers the upgrade request
};

struct ServerOptions {
  ServerMode mode = ServerMode::Normal;
  unsigned refuse_status = 403;
  std::uint16_t port = 0;  // 0: any free port
  // Both set: TLS with this certificate and key (PEM).
  std::optional<std::string> cert_pem;
  std::optional<std::string> key_pem;
};

struct UpgradeRequest {
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;  // in the order received

  std::optional<std::string> header(std::string_view name) const;
};

class LinkTestServer {
 public:
  explicit LinkTestServer(ServerOptions options = {});
  ~LinkTestServer();  // stops: closes every connection at once, without a close frame
  LinkTestServer(const LinkTestServer&) = delete;
  LinkTestServer& operator=(const LinkTestServer&) = delete;

  std::uint16_t port() const;

  // Sends one text frame to every upgraded connection.
  void send_text(std::string text);

  std::size_t tcp_connections() const;
  std::size_t upgrades() const;
  // Pings received from the host (and answered) in normal mode, over every connection.
  std::size_t pings() const;
  std::vector<UpgradeRequest> requests() const;
  std::vector<std::string> received() const;
  // Close frames received from the host: their status code (0: none given).
  std::vector<unsigned> closes() const;

  // Polls until `pred` holds or `limit` passes.
  bool wait_for(const std::function<bool(const LinkTestServer&)>& pred,
                std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

using orv::testing::make_self_signed_certificate;
using orv::testing::TestCertificate;
using orv::testing::wait_until;

}  // namespace orv::hostlink::testing
