#pragma once
// Settings of one local server: where it listens, which browser origins may open its sockets,
// and the limits that keep one peer from holding more than its share.
#include <chrono>
#include <cstddef>
#include <string>

namespace orv::server {

struct ServerOptions {
  // All IPv4 interfaces, so phones on the venue network can reach it.
  std::string bind_host = "0.0.0.0";
  // Pages of the vendor's site (and its subdomains) may open the sockets; stored lower-case.
  std::string vendor_web_domain = "orvella.app";
  // Largest websocket message a phone may send; a bigger one ends its connection.
  std::size_t singer_message_max = 1u << 20;
  // Largest message a host peer may send (a whole rotation snapshot fits many times over).
  std::size_t host_message_max = 16u << 20;
  // A phone must identify itself within this time after the upgrade.
  std::chrono::milliseconds singer_identify_timeout{60'000};
  // A phone that sends nothing, not even the answer to the keep-alive ping sent halfway
  // through, for this long is closed.
  std::chrono::milliseconds singer_idle_timeout{120'000};
  // Time allowed to send one HTTP request (and to complete a websocket handshake).
  std::chrono::milliseconds http_timeout{30'000};
};

}  // namespace orv::server
