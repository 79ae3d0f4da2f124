/*
 * Turns an identification error into text, its kind choosing a fixed prefix and the stored text
 * following unchanged.
 */
#include "dj/identify/identify_error.hpp"

#include <fmt/format.h>

namespace orv::dj {

std::string display(const IdentifyError& e) {
  switch (e.kind) {
    case IdentifyErrorKind::Fingerprint:
      return fmt::format("fingerprint error: {}", e.text);
    case IdentifyErrorKind::Parse:
      return fmt::format("parse error: {}", e.text);
    case IdentifyErrorKind::Api:
      return fmt::format("API error: {}", e.text);
    case IdentifyErrorKind::Http:
      return fmt::format("HTTP transport error: {}", e.text);
    // Leaving the switch also gives a value outside the enumerators a defined result.
    case IdentifyErrorKind::NoApiKey:
      break;
  }
  return "AcoustID API key is not configured";
}

}  // namespace orv::dj
