#pragma once
// Inside the server only: the websocket upgrades that the HTTP sessions hand over. Beast stays
// behind this header so that users of the server never compile it.
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "server/options.hpp"
#include "server/server_state.hpp"

namespace orv::server::detail {

namespace http = boost::beast::http;
using tcp = boost::asio::ip::tcp;

using Request = http::request<http::string_body>;

// What every connection of one listener shares.
struct RouterShared {
  std::shared_ptr<ServerState> state;
  ServerOptions options;
};

// Answers a bare HTTP status (optionally with a text body) and closes the connection.
void send_refusal(tcp::socket socket, const Request& req, http::status status,
                  std::string body = {});

// The value of a header, when present.
std::optional<std::string_view> header_value(const Request& req, http::field field);

// "/singer" and "/host": check the request, then complete the upgrade and run the connection.
void upgrade_singer_socket(tcp::socket socket, Request req,
                           std::shared_ptr<const RouterShared> shared);
void upgrade_host_socket(tcp::socket socket, Request req,
                         std::shared_ptr<const RouterShared> shared);

}  // namespace orv::server::detail
