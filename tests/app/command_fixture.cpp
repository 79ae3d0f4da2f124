#include "app/command_fixture.hpp"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>

#include "core/shell/call.hpp"
#include "core/song_key.hpp"
#include "rotation/singers.hpp"
#include "rotation/turns.hpp"
#include "shell/ipc_message.hpp"

namespace orv::testing {
namespace {

std::filesystem::path make_temp_dir() {
  static std::atomic<int> counter{0};
  auto dir = std::filesystem::temp_directory_path() /
             ("orv-commands-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

// The one answer of a call, waited for so that task commands can be tested too.
struct AnswerBox {
  std::mutex mutex;
  std::condition_variable cv;
  std::optional<shell::Answer> answer;

  void put(shell::Answer a) {
    std::lock_guard<std::mutex> g(mutex);
    answer = std::move(a);
    cv.notify_all();
  }
  shell::Answer take() {
    std::unique_lock<std::mutex> g(mutex);
    if (!cv.wait_for(g, std::chrono::seconds(10), [&] { return answer.has_value(); }))
      return shell::Answer{false, "test: no answer arrived"};
    return *answer;
  }
};

}  // namespace

void SentLog::add(std::string link, link::HostMessage message) {
  std::lock_guard<std::mutex> g(mutex_);
  sent_.push_back(Sent{std::move(link), std::move(message)});
}

std::vector<SentLog::Sent> SentLog::all() const {
  std::lock_guard<std::mutex> g(mutex_);
  return sent_;
}

void SentLog::clear() {
  std::lock_guard<std::mutex> g(mutex_);
  sent_.clear();
}

std::string tag_of(const link::HostMessage& message) {
  return std::string(link::host_message_tag(message));
}

CommandFixture::CommandFixture()
    : clock_(SysTime{std::chrono::seconds(1'800'000'000)}),
      dir_(make_temp_dir()),
      db_path_(dir_ / "karaoke_catalog.db"),
      runtime_(app::Runtime::Options{1, 2}),
      dispatcher_(registry_, states_, runtime_, events_) {
  show_ = std::make_shared<app::LineShowState>(show::new_line_show());
  song_files_ = std::make_shared<app::SongFilesState>();
  pending_ = std::make_shared<app::PendingRequestsState>();
  reserved_ = std::make_shared<app::ReservedNamesState>();
  server_ = std::make_shared<app::LocalServerStateCell>();
  db_ = std::make_shared<app::DbStateCell>();
  db_->lock()->db_path = db_path_;
  watcher_ = std::make_shared<app::LibraryWatcherCell>();

  states_.manage(reserved_);
  states_.emplace<app::ActiveGigState>();
  states_.manage(db_);
  states_.manage(watcher_);
  states_.manage(server_);
  states_.manage(show_);
  states_.manage(song_files_);
  states_.manage(pending_);
  states_.emplace<app::SessionGenerationState>();
  states_.emplace<app::ResumableTurnState>();
  states_.emplace<app::SessionRecoveryNoteState>();
}

CommandFixture::~CommandFixture() {
  runtime_.shutdown();
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

shell::Answer CommandFixture::call(std::string_view name, std::string_view args) {
  auto box = std::make_shared<AnswerBox>();
  shell::Call c;
  c.name = std::string(name);
  auto doc = shell::parse_json_body(args);
  if (!doc) {
    ADD_FAILURE() << "bad JSON in the test: " << args;
    return shell::Answer{false, "test: bad JSON"};
  }
  c.body = shell::Body::from_json(std::move(*doc));
  c.reply = shell::Reply(c.name, [box](shell::Answer a) { box->put(std::move(a)); });
  if (!dispatcher_.invoke(std::move(c))) {
    ADD_FAILURE() << "no command named " << name;
    return shell::Answer{false, "test: no such command"};
  }
  return box->take();
}

nlohmann::ordered_json CommandFixture::ok(std::string_view name, std::string_view args) {
  shell::Answer a = call(name, args);
  EXPECT_TRUE(a.ok) << name << " " << args << " failed: " << a.value.dump();
  return a.ok ? a.value : nlohmann::ordered_json();
}

std::string CommandFixture::error(std::string_view name, std::string_view args) {
  shell::Answer a = call(name, args);
  EXPECT_FALSE(a.ok) << name << " " << args << " succeeded: " << a.value.dump();
  return !a.ok && a.value.is_string() ? a.value.get<std::string>() : std::string();
}

void CommandFixture::connect_links(bool lan, bool cloud) {
  auto links = server_->lock();
  links->lan_client = lan ? std::make_shared<RecordingHostLink>("lan", sent_log_) : nullptr;
  links->cloud_client = cloud ? std::make_shared<RecordingHostLink>("cloud", sent_log_) : nullptr;
}

std::vector<std::pair<std::string, std::string>> CommandFixture::sent_tags() const {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& s : sent_log_->all()) out.emplace_back(s.link, tag_of(s.message));
  return out;
}

link::RotationUpdate CommandFixture::last_snapshot() const {
  auto snapshots = sent_of<link::RotationUpdate>();
  for (auto it = snapshots.rbegin(); it != snapshots.rend(); ++it)
    if (it->first == "lan") return it->second;
  ADD_FAILURE() << "no rotation snapshot was sent on the LAN link";
  return {};
}

Uuid CommandFixture::add_singer(std::string_view name) {
  auto show = show_->lock();
  return rotation::add_singer_entry(show->line, name).singer;
}

rotation::LineSong CommandFixture::queue_song(const Uuid& singer, std::string_view artist,
                                              std::string_view title, bool file) {
  rotation::LineSong song{Uuid::v4(), song_key_uuid(artist, title),
                          std::string(artist) + " - " + std::string(title)};
  {
    auto show = show_->lock();
    auto queued = rotation::requeue_song(show->line, singer, song);
    EXPECT_TRUE(queued.has_value()) << "could not queue " << song.label;
  }
  if (file) {
    auto files = song_files_->lock();
    (*files)[song.song_id.str()] =
        show::SongFileInfo{"/songs/" + std::string(artist) + " - " + std::string(title) + ".zip",
                           std::string(title), std::string(artist)};
  }
  return song;
}

rotation::Turn CommandFixture::start_turn() {
  auto show = show_->lock();
  auto started = rotation::start_next_turn(show->line);
  if (!started || !started->turn) {
    ADD_FAILURE() << "no turn started";
    return {};
  }
  return *started->turn;
}

rotation::LineEntry CommandFixture::entry(const Uuid& singer) {
  auto show = show_->lock();
  const auto* e = rotation::find_singer_entry(show->line, singer);
  if (e == nullptr) {
    ADD_FAILURE() << "singer " << singer.str() << " is not in the line";
    return {};
  }
  return *e;
}

Uuid CommandFixture::id_of(std::string_view name) {
  auto show = show_->lock();
  auto id = rotation::find_line_singer_by_name(show->line, name);
  if (!id) {
    ADD_FAILURE() << "no singer named " << name;
    return {};
  }
  return *id;
}

}  // namespace orv::testing
