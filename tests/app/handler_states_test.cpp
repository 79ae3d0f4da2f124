/*
 * Checks that with_states turns a handler's parameter types into both the arguments it is called
 * with and the list of needs kept in the command. The fixture registers two of the four state
 * types, so found and missing states both occur. Two tests push commands through run_command and
 * look at the answer; the last puts them in a CommandRegistry and asks check_command_states, which
 * judges the needs without running a handler.
 */
#include "app/handler_states.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <vector>

#include "app/command_context.hpp"
#include "app/command_registry.hpp"
#include "app/dispatcher.hpp"
#include "app/states.hpp"
#include "core/events.hpp"
#include "core/shell/call.hpp"
#include "shell/ipc_message.hpp"

namespace orv::app {
namespace {

using nlohmann::ordered_json;

struct Show {
  int turns = 0;
};
struct Catalog {};
struct Server {};
struct Lent {};

// A record of two states, the second of which the command can do without.
struct ShowAndServer {
  Show& show;
  Server* server;
  // These parameters say what the record needs, a reference for a required state and a pointer for
  // an optional one; each takes its own name in the list given to with_states.
  static ShowAndServer from_states(Show& show, Server* server) {
    return ShowAndServer{show, server};
  }
};

class HandlerStates : public ::testing::Test {
 protected:
  // Server and Lent stay unregistered; the tests of missing states depend on that.
  HandlerStates() {
    states_.manage(show_);
    states_.manage(catalog_);
  }

  // Runs the command, registered as "get_singers", on the calling thread and returns its answer.
  shell::Answer run(Command command, std::string_view body = "{}") {
    // Stays empty if the command never replies, which the check below reports before a failed
    // answer is returned in its place.
    std::optional<shell::Answer> answer;
    shell::Call call;
    call.name = command.name;
    // The parse result is dereferenced directly, so `body` must be valid JSON.
    call.body = shell::Body::from_json(std::move(*shell::parse_json_body(body)));
    // Writes into a local by reference, so the reply has to come before run returns.
    call.reply = shell::Reply(call.name, [&](shell::Answer a) { answer = std::move(a); });
    CommandContext context(command, std::move(call), states_, runtime_, events_);
    run_command(context);
    EXPECT_TRUE(answer.has_value());
    return answer.value_or(shell::Answer{false, "no answer"});
  }

  static Command named() { return Command{"get_singers", CommandKind::Immediate}; }

  std::shared_ptr<Show> show_ = std::make_shared<Show>();
  std::shared_ptr<Catalog> catalog_ = std::make_shared<Catalog>();
  Runtime runtime_{Runtime::Options{1, 1}};
  States states_;
  NullEventSink events_;
};

TEST_F(HandlerStates, TheHandlerReceivesTheRegisteredStatesItNamesAndTheTableDeclaresThem) {
  bool ran = false;
  // Six names serve five parameters: the record uses up two, "record" and "recordServer", while
  // CommandContext and States take none.
  const Command command =
      with_states(named(), {"state", "catalog", "server", "shared", "record", "recordServer"},
                  [&](CommandContext&, Show& show, Catalog* catalog, Server* server,
                      std::shared_ptr<Show> shared, ShowAndServer record, States& all) -> Result {
                    ran = true;
                    EXPECT_EQ(&show, show_.get());
                    EXPECT_EQ(catalog, catalog_.get());
                    EXPECT_EQ(server, nullptr) << "not registered";
                    EXPECT_EQ(shared, show_);
                    EXPECT_EQ(&record.show, show_.get());
                    EXPECT_EQ(record.server, nullptr);
                    EXPECT_EQ(&all, &states_);
                    return nullptr;
                  });
  EXPECT_TRUE(run(command).ok);
  // The expectations inside the handler count for nothing unless it was called.
  EXPECT_TRUE(ran);

  struct Need {
    std::type_index type;
    std::string key;
    bool optional;
  };
  // One entry per name, in the order given, even where a type repeats: Show is listed three times.
  // Pointers are optional; references and shared_ptr are required.
  const std::vector<Need> expected = {
      {typeid(Show), "state", false},   {typeid(Catalog), "catalog", true},
      {typeid(Server), "server", true}, {typeid(Show), "shared", false},
      {typeid(Show), "record", false},  {typeid(Server), "recordServer", true},
  };
  ASSERT_EQ(command.states.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].key);
    EXPECT_EQ(command.states[i].type, expected[i].type);
    EXPECT_EQ(command.states[i].key, expected[i].key);
    EXPECT_EQ(command.states[i].optional, expected[i].optional);
  }
  EXPECT_EQ(command.states[0].type_name, "orv::app::{anonymous}::Show");
}

// A required state that is not registered ends the call before the handler runs, and before
// it reads an argument, naming the first such state, however it is taken.
TEST_F(HandlerStates, AMissingRequiredStateEndsTheCallBeforeTheHandler) {
  bool ran = false;
  // The text is the field name the refusal must give, or "none" where the handler must run. In the
  // opening case Server and Lent are both missing, and "serverState" is named because it comes
  // earlier. In the last, the absent Lent and the record's Server are pointers and are passed
  // over, so the Server reference is what fails.
  const std::vector<std::pair<Command, std::string>> cases = {
      {with_states(named(), {"state", "serverState", "extra"},
                   [&](CommandContext& c, Show&, Server&, Lent&) -> Result {
                     ran = true;
                     return c.arg<int>("n");
                   }),
       "serverState"},
      {with_states(named(), {"shared"},
                   [&](CommandContext&, std::shared_ptr<Server>) -> Result {
                     ran = true;
                     return nullptr;
                   }),
       "shared"},
      {with_states(named(), {"catalog", "state", "serverState"},
                   [&](CommandContext&, Catalog*, ShowAndServer) -> Result {
                     ran = true;
                     return nullptr;
                   }),
       "none"},
      {with_states(named(), {"lent", "state", "recordServer", "server"},
                   [&](CommandContext&, Lent*, ShowAndServer, Server&) -> Result {
                     ran = true;
                     return nullptr;
                   }),
       "server"},
  };
  for (const auto& [command, missing] : cases) {
    SCOPED_TRACE(missing);
    ran = false;
    // The argument has the wrong type for the case that reads it, so an answer naming the state
    // shows that states were checked before arguments.
    const shell::Answer answer = run(command, R"({"n":"not a number"})");
    if (missing == "none") {
      EXPECT_TRUE(answer.ok) << answer.value;
      EXPECT_TRUE(ran);
    } else {
      EXPECT_FALSE(answer.ok);
      EXPECT_EQ(answer.value, state_not_managed_text(missing, "get_singers"));
      EXPECT_FALSE(ran);
    }
  }
}

// Start-up refuses a table whose commands need a state it did not register, but not for a
// state they can do without nor for one the shell lends only when it has it.
TEST_F(HandlerStates, StartUpChecksTheRequiredStatesButNotTheOptionalOrLentOnes) {
  CommandRegistry table;
  ASSERT_TRUE(
      table.immediate("get_singers", {"state", "server", "lent"},
                      [](CommandContext&, Show&, Server*, Lent&) -> Result { return nullptr; }));
  ASSERT_TRUE(
      table.task("search_songs_cmd", "Catalog task failed: {}", {"catalog"},
                 [](CommandContext&, std::shared_ptr<Catalog>) -> Result { return nullptr; }));
  // Types listed here count as available though States lacks them; the same table fails below once
  // the list is left out.
  const std::type_index lent[] = {typeid(Lent)};
  EXPECT_TRUE(check_command_states(table, states_, lent).has_value());
  const auto unlent = check_command_states(table, states_);
  ASSERT_FALSE(unlent.has_value());
  EXPECT_EQ(unlent.error(),
            "the command table is broken: the command `get_singers` takes the state "
            "`orv::app::{anonymous}::Lent` (field `lent`), which start-up did not register");
}

}  // namespace
}  // namespace orv::app
