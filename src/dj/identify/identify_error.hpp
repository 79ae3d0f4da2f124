#pragma once
// The error of track identification: fingerprinting, the two lookups and their replies.
#include <string>
#include <string_view>

namespace orv::dj {

enum class IdentifyErrorKind { Fingerprint, Parse, Api, Http, NoApiKey };

struct IdentifyError {
  IdentifyErrorKind kind = IdentifyErrorKind::Api;
  std::string text;  // empty for NoApiKey

  static IdentifyError fingerprint(std::string t) {
    return {IdentifyErrorKind::Fingerprint, std::move(t)};
  }
  static IdentifyError parse(std::string t) { return {IdentifyErrorKind::Parse, std::move(t)}; }
  static IdentifyError api(std::string t) { return {IdentifyErrorKind::Api, std::move(t)}; }
  static IdentifyError http(std::string t) { return {IdentifyErrorKind::Http, std::move(t)}; }
  static IdentifyError no_api_key() { return {IdentifyErrorKind::NoApiKey, {}}; }

  bool operator==(const IdentifyError&) const = default;
};

// "fingerprint error: {}", "parse error: {}", "API error: {}", "HTTP transport error: {}",
// "AcoustID API key is not configured".
std::string display(const IdentifyError& error);

}  // namespace orv::dj
