#pragma once
// Reading the AcoustID lookup reply (its best match) and the MusicBrainz recording reply.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "dj/identify/identify_error.hpp"

namespace orv::dj {

// The best AcoustID result.
struct AcoustIdMatch {
  std::string acoustid_id;
  std::optional<std::string> recording_mbid;  // its first recording's id
  std::optional<std::string> title;           // that recording's title (empty counts as given)
  std::optional<std::string> artist;          // its artists' names joined with ", "; none if empty
  double score = 0.0;

  bool operator==(const AcoustIdMatch&) const = default;
};

struct MusicBrainzRecording {
  std::string title;   // as sent
  std::string artist;  // never empty
  std::optional<std::int32_t> year;

  bool operator==(const MusicBrainzRecording&) const = default;
};

// A result counts when it is an object with a numeric score of at least 0.5, a text id and a
// non-empty recordings array; the highest score wins, the earliest among equals. None: no match.
std::expected<std::optional<AcoustIdMatch>, IdentifyError> parse_acoustid_response(
    std::string_view body);

std::expected<MusicBrainzRecording, IdentifyError> parse_musicbrainz_recording(
    std::string_view body);

// An optional text in the form the AcoustID status error shows it: None, or Some("...") with
// quotes, backslashes and control characters escaped.
std::string debug_optional_text(const std::optional<std::string_view>& text);

}  // namespace orv::dj
