/*
 * Sends the identification lookups to two HTTP services and hands successful bodies to the reply
 * parsers. Both lookups go through one send step, which retries a single time and turns transport
 * failures into errors; each lookup then rejects a status outside 200 to 299 itself. Recording
 * lookups also remember when the last one ended, so calls change the client's state and must not
 * overlap. The clock and the sleep are handed in, as is the optional stop flag, which the client
 * only points to and which must outlive its use.
 */
#include "dj/identify/lookups.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <thread>

#include "core/url.hpp"
#include "core/uuid.hpp"

#ifndef ORV_CONTACT_URL
#define ORV_CONTACT_URL "https://orvella.invalid/contact"
#endif
#ifndef ORV_ACOUSTID_URL
#define ORV_ACOUSTID_URL "https://api.acoustid.org"
#endif
#ifndef ORV_MUSICBRAINZ_URL
#define ORV_MUSICBRAINZ_URL "https://musicbrainz.org"
#endif

namespace orv::dj {
namespace {

constexpr auto kRequestTimeout = std::chrono::seconds(30);
constexpr auto kConnectTimeout = std::chrono::seconds(10);

bool is_success(std::uint16_t status) {
  return status >= 200 && status <= 299;
}

// Keeps only the status, as in "HTTP 404 from server"; the reply's body is not parsed.
IdentifyError status_error(std::uint16_t status) {
  return IdentifyError::api(fmt::format("HTTP {} from server", status));
}

}  // namespace

IdentifyServices default_identify_services() {
  return IdentifyServices{ORV_ACOUSTID_URL, ORV_MUSICBRAINZ_URL,
                          fmt::format("Orvella/1.30.0 ({})", ORV_CONTACT_URL)};
}

IdentifyWaits real_waits() {
  // A steady clock keeps the spacing between requests unaffected by changes to the system time.
  return IdentifyWaits{[] { return std::chrono::steady_clock::now(); },
                       [](std::chrono::nanoseconds d) { std::this_thread::sleep_for(d); }};
}

std::expected<IdentifyClient, std::string> IdentifyClient::create(const IdentifyServices& services,
                                                                  IdentifyWaits waits,
                                                                  const StopFlag* stop) {
  auto options = [&](const std::string& base) {
    return http::ClientOptions{.base_url = base,
                               .timeout = kRequestTimeout,
                               .connect_timeout = kConnectTimeout,
                               .user_agent = services.user_agent};
  };
  auto acoustid = http::Client::create(options(services.acoustid_base_url));
  if (!acoustid) return std::unexpected(acoustid.error());
  auto musicbrainz = http::Client::create(options(services.musicbrainz_base_url));
  if (!musicbrainz) return std::unexpected(musicbrainz.error());
  return IdentifyClient(std::move(*acoustid), std::move(*musicbrainz), std::move(waits), stop);
}

// Without a stop flag this is one sleep. With one, the time is cut into steps of at most 100 ms
// and the flag is read before each, so 250 ms becomes 100, 100 and 50. It does not report being
// cut short: a caller that must not go on has to read the flag itself.
void IdentifyClient::wait(std::chrono::nanoseconds d) {
  if (stop_ == nullptr) return waits_.sleep(d);
  constexpr std::chrono::nanoseconds kStep = std::chrono::milliseconds(100);
  while (d > std::chrono::nanoseconds::zero() && !stop_requested(stop_)) {
    const auto step = std::min(d, kStep);
    waits_.sleep(step);
    d -= step;
  }
}

std::string IdentifyClient::acoustid_form(std::string_view client_key, std::uint32_t duration_secs,
                                          std::string_view fingerprint) {
  // The key is encoded so that a "&" or "=" in it cannot split the form. The fingerprint goes in
  // raw, which relies on its URL-safe base64 alphabet.
  return fmt::format("client={}&duration={}&fingerprint={}&meta=recordings",
                     percent_encode(client_key), duration_secs, fingerprint);
}

std::expected<http::Response, IdentifyError> IdentifyClient::send_with_retry(
    const http::Client& client, const http::Request& given) {
  http::Request request = given;
  // The callback copies the flag's pointer rather than capturing this client, so it depends only
  // on the flag staying alive.
  if (stop_ != nullptr) request.stop = [stop = stop_] { return stop_requested(stop); };
  auto answer = client.send(request);
  if (answer && (answer->status == 429 || answer->status == 503)) {
    wait(kRetryWait);
    // A wait that was cut short returns normally, so without this check the retry would still be
    // handed to the HTTP client.
    if (stop_requested(stop_)) return std::unexpected(IdentifyError::http("stopped"));
    // This second answer is final: another 429 or 503 goes back as an ordinary response and
    // becomes a status error in the lookup.
    answer = client.send(request);
  }
  if (!answer) return std::unexpected(IdentifyError::http(answer.error().message));
  return std::move(*answer);
}

std::expected<std::optional<AcoustIdMatch>, IdentifyError> IdentifyClient::lookup_fingerprint(
    const std::optional<std::string>& client_key, std::uint32_t duration_secs,
    std::string_view fingerprint) {
  // Only an absent key ends here; one that is present but empty is still sent.
  if (!client_key) return std::unexpected(IdentifyError::no_api_key());
  http::Request request{.method = http::Method::Post, .path = "/v2/lookup"};
  request.add_header("Content-Type", "application/x-www-form-urlencoded");
  request.set_raw_body(acoustid_form(*client_key, duration_secs, fingerprint));
  auto answer = send_with_retry(acoustid_, request);
  if (!answer) return std::unexpected(answer.error());
  if (!is_success(answer->status)) return std::unexpected(status_error(answer->status));
  return parse_acoustid_response(answer->body);
}

std::expected<MusicBrainzRecording, IdentifyError> IdentifyClient::lookup_recording(
    std::string_view mbid) {
  // The id comes from the AcoustID reply and goes into a path: only a plain UUID is sent.
  if (mbid.size() != 36 || !Uuid::parse(mbid))
    return std::unexpected(
        IdentifyError::parse(fmt::format("MusicBrainz recording id is not a UUID: {}", mbid)));
  auto segment = id_path_segment(mbid);
  if (!segment) return std::unexpected(IdentifyError::parse(segment.error()));

  if (last_musicbrainz_) {
    const auto now = waits_.now();
    // A clock reading before the recorded time would make the elapsed time negative and the wait
    // longer than the spacing, so exactly one full spacing is waited instead.
    if (now < *last_musicbrainz_) {
      wait(kMusicBrainzSpacing);
    } else if (const auto elapsed = now - *last_musicbrainz_; elapsed < kMusicBrainzSpacing) {
      // Only the rest is waited: 400 ms after the last request ended, that is 700 ms.
      wait(kMusicBrainzSpacing - elapsed);
    }
  }
  http::Request request{.method = http::Method::Get, .path = "/ws/2/recording/" + *segment};
  request.query = {{"inc", "artists"}, {"fmt", "json"}};
  auto answer = send_with_retry(musicbrainz_, request);
  // Taken after any retry and before the answer is checked, so failed requests count towards the
  // spacing too.
  last_musicbrainz_ = waits_.now();
  if (!answer) return std::unexpected(answer.error());
  if (!is_success(answer->status)) return std::unexpected(status_error(answer->status));
  return parse_musicbrainz_recording(answer->body);
}

}  // namespace orv::dj
