/*
 * Turns the JSON replies of the two lookup services into plain structs or an error. Both parsers
 * reach into the document through small helpers that treat a missing member and one of the wrong
 * type alike, and they copy what they keep into strings of their own, because the document ends
 * with the call. The fingerprint parser skips unusable results and may end with no match, while
 * the recording parser fails when the title or the artist credit is missing or blank.
 */
#include "dj/identify/replies.hpp"

#include <fmt/format.h>

#include "core/json/value.hpp"
#include "core/text.hpp"

namespace orv::dj {
namespace {

// The pointer leads into the given object and must not outlive its document. Callers check first
// that the value is an object.
const json::Value* text_member(const json::Value& object, std::string_view key) {
  const json::Value* v = object.find(key);
  return v != nullptr && v->is_string() ? v : nullptr;
}

std::optional<std::string> text_of(const json::Value& object, std::string_view key) {
  if (const json::Value* v = text_member(object, key)) return std::string(v->as_string());
  return std::nullopt;
}

// Four bytes as a signed decimal number ("+199" gives 199); none for anything else.
std::optional<std::int32_t> year_of(std::string_view date) {
  if (date.size() < 4) return std::nullopt;
  // The four bytes must end on a character boundary.
  if (date.size() > 4 && (static_cast<unsigned char>(date[4]) & 0xC0) == 0x80) return std::nullopt;
  // Whatever follows the four bytes is ignored, so "1987-06-01" gives 1987. A sign uses up one of
  // the four, so "-044" gives -44.
  std::string_view digits = date.substr(0, 4);
  bool negative = false;
  if (digits.front() == '+' || digits.front() == '-') {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  // At most four digits remain, so the value peaks at 9999 and cannot overflow; "1987" builds up
  // as 1, 19, 198, 1987.
  std::int32_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return negative ? -value : value;
}

// The first recording's id, title and artists, into the match.
void read_first_recording(const json::Value& first, AcoustIdMatch& m) {
  // A first recording that is not an object leaves the three fields unset, yet the match itself
  // still counts.
  if (!first.is_object()) return;
  m.recording_mbid = text_of(first, "id");
  m.title = text_of(first, "title");
  std::string artist;
  if (const json::Value* artists = first.find("artists"); artists && artists->is_array()) {
    for (const json::Value& a : artists->elements()) {
      if (!a.is_object()) continue;
      if (const json::Value* name = text_member(a, "name")) {
        // Testing the text gathered so far, not the position, avoids a leading separator when the
        // first entries are skipped or have empty names.
        if (!artist.empty()) artist += ", ";
        artist += name->as_string();
      }
    }
  }
  if (!artist.empty()) m.artist = std::move(artist);
}

}  // namespace

std::string debug_optional_text(const std::optional<std::string_view>& text) {
  if (!text) return "None";
  std::string out = "Some(\"";
  for (const char ch : *text) {
    // As unsigned, the bytes of multi-byte characters are 0x80 or more and pass through unchanged;
    // a signed char would make them negative and so below 0x20.
    const auto c = static_cast<unsigned char>(ch);
    switch (ch) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out.push_back(ch);
        }
    }
  }
  out += "\")";
  return out;
}

std::expected<std::optional<AcoustIdMatch>, IdentifyError> parse_acoustid_response(
    std::string_view body) {
  auto doc = json::parse(body);
  if (!doc) return std::unexpected(IdentifyError::parse(doc.error().text()));
  const json::Value& root = doc->root();
  // Stays unset when the root is no object or the status is no text. Unset equals neither literal
  // below, so such replies end as an unexpected status shown as None. Passing both checks also
  // proves that the root is an object.
  std::optional<std::string_view> status;
  if (root.is_object()) {
    if (const json::Value* s = text_member(root, "status")) status = s->as_string();
  }
  if (status == "error") {
    const json::Value* error = root.find("error");
    if (error != nullptr && error->is_object()) {
      if (const json::Value* m = text_member(*error, "message"))
        return std::unexpected(IdentifyError::api(std::string(m->as_string())));
    }
    return std::unexpected(IdentifyError::api("unknown AcoustID error"));
  }
  if (status != "ok")
    return std::unexpected(IdentifyError::api(
        fmt::format("unexpected AcoustID status: {}", debug_optional_text(status))));

  // A flag beside the best match and the recording read apart, not optionals set in the loop:
  // clang-tidy 16's optional-access analysis of those can run for many minutes.
  AcoustIdMatch best;
  bool found = false;
  const json::Value* results = root.find("results");
  // An "ok" reply without a results array counts as no match, not as a failure.
  if (results == nullptr || !results->is_array()) return std::nullopt;
  for (const json::Value& result : results->elements()) {
    if (!result.is_object()) continue;
    const json::Value* score = result.find("score");
    const json::Value* id = text_member(result, "id");
    const json::Value* recordings = result.find("recordings");
    if (score == nullptr || !score->is_number() || id == nullptr || recordings == nullptr ||
        !recordings->is_array() || recordings->size() == 0)
      continue;
    const double value = score->as_double();
    // Written as a negation so that a NaN score would be skipped as well.
    if (!(value >= 0.5)) continue;
    // Only a strictly higher score replaces the best one: of 0.8, 0.9 and 0.9 the second result is
    // kept.
    if (found && !(value > best.score)) continue;
    AcoustIdMatch m;
    m.acoustid_id = std::string(id->as_string());
    m.score = value;
    // Element 0 exists because results with an empty recordings array were skipped above.
    read_first_recording(recordings->elements()[0], m);
    best = std::move(m);
    found = true;
  }
  if (!found) return std::nullopt;
  return best;
}

std::expected<MusicBrainzRecording, IdentifyError> parse_musicbrainz_recording(
    std::string_view body) {
  auto doc = json::parse(body);
  if (!doc) return std::unexpected(IdentifyError::parse(doc.error().text()));
  const json::Value& root = doc->root();
  const json::Value* title = root.is_object() ? text_member(root, "title") : nullptr;
  // Trimming only serves the test for a blank title; the title is stored untrimmed.
  if (title == nullptr || trim_unicode(title->as_string()).empty())
    return std::unexpected(IdentifyError::parse("MusicBrainz recording has no title"));
  const json::Value* credit = root.find("artist-credit");
  if (credit == nullptr || !credit->is_array())
    return std::unexpected(IdentifyError::parse("MusicBrainz recording has no artist-credit"));
  // The join phrases supply all the separators: "A" with the phrase " & ", then "B", gives "A &
  // B".
  std::string artist;
  for (const json::Value& part : credit->elements()) {
    if (!part.is_object()) continue;
    if (const json::Value* name = text_member(part, "name")) artist += name->as_string();
    if (const json::Value* join = text_member(part, "joinphrase")) artist += join->as_string();
  }
  // A view into the joined text, which therefore has to stay unchanged until the copy below.
  const std::string_view trimmed = trim_unicode(artist);
  if (trimmed.empty())
    return std::unexpected(
        IdentifyError::parse("MusicBrainz recording has an empty artist-credit"));
  MusicBrainzRecording r;
  r.title = std::string(title->as_string());
  r.artist = std::string(trimmed);
  // A missing or unreadable date leaves the year unset and does not fail the reply.
  if (const json::Value* date = text_member(root, "first-release-date"))
    r.year = year_of(date->as_string());
  return r;
}

}  // namespace orv::dj
