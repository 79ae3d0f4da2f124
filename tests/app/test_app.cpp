/*
 * Builds the program's wiring over a shell that passes events to the test's sink, and turns a
 * command call into a blocking question with one answer. The constructor first wires the shell,
 * runtime and commands, then makes the requested states and registers them in the wiring's table.
 * A call goes through the dispatcher with a reply that fills a shared box, on which the caller
 * waits up to its limit. Refused registrations are collected meanwhile and reported when the
 * object is destroyed.
 */
#include "app/test_app.hpp"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/data_folder.hpp"
#include "server/local_server.hpp"
#include "shell/ipc_message.hpp"
#include "shell/own_files.hpp"
#include "show/show_state.hpp"

namespace orv::testing {

namespace {

// Moves the command filler out of the options but leaves their states alone, since the constructor
// still reads those afterwards.
app::WiringOptions wiring_options(TestAppOptions& o) {
  app::WiringOptions w;
  w.runtime = o.runtime;
  w.commands = std::move(o.commands);
  return w;
}

// The states `which` asks for, as a fresh start makes them.
app::AppStates make_states(const TestStates& which) {
  app::AppStates s;
  if (which.show) {
    s.reserved = std::make_shared<app::ReservedNamesState>();
    s.active_gig = std::make_shared<app::ActiveGigState>();
    s.db = std::make_shared<app::DbStateCell>(catalog::DbState{which.db_path, std::nullopt});
    s.library_watcher = std::make_shared<app::LibraryWatcherStateCell>();
    // The lock is a temporary, held for this one assignment.
    s.library_watcher->lock()->library_path = which.library;
    s.local_server = std::make_shared<app::LocalServerStateCell>();
    s.show = std::make_shared<app::LineShowState>(show::new_line_show());
    s.song_files = std::make_shared<app::SongFilesState>();
    s.pending_requests = std::make_shared<app::PendingRequestsState>();
    s.generation = std::make_shared<app::SessionGenerationState>();
    s.resumable_turn = std::make_shared<app::ResumableTurnState>();
    s.recovery_note = std::make_shared<app::SessionRecoveryNoteState>();
    // The program's own files, as start-up builds them for the catalog's data folder.
    const std::filesystem::path dir = which.db_path.parent_path();
    // The folder is taken from the catalog's path: /tmp/x/k.db gives /tmp/x, which then serves as
    // both arguments of derive_app_paths. A db_path without a folder would give an empty one.
    const shell::ShellOwnFiles shell_files = shell::shell_own_files(dir);
    s.own_files = std::make_shared<app::OwnFilesState>(app::own_data_files(
        app::derive_app_paths(dir, dir), shell_files.files, shell_files.folders));
  }
  if (which.audio) s.audio = std::make_shared<app::AudioState>();
  if (which.break_track) s.break_track = std::make_shared<app::BreakTrackState>();
  return s;
}

// The one answer of a call, waited for so that task commands can be tested too.
struct AnswerBox {
  std::mutex mutex;
  std::condition_variable cv;
  std::optional<shell::Answer> answer;
};

}  // namespace

// Members are built in the order the class declares them. The wiring keeps using shell_, so shell_
// must be declared before it, and made_ comes last because it needs only options.states.
TestApp::TestApp(EventSink& events, TestAppOptions options)
    : shell_(events),
      unknown_command_fails_(options.unknown_command_fails),
      wiring_(shell_, wiring_options(options)),
      made_(make_states(options.states)) {
  // Null members are left out.
  app::register_app_states(states(), made_);
}

TestApp::~TestApp() {
  EXPECT_EQ(registry().refusals(), std::vector<std::string>{});
}

std::optional<shell::Answer> TestApp::answer(shell::Call call, std::chrono::milliseconds limit) {
  const std::string name = call.name;
  // Shared with the reply, because a slow command may answer after this function has given up and
  // returned; the box then still exists to be written to.
  auto box = std::make_shared<AnswerBox>();
  call.reply = shell::Reply(name, [box](shell::Answer a) {
    std::lock_guard g(box->mutex);
    box->answer = std::move(a);
    box->cv.notify_all();
  });
  // The mutex is not held here, as a command may answer inside invoke on this same thread, and the
  // reply takes that mutex.
  if (!dispatcher().invoke(std::move(call))) {
    if (unknown_command_fails_) {
      ADD_FAILURE() << "no command named " << name;
      return std::nullopt;
    }
    return shell::Answer{false, shell::command_not_found_text(name)};
  }
  // The predicate is checked before sleeping, so an answer that came during invoke is found at
  // once.
  std::unique_lock g(box->mutex);
  if (!box->cv.wait_for(g, limit, [&] { return box->answer.has_value(); })) {
    ADD_FAILURE() << name << " did not answer within " << limit.count() << " ms";
    return std::nullopt;
  }
  return std::move(*box->answer);
}

std::optional<shell::Answer> TestApp::answer(std::string_view name, std::string_view args,
                                             std::chrono::milliseconds limit) {
  auto doc = shell::parse_json_body(args);
  if (!doc) {
    ADD_FAILURE() << "bad JSON in the test: " << args;
    return std::nullopt;
  }
  shell::Call c;
  c.name = std::string(name);
  c.body = shell::Body::from_json(std::move(*doc));
  return answer(std::move(c), limit);
}

}  // namespace orv::testing
