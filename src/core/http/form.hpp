#pragma once
// The application/x-www-form-urlencoded serializer of the WHATWG URL standard, for form bodies
// and query strings.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orv::http {

using FormFields = std::vector<std::pair<std::string, std::string>>;

// One name or value: ASCII letters, digits and "*-._" stay, a space becomes "+", every other
// byte of the UTF-8 text becomes "%XX" (upper-case hex).
std::string form_encode_component(std::string_view text);

// "name=value&name=value", the fields in the order given.
std::string form_urlencode(const FormFields& fields);

}  // namespace orv::http
