/*
 * Sets up and tears down a temporary data folder with an application wired over it, and gives
 * command tests short ways in and out. A test either shapes the show directly under the shared
 * states' locks or sends commands through the dispatcher with a bounded wait. What the commands
 * send to the host links lands in one mutex-guarded log, which the helpers then filter by link or
 * message kind. Teardown has a fixed order: the runtime first, then the song-length pass, then the
 * folder.
 */
#include "app/command_fixture.hpp"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>

#include "core/shell/call.hpp"
#include "core/song_key.hpp"
#include "library/duration_cache.hpp"
#include "rotation/singers.hpp"
#include "rotation/turns.hpp"

namespace orv::testing {
namespace {

// The process id keeps test programs running side by side apart, and the counter does the same for
// fixtures within one process: process 4321 gets orv-commands-4321-0, then orv-commands-4321-1. A
// leftover folder from an earlier process with the same id is emptied first.
std::filesystem::path make_temp_dir() {
  static std::atomic<int> counter{0};
  auto dir = std::filesystem::temp_directory_path() /
             ("orv-commands-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

}  // namespace

void SentLog::add(std::string link, link::HostMessage message) {
  std::lock_guard<std::mutex> g(mutex_);
  sent_.push_back(Sent{std::move(link), std::move(message)});
}

// Answers a copy made under the lock, so a caller can walk it while links go on queueing.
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

// Static because it runs in the constructor's initializer list, before app_ exists. The show's
// states and the database path are set after `more` is copied, so they win over whatever `more`
// says.
TestAppOptions CommandFixture::options(const std::filesystem::path& db_path, TestStates more) {
  TestAppOptions o;
  o.runtime = app::Runtime::Options{1, 2};
  o.states = more;
  o.states.show = true;
  o.states.db_path = db_path;
  return o;
}

// Members are built in the order the header declares them: the folder, then the path inside it,
// then the application that takes that path.
CommandFixture::CommandFixture(TestStates more)
    : clock_(SysTime{std::chrono::seconds(1'800'000'000)}),
      dir_(make_temp_dir()),
      db_path_(dir_ / "karaoke_catalog.db"),
      app_(events_, options(db_path_, more)) {}

CommandFixture::~CommandFixture() {
  runtime().shutdown();
  // The song-length pass the line views start runs on a thread of its own, which the program
  // joins at close: so does the fixture, before the catalog's folder goes.
  library::stop_duration_probe();
  // The error_code form keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

shell::Answer CommandFixture::call(std::string_view name, std::string_view args) {
  // The test has failed already when there is no answer.
  return app_.answer(name, args, kAnswerWait).value_or(shell::Answer{false, "test: no answer"});
}

// Uses EXPECT because gtest's ASSERT macros cannot return from a function with a result. Null
// therefore stands for a missing answer, a failed call and a command that really answers null.
nlohmann::ordered_json CommandFixture::ok(std::string_view name, std::string_view args) {
  const auto a = app_.answer(name, args, kAnswerWait);
  if (!a) return nlohmann::ordered_json();
  EXPECT_TRUE(a->ok) << name << " " << args << " failed: " << a->value.dump();
  return a->ok ? a->value : nlohmann::ordered_json();
}

// Empty when there was no answer, when the call succeeded, or when the error value is not text.
std::string CommandFixture::error(std::string_view name, std::string_view args) {
  const auto a = app_.answer(name, args, kAnswerWait);
  if (!a) return std::string();
  EXPECT_FALSE(a->ok) << name << " " << args << " succeeded: " << a->value.dump();
  return !a->ok && a->value.is_string() ? a->value.get<std::string>() : std::string();
}

// A false argument removes the link that was there. Both links write to the same log, so the order
// between "lan" and "cloud" messages is kept.
void CommandFixture::connect_links(bool lan, bool cloud) {
  auto links = server().lock();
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
  // Searches from the newest back, skipping snapshots that went to other links.
  for (auto it = snapshots.rbegin(); it != snapshots.rend(); ++it)
    if (it->first == "lan") return it->second;
  ADD_FAILURE() << "no rotation snapshot was sent on the LAN link";
  return {};
}

Uuid CommandFixture::add_singer(std::string_view name) {
  auto locked = show().lock();
  return rotation::add_singer_entry(locked->line, name).singer;
}

rotation::LineSong CommandFixture::queue_song(const Uuid& singer, std::string_view artist,
                                              std::string_view title, bool file) {
  rotation::LineSong song{Uuid::v4(), song_key_uuid(artist, title),
                          std::string(artist) + " - " + std::string(title)};
  {
    // The show's lock ends with this block, before the song files are locked, so the two are not
    // held together.
    auto locked = show().lock();
    auto queued = rotation::requeue_song(locked->line, singer, song);
    EXPECT_TRUE(queued.has_value()) << "could not queue " << song.label;
  }
  if (file) {
    auto files = song_files().lock();
    (*files)[song.song_id.str()] =
        show::SongFileInfo{"/songs/" + std::string(artist) + " - " + std::string(title) + ".zip",
                           std::string(title), std::string(artist)};
  }
  return song;
}

rotation::Turn CommandFixture::start_turn() {
  auto locked = show().lock();
  // Two outcomes count as no turn: a failed start, and a start that answers without a turn.
  auto started = rotation::start_next_turn(locked->line);
  if (!started || !started->turn) {
    ADD_FAILURE() << "no turn started";
    return {};
  }
  return *started->turn;
}

rotation::LineEntry CommandFixture::entry(const Uuid& singer) {
  auto locked = show().lock();
  // The pointer leads into the locked line, so the entry is copied out before the lock is released
  // on return.
  const auto* e = rotation::find_singer_entry(locked->line, singer);
  if (e == nullptr) {
    ADD_FAILURE() << "singer " << singer.str() << " is not in the line";
    return {};
  }
  return *e;
}

Uuid CommandFixture::id_of(std::string_view name) {
  auto locked = show().lock();
  auto id = rotation::find_line_singer_by_name(locked->line, name);
  if (!id) {
    ADD_FAILURE() << "no singer named " << name;
    return {};
  }
  return *id;
}

}  // namespace orv::testing
