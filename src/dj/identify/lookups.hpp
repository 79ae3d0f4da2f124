#pragma once
// The identification job's client of the AcoustID lookup service and the MusicBrainz web
// service: one per job run, requests one after another on the calling thread, a single retry
// five seconds after a 429 or 503, and MusicBrainz requests at least 1.1 seconds apart (from the
// end of one to the start of the next).
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/http/client.hpp"
#include "core/stop_flag.hpp"
#include "dj/identify/identify_error.hpp"
#include "dj/identify/replies.hpp"

namespace orv::dj {

struct IdentifyServices {
  // Origins without a trailing slash; tests give their fake services' addresses.
  std::string acoustid_base_url;
  std::string musicbrainz_base_url;
  std::string user_agent;
};
// The public services and "Orvella/1.30.0 ({contact address})", all build settings.
IdentifyServices default_identify_services();

// The client's monotonic clock and its blocking waits; tests hand in a virtual clock.
struct IdentifyWaits {
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void(std::chrono::nanoseconds)> sleep;
};
IdentifyWaits real_waits();

inline constexpr std::chrono::seconds kRetryWait{5};
inline constexpr std::chrono::milliseconds kMusicBrainzSpacing{1100};

class IdentifyClient {
 public:
  // Thirty seconds for a whole request, ten for connecting. Fails with the HTTP layer's text.
  // A set `stop` ends a request or a wait under way at once (the lookup fails as HTTP "stopped").
  static std::expected<IdentifyClient, std::string> create(const IdentifyServices& services,
                                                           IdentifyWaits waits = real_waits(),
                                                           const StopFlag* stop = nullptr);

  // The best match for the fingerprint, none when nothing matched. Without a key no request is
  // made (NoApiKey).
  std::expected<std::optional<AcoustIdMatch>, IdentifyError> lookup_fingerprint(
      const std::optional<std::string>& client_key, std::uint32_t duration_secs,
      std::string_view fingerprint);
  // The recording's canonical title, artist credit and year. The id must be a UUID in its
  // hyphenated form; anything else fails without a request.
  std::expected<MusicBrainzRecording, IdentifyError> lookup_recording(std::string_view mbid);

  // The form body of a lookup: the key percent-encoded byte by byte (unreserved characters
  // stay), the duration in decimal, the fingerprint as it is.
  static std::string acoustid_form(std::string_view client_key, std::uint32_t duration_secs,
                                   std::string_view fingerprint);

 private:
  IdentifyClient(http::Client acoustid, http::Client musicbrainz, IdentifyWaits waits,
                 const StopFlag* stop)
      : acoustid_(std::move(acoustid)),
        musicbrainz_(std::move(musicbrainz)),
        waits_(std::move(waits)),
        stop_(stop) {}

  // The wait; with a stop, in short steps, each looking at it.
  void wait(std::chrono::nanoseconds d);

  // Sends, and once more after the retry wait when the answer is 429 or 503.
  std::expected<http::Response, IdentifyError> send_with_retry(const http::Client& client,
                                                               const http::Request& request);

  http::Client acoustid_;
  http::Client musicbrainz_;
  IdentifyWaits waits_;
  const StopFlag* stop_ = nullptr;
  std::optional<std::chrono::steady_clock::time_point> last_musicbrainz_;
};

}  // namespace orv::dj
