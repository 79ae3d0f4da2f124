/*
 * Signs in to the stem service for an API key and forwards calls to a fixed table of account and
 * billing routes. `nb_cloud_login` sends the credentials and takes the key from the answer if it
 * is there; otherwise it asks for one on the same client, using the cookie that `session_cookie`
 * picked out. For later calls, `gateway_route` looks up the path and `nb_cloud_call` sends the
 * request with the key.
 */
#include "stems/account.hpp"

#include <fmt/format.h>

#include <array>
#include <chrono>
#include <utility>

#include "core/text.hpp"
#include "stems/client.hpp"

namespace orv::stems {

using nlohmann::ordered_json;

namespace {

constexpr std::string_view kCookieName = "nb_session=";

// Refuses line breaks and other control characters, because the accepted value is later sent back
// inside a Cookie header.
bool header_safe(std::string_view value) {
  for (unsigned char c : value)
    if (c != '\t' && (c < 32 || c > 126)) return false;
  return true;
}

// The exchange's failure as the common check words it: nothing came back, or a body broke off.
std::string transport_text(const http::TransportError& error) {
  // A status is present once the response head has arrived, so this failure concerns the body and
  // not the connection.
  if (error.status) return "Bad response from Nimbral Cloud: " + error.message;
  return "Network error: " + error.message;
}

}  // namespace

std::optional<std::string> session_cookie(const std::vector<std::string>& values) {
  for (const auto& value : values) {
    if (!header_safe(value)) continue;
    std::string_view first(value);
    // Drops the cookie's attributes: "nb_session=ab; Path=/" becomes "nb_session=ab".
    if (auto semi = first.find(';'); semi != std::string_view::npos) first = first.substr(0, semi);
    if (first.size() >= 11 && first.starts_with(kCookieName)) return std::string(first);
  }
  return std::nullopt;
}

std::expected<std::string, std::string> nb_cloud_login(const std::string& email,
                                                       const std::string& password,
                                                       bool register_account) {
  auto client = nb_http_client(std::chrono::seconds(30));
  if (!client) return std::unexpected(client.error());
  http::Request sign_in;
  sign_in.method = http::Method::Post;
  sign_in.path = register_account ? "/api/auth/register" : "/api/auth/login";
  sign_in.set_json_body(ordered_json{{"email", email}, {"password", password}});
  // Sent directly and not through `nb_send`, which returns only the JSON and would lose the
  // Set-Cookie headers read below.
  auto answer = client->send(sign_in);
  sign_in.body.reset();  // the password goes nowhere else
  if (!answer) return std::unexpected(transport_text(answer.error()));
  const auto cookie = session_cookie(answer->set_cookies());
  auto checked = nb_check_response(*answer);
  if (!checked) return std::unexpected(checked.error());
  // A missing or non-string key is no error at this point; control falls through to the request
  // made with the cookie.
  if (checked->is_object()) {
    auto user = checked->find("user");
    if (user != checked->end() && user->is_object()) {
      auto key = user->find("api_key");
      if (key != user->end() && key->is_string()) return key->get<std::string>();
    }
  }
  // The cookie matters only now, so a sign-in whose answer held the key succeeds without one.
  if (!cookie) return std::unexpected(std::string(kNoSessionText));

  // Built by hand because `nb_request` needs a key for its bearer credential, and there is none
  // yet; the cookie identifies the account.
  http::Request key_request;
  key_request.method = http::Method::Post;
  key_request.path = "/api/auth/api-key";
  key_request.add_header("Cookie", *cookie);
  auto key_answer = nb_send(*client, key_request);
  if (!key_answer) return std::unexpected(key_answer.error());
  if (key_answer->is_object()) {
    auto key = key_answer->find("api_key");
    if (key != key_answer->end() && key->is_string()) return key->get<std::string>();
  }
  return std::unexpected(std::string(kNoApiKeyText));
}

std::optional<GatewayRoute> gateway_route(std::string_view path) {
  // Each path is tied to one method, so the caller chooses a path but not how it is called. The
  // paths view string literals and stay valid in the returned copy.
  static constexpr std::array<GatewayRoute, 5> kRoutes = {{
      {"/api/billing/packages", http::Method::Get},
      {"/api/auth/me", http::Method::Get},
      {"/api/billing/checkout", http::Method::Post},
      {"/api/auth/api-key", http::Method::Post},
      {"/api/auth/resend-verification", http::Method::Post},
  }};
  for (const auto& route : kRoutes)
    if (route.path == path) return route;
  return std::nullopt;
}

std::string not_allowed_call_text(std::string_view path) {
  return fmt::format("Not an allowed Nimbral call: {}", echoed(path));
}

std::expected<ordered_json, std::string> nb_cloud_call(const GatewayRoute& route,
                                                       const std::optional<std::string>& body,
                                                       const std::string& key) {
  auto client = nb_http_client(std::chrono::seconds(30));
  if (!client) return std::unexpected(client.error());
  http::Request request = nb_request(route.method, std::string(route.path), key);
  // A body passed along with a GET route is ignored.
  if (route.method == http::Method::Post) {
    request.set_raw_body(body ? *body : std::string("{}"));
    request.add_header("Content-Type", "application/json");
  }
  return nb_send(*client, request);
}

}  // namespace orv::stems
