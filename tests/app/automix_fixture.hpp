#pragma once
// The DJ fixture with what the analysis, automix and break-music tests share: generated click
// tracks, the break playlist (deck 0's), cache rows, the "automix-state" events, and playing the
// engine forward while the automix runner works on its own thread.
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/dj_fixture.hpp"
#include "catalog/dj_stores.hpp"

namespace orv::testing {

class AutomixFixture : public DjFixture {
 protected:
  // The set's load threads and the master fades run detached; they end before the bench goes.
  ~AutomixFixture() override;

  // "<name>.wav": a mono click track at `bpm`, 44.1 kHz stereo.
  std::string click_file(const std::string& name, double bpm, double secs);
  void set_break_playlist(const std::vector<std::string>& paths);
  std::vector<std::string> break_playlist();
  // A cache row for the file as it is now (its size and time); the rest as given.
  void save_row(catalog::TrackAnalysisRow row, std::optional<catalog::ManualGrid> grid = {});
  std::optional<catalog::TrackAnalysisRow> cached_row(const std::string& path);

  std::vector<nlohmann::ordered_json> automix_states() const {
    return events_named("automix-state");
  }
  nlohmann::ordered_json last_automix_state() const;

  // Renders `blocks` callbacks per turn (19: about 100 ms of audio, faster than real time) until
  // `pred` holds. A wait on the runner's own thread that must not play the set forward meanwhile
  // renders fewer, so a slow machine does not reach the next transition first.
  template <typename Pred>
  bool play_until(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(30),
                  std::size_t blocks = 19) {
    return wait_until(
        [&] {
          if (pred()) return true;
          if (engine()) render(blocks);
          return false;
        },
        limit, std::chrono::milliseconds(10));
  }
};

}  // namespace orv::testing
