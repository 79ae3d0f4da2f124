#pragma once
// A bench for the song request commands: the application's wiring (test_app.hpp) over its shared
// states (the live show, song files, pending requests, the resumable turn, the active gig, the
// catalog database in a temporary folder, the library folder, the local server state with
// recording host links, the karaoke player's channel and the completion settings), with the
// singer and request commands registered, a manual clock and a recording event sink.
//
// The player is a recording one: nothing consumes its channel, so `player_commands` shows what
// the commands sent, in order.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/app_states.hpp"
#include "app/command_fixture.hpp"
#include "app/command_registry.hpp"
#include "app/commands/rotation_push.hpp"
#include "app/commands/song_files.hpp"
#include "app/commands/turns.hpp"
#include "app/dispatcher.hpp"
#include "app/player_channel.hpp"
#include "app/runtime.hpp"
#include "app/states.hpp"
#include "app/test_app.hpp"
#include "core/events.hpp"
#include "core/shell/reply.hpp"
#include "core/time.hpp"
#include "link/host_message.hpp"
#include "server/local_server.hpp"
#include "support/wait.hpp"

namespace orv::reqtest {

using orv::testing::wait_until;

// What the host links were given, with the link's name, and a link that records it.
using LinkLog = testing::SentLog;
using RecordingLink = testing::RecordingHostLink;

// A break-music host whose decks play when the test says so; it records each stop.
class FakeBreakMusic final : public app::BreakMusicHost {
 public:
  bool any_deck_playing() override { return playing; }
  void stop_for_turn(double fade_secs) override { stops.push_back(fade_secs); }
  bool playing = false;
  std::vector<double> stops;
};

class RequestFixture : public ::testing::Test {
 protected:
  RequestFixture();
  ~RequestFixture() override;

  // A call that does not answer within 20 s fails the test and answers an error.
  shell::Answer call(std::string_view name, std::string_view args = "{}");
  nlohmann::ordered_json ok(std::string_view name, std::string_view args = "{}");
  std::string error(std::string_view name, std::string_view args = "{}");

  // ---- songs on disk and in the catalog ----
  // A file of a few bytes at `rel` under the library folder; answers its full path.
  std::filesystem::path write_file(std::string_view rel, std::string_view bytes = "data");
  // A zipped karaoke song at `rel`: a good one holds an MP3 and a CD+G member, a broken one is
  // not a zip at all.
  std::filesystem::path write_zip(std::string_view rel, bool good = true);
  // A catalog row for the library-relative path, grouped with the other rows of the same
  // artist and title. Answers its id.
  std::int64_t add_catalog_song(std::string_view rel, std::string_view artist,
                                std::string_view title, std::string_view brand);
  std::optional<std::int64_t> catalog_id(std::string_view rel);

  // ---- commands that build the show ----
  void add_singer(std::string_view name);
  // `add_song_request` of a good zip "{artist} - {title}.zip" in the library; must succeed.
  std::string request(std::string_view singer, std::string_view artist, std::string_view title,
                      std::string_view extra = "");
  Uuid singer_id(std::string_view name);
  rotation::LineEntry entry(std::string_view name);
  std::vector<std::string> line_names();  // the lead of each slot of `slots`, in order

  // ---- what went out ----
  std::vector<LinkLog::Sent> sent() const { return links_->all(); }
  std::vector<std::string> sent_tags(std::string_view link = "lan") const;
  template <typename M>
  std::vector<M> sent_of(std::string_view link = "lan") const {
    std::vector<M> out;
    for (auto& s : links_->all())
      if (s.link == link)
        if (const M* m = std::get_if<M>(&s.message)) out.push_back(*m);
    return out;
  }
  void clear_sent() { links_->clear(); }
  void disconnect_links();
  std::vector<app::PlayerCommand> player_commands() { return audio().commands->drain(); }
  std::vector<std::string> event_names();

  void set_crossfade(double secs) { app_.made().break_track->lock()->crossfade_secs = secs; }
  void set_player_playing() { *audio().player.state->lock() = show::PlaybackState::Playing; }

  app::LineShowState& show() { return *app_.made().show; }
  app::SongFilesState& song_files() { return *app_.made().song_files; }
  app::ResumableTurnState& resume() { return *app_.made().resumable_turn; }
  app::PendingRequestsState& pending() { return *app_.made().pending_requests; }
  app::AudioState& audio() { return *app_.made().audio; }
  app::LocalServerStateCell& server() { return *app_.made().local_server; }
  app::States& states() { return app_.states(); }
  app::CommandRegistry& registry() { return app_.registry(); }
  app::Runtime& runtime() { return app_.runtime(); }
  // The bench's dispatcher, for a shell that delivers calls to it.
  app::Dispatcher& dispatcher() { return app_.dispatcher(); }
  app::LibraryWatcherStateCell& watcher() { return *app_.made().library_watcher; }
  const std::filesystem::path& library() const { return library_; }
  const std::filesystem::path& db_path() const { return db_path_; }
  const std::filesystem::path& root() const { return dir_; }

  ManualClock clock_;
  RecordingEventSink events_;
  std::shared_ptr<FakeBreakMusic> break_music_ = std::make_shared<FakeBreakMusic>();

 private:
  std::filesystem::path dir_;
  std::filesystem::path library_;
  std::filesystem::path db_path_;
  testing::TestApp app_;
  std::shared_ptr<LinkLog> links_ = std::make_shared<LinkLog>();
};

std::string tag_of(const link::HostMessage& message);

// The JSON text of an argument value, for building argument objects.
std::string json_text(std::string_view text);

}  // namespace orv::reqtest
