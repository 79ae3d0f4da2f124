#pragma once
// Sign-in to the stem service and the narrow gateway to its account and billing routes.
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/http/client.hpp"

namespace orv::stems {

inline constexpr std::string_view kNoSessionText = "Signed in, but the server sent no session";
inline constexpr std::string_view kNoApiKeyText = "Server returned no API key";

// The "nb_session=..." part of the first Set-Cookie value that carries one: values holding
// anything but tabs and visible ASCII are passed over, the part before the first ";" must be at
// least 11 bytes and begin with "nb_session=".
std::optional<std::string> session_cookie(const std::vector<std::string>& set_cookie_values);

// The sign-in (or the account's creation, with `register_account`): answers the account's API
// key. When the answer carries no key, the key is asked for once more with the session cookie.
// The password goes only into the one sign-in request.
std::expected<std::string, std::string> nb_cloud_login(const std::string& email,
                                                       const std::string& password,
                                                       bool register_account);

struct GatewayRoute {
  std::string_view path;
  http::Method method;
};
// The route whose path is exactly `path`, or none: nothing else may be reached with the key.
std::optional<GatewayRoute> gateway_route(std::string_view path);

// Forwards a call to one of the gateway's routes with the key; a POST sends `body`, JSON text
// passed on as it stands (an empty object when there is none). Answers the service's JSON as it
// stands.
std::expected<nlohmann::ordered_json, std::string> nb_cloud_call(
    const GatewayRoute& route, const std::optional<std::string>& body, const std::string& key);

std::string not_allowed_call_text(std::string_view path);

}  // namespace orv::stems
