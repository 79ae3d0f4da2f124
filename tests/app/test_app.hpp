#pragma once
// The application for a test, wired the way the program wires it (app::AppWiring) over a shell
// whose events land in the fixture's recording sink, holding the shared states the fixture asks
// for. The benches of this folder are built on it:
//   - the command benches (command_fixture.hpp, request_fixture.hpp and the benches built on
//     them) ask for the show's states and register the commands they exercise;
//   - the start-up harness (startup_harness.hpp) takes the whole command table and runs the
//     setup routine, which registers every state itself.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>

#include "app/app_states.hpp"
#include "app/wiring.hpp"
#include "core/events.hpp"
#include "core/shell/call.hpp"
#include "core/shell/shell.hpp"

namespace orv::testing {

// A shell whose events go to `events`, and which delivers a call to the handler it was given
// the way a real shell does (answering a name no command owns itself).
class TestShell final : public shell::Shell {
 public:
  explicit TestShell(EventSink& events) : events_(events) {}
  void set_invoke_handler(shell::InvokeHandler handler) override { handler_ = std::move(handler); }
  void emit(std::string_view event, const nlohmann::ordered_json& payload) override {
    events_.emit(event, payload);
  }
  void emit_to(std::string_view window_label, std::string_view event,
               const nlohmann::ordered_json& payload) override {
    events_.emit_to(window_label, event, payload);
  }

  bool has_handler() const { return static_cast<bool>(handler_); }
  void deliver(shell::Call call) { shell::deliver_call(handler_, std::move(call)); }

 private:
  EventSink& events_;
  shell::InvokeHandler handler_;
};

// Which shared states the application holds from the start, each made as a fresh start of the
// program makes it but with no thread running. A fixture that needs its own version of one
// leaves it out here and registers its own.
struct TestStates {
  // The show and what the line, singer and request commands take: the reserved names, the
  // active gig, the catalog file at `db_path`, the library watcher state (naming `library`; no
  // watcher runs), the local server state (no server, no links), a fresh line show, its song
  // files, the pending requests, the session generation, the resumable turn and the recovery
  // note.
  bool show = false;
  std::filesystem::path db_path;
  std::optional<std::filesystem::path> library;
  // The karaoke player's channel and cells; nothing takes what is sent on the channel.
  bool audio = false;
  // The settings of what happens between singers (the crossfade, the break music).
  bool break_track = false;
};

struct TestAppOptions {
  app::Runtime::Options runtime{1, 2};
  TestStates states;
  // Fills the command table; by default it starts empty and the fixture registers the commands
  // it exercises.
  std::function<void(app::CommandRegistry&)> commands = [](app::CommandRegistry&) {};
  // A call to a name no command owns fails the test; otherwise it is answered as the shell
  // answers it ("Command {} not found").
  bool unknown_command_fails = true;
};

class TestApp {
 public:
  TestApp(EventSink& events, TestAppOptions options);
  // A registration the table refused (a name registered twice, ...) fails the test: the
  // program would not start with it.
  ~TestApp();

  app::AppWiring& wiring() { return wiring_; }
  app::States& states() { return wiring_.states(); }
  app::CommandRegistry& registry() { return wiring_.commands(); }
  app::Runtime& runtime() { return wiring_.runtime(); }
  app::Dispatcher& dispatcher() { return wiring_.dispatcher(); }
  // The states made for `TestStates`, null where none was asked for.
  const app::AppStates& made() const { return made_; }

  // Runs the call through the dispatcher and waits at most `limit` for its answer (a task
  // command answers later, from the runtime). When none comes in time the test fails, naming
  // the command, and there is no answer.
  std::optional<shell::Answer> answer(shell::Call call, std::chrono::milliseconds limit);
  // The same with the arguments as JSON text; text that is not JSON fails the test.
  std::optional<shell::Answer> answer(std::string_view name, std::string_view args,
                                      std::chrono::milliseconds limit);

 private:
  TestShell shell_;
  bool unknown_command_fails_;
  app::AppWiring wiring_;
  app::AppStates made_;
};

}  // namespace orv::testing
