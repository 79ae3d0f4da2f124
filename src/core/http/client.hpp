#pragma once
// The HTTP client of the outside services (track identification, the stem service): one client
// per operation, with its base URL, time-outs and User-Agent, and one blocking exchange per
// `send` on the calling thread (callers run on the blocking pool or a worker thread of their own).
//
//   auto client = http::Client::create({.base_url = "https://api.example.org",
//                                       .timeout = std::chrono::seconds(30)});
//   if (!client) return client.error();
//   http::Request r;
//   r.method = http::Method::Post;
//   r.path = "/v2/lookup";
//   r.set_form_body({{"client", key}, {"meta", "recordings"}});
//   auto response = client->send(r);   // status, every header, the body; or a transport error
//
// Safety: redirects are never followed (a 3xx is answered as it came), TLS certificates and host
// names are always verified, and only http and https URLs are used. Tests reach their fake
// services on 127.0.0.1 by giving a plain-http base URL, never by loosening any of this.
#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/http/form.hpp"

namespace orv::http {

// A credential. Its text leaves only as the request header it belongs to: formatting it shows
// "[redacted]", and the client logs nothing of a request.
class Sensitive {
 public:
  explicit Sensitive(std::string value) : value_(std::move(value)) {}
  const std::string& reveal() const { return value_; }

 private:
  std::string value_;
};

enum class Method { Get, Post, Put, Patch, Delete };
std::string_view method_name(Method method);  // "GET", "POST", ...

struct Header {
  std::string name;
  std::string value;

  bool operator==(const Header&) const = default;
};

struct Request {
  Method method = Method::Get;
  // Appended to the client's base URL as it stands: ids in it are already encoded
  // (`id_path_segment`, core/url.hpp).
  std::string path;
  // Form-encoded onto the URL's query, in this order.
  FormFields query;
  std::vector<Header> headers;
  // Sent as "Authorization: Bearer {}".
  std::optional<Sensitive> bearer;
  // The body, sent as it stands; none sends no body.
  std::optional<std::string> body;
  // Asked at every progress step of the exchange (at least about once a second); true abandons
  // it, but only while the request has not gone out whole: before the connection is made, or
  // while the body is still being sent. Once every byte is sent the answer is awaited whatever
  // the hook says, because the peer may already be acting on the request.
  std::function<bool()> abandon;
  // Asked like `abandon`, but all through the exchange, the wait for the answer included: for a
  // request the peer only answers (a lookup, a download), which a program that is ending need
  // not see through. True ends the exchange as a transport error with `stopped` set.
  std::function<bool()> stop;
  // When set, the answer's body goes here piece by piece as it arrives, and Response::body stays
  // empty: a large download never has to fit in memory. False ends the exchange there, as a
  // transport error.
  std::function<bool(std::string_view)> body_sink;

  Request& add_header(std::string name, std::string value);
  // The value as JSON text, with "Content-Type: application/json".
  Request& set_json_body(const nlohmann::ordered_json& value);
  // The fields form-encoded, with "Content-Type: application/x-www-form-urlencoded".
  Request& set_form_body(const FormFields& fields);
  // The bytes alone: no Content-Type is sent unless the caller adds one.
  Request& set_raw_body(std::string bytes);
};

struct Response {
  std::uint16_t status = 0;
  std::vector<Header> headers;  // every header of the final response, in the order received
  std::string body;

  // The first header of that name (compared without regard to ASCII case).
  std::optional<std::string_view> header(std::string_view name) const;
  // Every header of that name, in order.
  std::vector<std::string> header_values(std::string_view name) const;
  // Every Set-Cookie value, whole ("sid=abc; Path=/; HttpOnly").
  std::vector<std::string> set_cookies() const { return header_values("set-cookie"); }
};

// A failed exchange: no connection, a time-out, a TLS failure, or a body that broke off. The
// text is the transfer library's own description.
struct TransportError {
  std::string message;
  // Set when the response head had arrived before the failure (the body did not).
  std::optional<std::uint16_t> status;
  // The request's `abandon` hook ended the exchange before the request was sent whole.
  bool abandoned = false;
  // The request's `stop` hook ended the exchange.
  bool stopped = false;
};

struct ClientOptions {
  // "https://host[:port]", with no trailing slash; requests append their paths.
  std::string base_url;
  // The whole exchange, from connecting until the body is read; zero: no limit.
  std::chrono::milliseconds timeout{0};
  // Connecting alone; zero: the transfer library's default.
  std::chrono::milliseconds connect_timeout{0};
  // None: no User-Agent header is sent.
  std::optional<std::string> user_agent;
};

class Client {
 public:
  // Fails for a base URL that is not http or https, or when the transfer library cannot start.
  static std::expected<Client, std::string> create(ClientOptions options);

  const ClientOptions& options() const { return options_; }
  // The base URL, the path and the encoded query.
  std::string url_for(const Request& request) const;
  // One exchange, blocking the calling thread. Safe to call from several threads at once.
  std::expected<Response, TransportError> send(const Request& request) const;

 private:
  explicit Client(ClientOptions options) : options_(std::move(options)) {}
  ClientOptions options_;
};

}  // namespace orv::http

template <>
struct fmt::formatter<orv::http::Sensitive> : fmt::formatter<std::string_view> {
  auto format(const orv::http::Sensitive&, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format("[redacted]", ctx);
  }
};
