#pragma once
// A test bench for command handlers: the application's wiring (test_app.hpp) over the show's
// real shared states, a recording event sink, recording host links on the local server state, a
// manual clock and a temporary data folder holding the database file. Tests register the
// commands they exercise on `registry()` and call them through `call`, `ok` and `error`, with
// JSON argument text.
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
#include "app/command_registry.hpp"
#include "app/commands/line_view.hpp"
#include "app/commands/rotation_push.hpp"
#include "app/dispatcher.hpp"
#include "app/runtime.hpp"
#include "app/states.hpp"
#include "app/test_app.hpp"
#include "core/events.hpp"
#include "core/shell/reply.hpp"
#include "core/time.hpp"
#include "link/host_message.hpp"
#include "server/local_server.hpp"
#include "support/wait.hpp"

namespace orv::testing {

// Every message queued on any recording link, in the order queued: which link, and the message.
class SentLog {
 public:
  struct Sent {
    std::string link;
    link::HostMessage message;
  };
  void add(std::string link, link::HostMessage message);
  std::vector<Sent> all() const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<Sent> sent_;
};

// A host link that keeps what it is given. Always connected.
class RecordingHostLink final : public show::HostLink {
 public:
  RecordingHostLink(std::string name, std::shared_ptr<SentLog> log)
      : name_(std::move(name)), log_(std::move(log)) {}

  bool connected() const override { return true; }
  void stop() override {}
  std::optional<std::string> show_id() const override { return std::nullopt; }
  std::optional<std::string> show_code() const override { return std::nullopt; }
  show::QueueOutcome try_queue(link::HostMessage message) override {
    log_->add(name_, std::move(message));
    return show::QueueOutcome::Queued;
  }

 private:
  std::string name_;
  std::shared_ptr<SentLog> log_;
};

class CommandFixture : public ::testing::Test {
 protected:
  CommandFixture() : CommandFixture(TestStates{}) {}
  // With the show's states and, besides, those of `more` (audio, break track).
  explicit CommandFixture(TestStates more);
  ~CommandFixture() override;

  app::CommandRegistry& registry() { return app_.registry(); }
  app::States& states() { return app_.states(); }
  app::Runtime& runtime() { return app_.runtime(); }
  // The bench's dispatcher, for a shell that delivers calls to it (the browser bridge).
  app::Dispatcher& dispatcher() { return app_.dispatcher(); }
  TestApp& test_app() { return app_; }

  // Runs the command through the dispatcher with `args` (JSON text) and answers its reply. A
  // call that does not answer within 10 s fails the test and answers an error.
  shell::Answer call(std::string_view name, std::string_view args = "{}");
  // The result of a call that must succeed (a failure is reported and answers null).
  nlohmann::ordered_json ok(std::string_view name, std::string_view args = "{}");
  // The error text of a call that must fail.
  std::string error(std::string_view name, std::string_view args = "{}");

  // Puts recording links on the local server state: "lan" as its LAN link, "cloud" as its relay.
  void connect_links(bool lan = true, bool cloud = true);
  // Messages sent since the last clear, as (link, tag) pairs in the order they were queued.
  std::vector<std::pair<std::string, std::string>> sent_tags() const;
  std::vector<SentLog::Sent> sent() const { return sent_log_->all(); }
  // Messages of one kind, in order, with the link each went to.
  template <typename M>
  std::vector<std::pair<std::string, M>> sent_of() const {
    std::vector<std::pair<std::string, M>> out;
    for (auto& s : sent_log_->all())
      if (const M* m = std::get_if<M>(&s.message)) out.emplace_back(s.link, *m);
    return out;
  }
  // The last rotation snapshot queued on the LAN link (fails the test when there is none).
  link::RotationUpdate last_snapshot() const;
  void clear_sent() { sent_log_->clear(); }

  // ---- building a show directly on the shared state (no commands, nothing sent) ----
  Uuid add_singer(std::string_view name);
  // Queues a song for the singer; with `file`, registers "/songs/{artist} - {title}.zip" for it.
  rotation::LineSong queue_song(const Uuid& singer, std::string_view artist, std::string_view title,
                                bool file = true);
  // Starts the next turn of the line; fails the test when none starts.
  rotation::Turn start_turn();
  rotation::LineEntry entry(const Uuid& singer);
  Uuid id_of(std::string_view name);

  app::LineShowState& show() { return *app_.made().show; }
  app::SongFilesState& song_files() { return *app_.made().song_files; }
  app::PendingRequestsState& pending() { return *app_.made().pending_requests; }
  app::ReservedNamesState& reserved() { return *app_.made().reserved; }
  app::LocalServerStateCell& server() { return *app_.made().local_server; }
  app::DbStateCell& db() { return *app_.made().db; }
  app::LibraryWatcherStateCell& watcher() { return *app_.made().library_watcher; }
  const std::filesystem::path& db_path() const { return db_path_; }
  const std::filesystem::path& data_dir() const { return dir_; }

  ManualClock clock_;
  RecordingEventSink events_;

 private:
  static TestAppOptions options(const std::filesystem::path& db_path, TestStates more);
  static constexpr std::chrono::seconds kAnswerWait{10};

  std::filesystem::path dir_;
  std::filesystem::path db_path_;
  TestApp app_;
  std::shared_ptr<SentLog> sent_log_ = std::make_shared<SentLog>();
};

// The tag of a host message ("rotation_update", "singer_removed", ...).
std::string tag_of(const link::HostMessage& message);

}  // namespace orv::testing
