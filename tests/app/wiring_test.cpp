// The program's wiring as a shell meets it: the dispatcher handed to the shell with the states
// the shell lends, the MIDI inputs and the setup routine started with the shell as their sink,
// and the end of the show saving what the calls confirmed and refusing the calls after it.
#include "app/wiring.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/command_context.hpp"
#include "app/command_registry.hpp"
#include "app/dj/dj_host.hpp"
#include "app/startup_harness.hpp"
#include "app/test_app.hpp"
#include "core/midi/midi_inputs.hpp"
#include "core/shell/process_control.hpp"
#include "shell/ipc_message.hpp"

namespace orv::app {
namespace {

using testing::read_text;
using testing::TempHome;

// The test's shell: calls delivered through the handler the wiring gave it, events recorded.
struct Console {
  // An immediate command's answer (none when the shell has no handler).
  std::optional<shell::Answer> deliver(const std::string& name, std::string_view args = "{}") {
    if (!test_shell.has_handler()) return std::nullopt;
    std::optional<shell::Answer> answer;
    shell::Call c;
    c.name = name;
    c.body = shell::Body::from_json(std::move(*shell::parse_json_body(args)));
    c.reply = shell::Reply(name, [&answer](shell::Answer a) { answer = std::move(a); });
    test_shell.deliver(std::move(c));
    return answer;
  }

  RecordingEventSink events;
  orv::testing::TestShell test_shell{events};
};

class CountedRelaunch final : public shell::ProcessControl {
 public:
  void relaunch() override { ++asked; }
  int asked = 0;
};

class ListedPorts final : public midi::MidiInputSource {
 public:
  std::expected<std::vector<midi::MidiPort>, std::string> start(midi::MidiInputListener&) override {
    return std::vector<midi::MidiPort>{{"20:0", "APC MINI MIDI 1"}};
  }
  void stop() override { ++stops; }
  int stops = 0;
};

// Start-up with the background work paced far beyond the test.
SetupOptions quiet_setup(const TempHome& home) {
  SetupOptions o;
  o.data_dir = settle_data_folder(name_data_folder());
  o.working_dir = home.work();
  o.autosave_interval = std::chrono::hours(1);
  o.presence_interval = std::chrono::hours(1);
  o.reparse_delay = std::chrono::hours(1);
  return o;
}

TEST(AppWiring, TheShellDeliversToTheDispatcherOverTheStatesItLends) {
  for (const bool lends_process : {true, false}) {
    SCOPED_TRACE(lends_process ? "headless" : "desktop");
    Console console;
    auto process = std::make_shared<CountedRelaunch>();
    WiringOptions o;
    o.runtime = Runtime::Options{1, 1};
    if (lends_process) o.shell.process = process;
    AppWiring wiring(console.test_shell, std::move(o));

    const auto answer = console.deliver("relaunch_app");
    ASSERT_TRUE(answer.has_value()) << "the shell has no handler";
    if (lends_process) {
      EXPECT_TRUE(answer->ok) << answer->value;
      EXPECT_EQ(process->asked, 1);
    } else {
      EXPECT_FALSE(answer->ok);
      EXPECT_EQ(answer->value, state_not_managed_text("process", "relaunch_app"));
    }
    // The whole command table answers; a name that is no command is the shell's to answer.
    EXPECT_EQ(console.deliver("no_such_command")->value,
              shell::command_not_found_text("no_such_command"));
  }
}

TEST(AppWiring, StartedTheMidiInputsAndTheShowAnswerThroughTheShellAndCloseInOrder) {
  TempHome home;
  Console console;
  auto ports = std::make_unique<ListedPorts>();
  ListedPorts* source = ports.get();
  WiringOptions o;
  o.runtime = Runtime::Options{1, 1};
  o.shell.midi = std::move(ports);
  AppWiring wiring(console.test_shell, std::move(o));
  ASSERT_TRUE(wiring.start(quiet_setup(home)).has_value());
  ASSERT_NE(wiring.app(), nullptr);

  EXPECT_EQ(console.deliver("midi_list_inputs")->value.dump(),
            R"([{"id":"20:0","name":"APC MINI MIDI 1"}])");
  const auto added = console.deliver("add_singer", R"({"name":"Confirmed Cal"})");
  ASSERT_TRUE(added && added->ok) << (added ? added->value.dump() : "no answer");

  // The close takes no more calls, then saves what the confirmed ones changed.
  ASSERT_TRUE(wiring.close_show().has_value());
  const auto late = console.deliver("add_singer", R"({"name":"Late Lou"})");
  ASSERT_TRUE(late.has_value());
  EXPECT_EQ(late->value, kShuttingDownText);
  const std::string saved = read_text(wiring.app()->paths().session_path);
  EXPECT_NE(saved.find("Confirmed Cal"), std::string::npos) << saved;
  EXPECT_EQ(saved.find("Late Lou"), std::string::npos);

  wiring.stop();
  EXPECT_EQ(wiring.app(), nullptr) << "the running app ends with the wiring's stop";
  EXPECT_GE(source->stops, 1) << "the MIDI inputs stop";
  wiring.stop();  // a second stop does nothing
}

// Decoding a file for the DJ decks stops as the close begins, before the close waits for the
// calls still running: a load, an analysis or a waveform of a long file then ends at once instead
// of holding the exit. The call here stands in for such a decode: it runs until it sees the stop.
TEST(AppWiring, TheCloseStopsDecodingForTheDecksBeforeItWaitsForTheCalls) {
  TempHome home;
  Console console;
  WiringOptions o;
  o.runtime = Runtime::Options{1, 1};
  o.commands = [](CommandRegistry& registry) {
    Command decode{
        "decode_until_stopped", CommandKind::Task, "failed: {}", {}, Effect::leaves_data};
    registry.add(
        with_states(std::move(decode), {"state"}, [](CommandContext& c, DjHostState& dj) -> Result {
          return c.blocking([&]() -> Result {
            for (int i = 0; i < 30000 && !dj.closing.load(); ++i)
              std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return nlohmann::ordered_json(dj.closing.load());
          });
        }));
  };
  AppWiring wiring(console.test_shell, std::move(o));
  ASSERT_TRUE(wiring.start(quiet_setup(home)).has_value());

  std::promise<shell::Answer> answered;
  shell::Call call;
  call.name = "decode_until_stopped";
  call.body = shell::Body::from_json(std::move(*shell::parse_json_body("{}")));
  call.reply = shell::Reply(call.name, [&answered](shell::Answer a) { answered.set_value(a); });
  console.test_shell.deliver(std::move(call));

  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(wiring.close_show().has_value());
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(said.find("commands still running"), std::string::npos) << said;
  const shell::Answer answer = answered.get_future().get();
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.value, true);
  wiring.stop();
}

TEST(AppWiring, AFailedStartLeavesNoAppToCloseButStillStopsTheCalls) {
  Console console;
  WiringOptions o;
  o.runtime = Runtime::Options{1, 1};
  AppWiring wiring(console.test_shell, std::move(o));
  TempHome home;
  SetupOptions setup = quiet_setup(home);
  setup.create_windows = [] {
    return std::expected<void, std::string>(std::unexpect, "no window");
  };
  const auto started = wiring.start(std::move(setup));
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error(), "no window");
  EXPECT_EQ(wiring.app(), nullptr);
  EXPECT_TRUE(wiring.close_show().has_value()) << "nothing to save";
  EXPECT_EQ(console.deliver("get_singers")->value, kShuttingDownText);
}

// A table that registers a name twice does not start, whichever way it was filled; the program
// says why and ends (main.cpp). Nothing was set up, and the shell's calls find the first command.
struct NeverRegistered {};

// Start-up checks the states every command takes, so a missing one shows at once and not when
// its command is first called.
TEST(AppWiring, ACommandTakingAStateStartUpDidNotRegisterStopsTheStart) {
  Console console;
  WiringOptions o;
  o.runtime = Runtime::Options{1, 1};
  o.commands = [](CommandRegistry& r) {
    r.immediate("get_singers", {"state"},
                [](CommandContext&, LineShowState&) -> Result { return nullptr; });
    r.task("search_songs_cmd", "Catalog task failed: {}", {"state", "extra"},
           [](CommandContext&, DbStateCell&, NeverRegistered&) -> Result { return nullptr; });
  };
  AppWiring wiring(console.test_shell, std::move(o));
  ASSERT_FALSE(wiring.table_error().has_value());
  TempHome home;
  const auto started = wiring.start(quiet_setup(home));
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error(),
            "the command table is broken: the command `search_songs_cmd` takes the state "
            "`orv::app::{anonymous}::NeverRegistered` (field `extra`), which start-up did not "
            "register");
  wiring.stop();
}

TEST(AppWiring, ATableWithANameRegisteredTwiceDoesNotStart) {
  Console console;
  WiringOptions o;
  o.runtime = Runtime::Options{1, 1};
  o.commands = [](CommandRegistry& r) {
    r.immediate("get_singers", [](CommandContext&) -> Result { return "first"; });
    r.immediate("get_singers", [](CommandContext&) -> Result { return "second"; });
  };
  AppWiring wiring(console.test_shell, std::move(o));
  const std::string broken =
      R"(the command table is broken: the command "get_singers" is registered twice)";
  ASSERT_TRUE(wiring.table_error().has_value());
  EXPECT_EQ(*wiring.table_error(), broken);
  TempHome home;
  const auto started = wiring.start(quiet_setup(home));
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error(), broken);
  EXPECT_EQ(wiring.app(), nullptr);
  EXPECT_EQ(console.deliver("get_singers")->value, "first");

  // The whole table fills without a refusal.
  Console whole;
  WiringOptions all;
  all.runtime = Runtime::Options{1, 1};
  AppWiring full(whole.test_shell, std::move(all));
  EXPECT_EQ(full.table_error(), std::nullopt);
}

}  // namespace
}  // namespace orv::app
