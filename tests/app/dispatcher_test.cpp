/*
 * Feeds calls to a dispatcher and checks the text, number and timing of the answers. The fixture
 * registers small handlers, builds calls whose replies land in an Answers object, and invokes
 * them; a task answers through the runtime, so the tests read with a wait. Handlers work on the
 * fixture's states, and flags such as body_ran_ show whether a refused call got as far as its
 * body. Teardown shuts the runtime down before it counts the answers. The tests after the
 * fixture's own build what they need themselves: work dropped at shutdown, refused registrations,
 * the program's whole command table, and one object per state type.
 */
#include "app/dispatcher.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include "app/command_context.hpp"
#include "app/commands/command_effects.hpp"
#include "app/commands/command_table.hpp"
#include "core/json/any.hpp"
#include "core/shell/shell.hpp"
#include "shell/ipc_message.hpp"
#include "show/session_file.hpp"
#include "support/wait.hpp"

namespace orv::app {
namespace {

using nlohmann::ordered_json;
using namespace std::chrono_literals;

// Every answer a call received, in order.
struct Answers {
  // Guards got, since a task's answer can be pushed from another thread while the test thread
  // waits or counts.
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<shell::Answer> got;

  // Keeps a second answer instead of overwriting the first, so that count() can expose a call
  // answered twice.
  void push(shell::Answer a) {
    std::lock_guard<std::mutex> g(mutex);
    got.push_back(std::move(a));
    cv.notify_all();
  }
  // The first answer, waiting for it when a task has not answered yet.
  shell::Answer first() {
    // Gives up after ten seconds with a failed answer of its own, so a lost reply shows up as a
    // readable mismatch in the test instead of a hang.
    std::unique_lock<std::mutex> g(mutex);
    if (!cv.wait_for(g, 10s, [&] { return !got.empty(); })) {
      return shell::Answer{false, "test: no answer arrived"};
    }
    return got.front();
  }
  // Does not wait: a zero here means "not answered yet", which is what lets a test tell an answer
  // given during invoke from a later one.
  std::size_t count() {
    std::lock_guard<std::mutex> g(mutex);
    return got.size();
  }
};

// The tax starts at -1, which no u8 argument can produce, so a test can tell "never set" from a
// tax of 0.
struct ShowState {
  int guest_tax = -1;
};
// Exists so that add_singer can ask for a state the fixture does not hold.
struct ServerState {};
struct DbState {
  std::string path = "catalog.db";
};

// A command the program does not have, so the table declares nothing for it: its effect is
// given here.
void test_command(CommandRegistry& r, std::string name, CommandKind kind, Handler handler,
                  Effect effect = Effect::leaves_data) {
  // Goes through add with the effect spelled out, because immediate() and task() refuse a name
  // that has no declared effect. The failure text is the same for both kinds; a handler that
  // throws outside blocking work does not use it, as crash_now and task_crash show.
  EXPECT_TRUE(
      r.add(Command{std::move(name), kind, "Test task failed: {}", std::move(handler), effect}));
}

// Lets two pieces of blocking work find each other: both must be running at once.
struct Rendezvous {
  // The first to arrive sleeps until the second raises arrived to 2 and wakes it. If the work runs
  // one piece after the other, the first waits its ten seconds alone and meet returns false. The
  // count is not reset, so one object serves one meeting.
  std::mutex mutex;
  std::condition_variable cv;
  int arrived = 0;
  bool meet() {
    std::unique_lock<std::mutex> g(mutex);
    ++arrived;
    cv.notify_all();
    return cv.wait_for(g, 10s, [&] { return arrived >= 2; });
  }
};

// Holds everything a dispatcher refers to, with handlers registered to cover the different kinds
// of command, argument and failure.
class DispatcherTest : public ::testing::Test {
 protected:
  // The handlers that capture this use rendezvous_ and body_ran_, which are declared after the
  // dispatcher; that works because the handlers are merely stored here and run later, from the
  // tests.
  DispatcherTest()
      : runtime_(Runtime::Options{2, 4}), dispatcher_(registry_, states_, runtime_, events_) {
    // States are looked up by type when a command is called, so they have to be in place before
    // the first invoke rather than before the registrations below.
    states_.emplace<ShowState>();
    states_.emplace<DbState>();
    // ServerState is deliberately left unregistered.

    registry_.immediate("set_guest_tax", {"state"},
                        [](CommandContext& c, ShowState& show) -> Result {
                          // Decoding comes before the assignment: 256 does not fit a u8 and ends
                          // the command here, so it is refused instead of being stored as 0, and
                          // the old tax stays.
                          auto percent = c.arg<std::uint8_t>("percent");
                          show.guest_tax = percent;
                          return percent;
                        });
    registry_.task(
        "search_songs_cmd", "Catalog task failed: {}", {"state"},
        [this](CommandContext& c, DbState& db) -> Result {
          // Arguments are decoded before the blocking work starts, so a bad one is refused without
          // occupying a blocking thread. The work captures these locals by reference, which holds
          // because blocking hands back its result before the handler returns.
          auto query = c.arg<std::string>("query");
          auto page = c.arg<std::int64_t>("page");
          auto page_size = c.arg<std::int64_t>("pageSize");
          return c.blocking([&]() -> Result {
            // An exception inside blocking work comes back through the command's own text, giving
            // "Catalog task failed: disk I/O error".
            if (query == "explode") throw std::runtime_error("disk I/O error");
            // The prefix is tested first, so ordinary searches skip the meeting and do not wait
            // for a partner.
            if (query.starts_with("meet") && !rendezvous_.meet()) {
              return std::unexpected("the two searches never ran together");
            }
            return ordered_json{
                {"query", query}, {"page", page}, {"pageSize", page_size}, {"db", db.path}};
          });
        });
    registry_.dispatcher(
        "add_song_request", {"state"}, [](CommandContext& c, ShowState&) -> Result {
          // A required argument is read with arg and an optional one with opt, which yields
          // nothing both for an absent key and for null.
          auto singer = c.arg<std::string>("singerName");
          auto requester = c.opt<std::string>("requesterName");
          auto force = c.opt<bool>("forceDuplicate");
          if (singer == "Zed") return std::unexpected("Singer not found: Zed");
          ordered_json out;
          out["singer"] = singer;
          // An absent requester is written as an explicit null, so the key stays in the answer and
          // the expected objects can name it.
          out["requester"] = requester ? ordered_json(*requester) : ordered_json(nullptr);
          out["force"] = force.value_or(false);
          return out;
        });
    registry_.immediate("add_singer", {"state", "serverState"},
                        [this](CommandContext& c, ShowState&, ServerState&) -> Result {
                          // The name is decoded before the flag is set, so body_ran_ turns true
                          // only after the states and the argument have both been accepted.
                          c.arg<std::string>("name");
                          body_ran_ = true;
                          return nullptr;
                        });
    registry_.immediate("get_singers",
                        [](CommandContext&) -> Result { return ordered_json::array(); });
    // Throws on the thread that invokes, so the dispatcher has to turn the exception into an
    // answer instead of letting it escape into the caller.
    test_command(registry_, "crash_now", CommandKind::Immediate,
                 [](CommandContext&) -> Result { throw std::runtime_error("boom"); });
    test_command(registry_, "task_crash", CommandKind::Task,
                 [](CommandContext&) -> Result { throw std::logic_error("bad state"); });
    registry_.immediate("dj_aux_push", [](CommandContext& c) -> Result {
      // Reads the call itself instead of named arguments, which is how a command takes a bytes
      // payload. A header that was not sent comes back as a null pointer and is shown as an empty
      // route.
      const shell::Call& call = c.raw();
      const std::string* route = call.header("x-aux-route");
      return ordered_json{{"raw", call.body.is_raw()},
                          {"bytes", call.body.bytes().size()},
                          {"route", route ? *route : ""}};
    });
    registry_.immediate("dj_unload",
                        [](CommandContext& c) -> Result { return c.arg<std::uint8_t>("deck"); });
    // Asks for an argument whose name is empty, which must be reported as a mistake in the command
    // and not as a missing key.
    test_command(registry_, "unnamed", CommandKind::Immediate,
                 [](CommandContext& c) -> Result { return c.arg<int>(""); });
    registry_.immediate("nb_cloud_call", [](CommandContext& c) -> Result {
      // RawValue keeps the text as it was sent, so 1.50 does not become 1.5 and the spacing
      // survives; look is parsed, but keeps its key order. The word "absent" tells a look that was
      // not sent from one that was.
      auto body = c.arg<json::RawValue>("body");
      auto look = c.opt<ordered_json>("look");
      return ordered_json{{"body", body.text}, {"look", look ? *look : ordered_json("absent")}};
    });
  }

  // Shutting down first lets work still in the runtime finish or be dropped, so a late second
  // answer is counted too. Calls built outside call() and make_raw are not in all_ and are not
  // checked here.
  void TearDown() override {
    runtime_.shutdown();
    for (auto& a : all_) EXPECT_EQ(a->count(), 1u) << "a call was not answered exactly once";
  }

  // Builds a call with a JSON body. The reply holds its own share of the Answers object, so an
  // answer that arrives after the test has let go still has somewhere to land, and all_ keeps it
  // for the count in TearDown.
  shell::Call call(std::string name, std::string_view body, std::shared_ptr<Answers>& answers) {
    answers = std::make_shared<Answers>();
    all_.push_back(answers);
    shell::Call c;
    c.name = std::move(name);
    auto doc = shell::parse_json_body(body);
    EXPECT_TRUE(doc.has_value()) << body;
    if (doc) c.body = shell::Body::from_json(std::move(*doc));
    // The name must already be moved into c, since the reply is given c.name.
    c.reply = shell::Reply(c.name, [a = answers](shell::Answer x) { a->push(std::move(x)); });
    return c;
  }

  // Invokes and returns the (first) answer.
  shell::Answer run(const std::string& name, std::string_view body) {
    std::shared_ptr<Answers> answers;
    // True means the name was known, not that the command succeeded: refused and failed calls
    // return true as well, and the answer tells them apart.
    EXPECT_TRUE(dispatcher_.invoke(call(name, body, answers))) << name;
    return answers->first();
  }

  // Members are built in this order, so the four objects handed to the dispatcher exist before it
  // does and outlive it. The runtime must be able to run two pieces of blocking work at once, or
  // the two searches that meet would time out.
  Runtime runtime_;
  States states_;
  CommandRegistry registry_;
  RecordingEventSink events_;
  Dispatcher dispatcher_;
  Rendezvous rendezvous_;
  bool body_ran_ = false;
  // One entry per call made through the fixture, each expected to hold exactly one answer at
  // teardown.
  std::vector<std::shared_ptr<Answers>> all_;
};

// One row of the table below: a call and the exact answer it must get. The texts are compared
// whole, so a change of wording in the decoder shows up here.
struct FamilyCase {
  const char* what;
  const char* command;
  const char* body;
  bool ok;
  ordered_json expected;  // the result, or the error text
};

TEST_F(DispatcherTest, FamilyDecodingAndTexts) {
  // The rows walk the edges of decoding: 255 is accepted where 256 and -1 are not, null counts as
  // absent for an optional argument but as a wrong type for a required one, and a body that is no
  // object simply has no keys, which is harmless for a command that asks for none.
  const FamilyCase cases[] = {
      {"required key absent", "search_songs_cmd", R"({"page":1,"pageSize":20})", false,
       "command search_songs_cmd missing required key query"},
      {"string where a number belongs", "search_songs_cmd",
       R"({"query":"abba","page":"a","pageSize":20})", false,
       "invalid args `page` for command `search_songs_cmd`: invalid type: string \"a\", expected "
       "i64"},
      {"fraction for an integer", "search_songs_cmd",
       R"({"query":"abba","page":1.5,"pageSize":20})", false,
       "invalid args `page` for command `search_songs_cmd`: invalid type: floating point `1.5`, "
       "expected i64"},
      {"8-bit argument too large", "set_guest_tax", R"({"percent":256})", false,
       "invalid args `percent` for command `set_guest_tax`: invalid value: integer `256`, "
       "expected u8"},
      {"8-bit argument negative", "set_guest_tax", R"({"percent":-1})", false,
       "invalid args `percent` for command `set_guest_tax`: invalid value: integer `-1`, "
       "expected u8"},
      {"8-bit argument at its maximum", "set_guest_tax", R"({"percent":255})", true, 255},
      {"required argument sent as null", "set_guest_tax", R"({"percent":null})", false,
       "invalid args `percent` for command `set_guest_tax`: invalid type: null, expected u8"},
      {"null optional is absent",
       "add_song_request",
       R"({"singerName":"Ann","requesterName":null})",
       true,
       {{"singer", "Ann"}, {"requester", nullptr}, {"force", false}}},
      {"optional of the wrong type", "add_song_request",
       R"({"singerName":"Ann","forceDuplicate":"yes"})", false,
       "invalid args `forceDuplicate` for command `add_song_request`: invalid type: string "
       "\"yes\", expected a boolean"},
      {"snake_case twin ignored",
       "add_song_request",
       R"({"singer_name":"Bob","singerName":"Ann","requesterName":"Cy"})",
       true,
       {{"singer", "Ann"}, {"requester", "Cy"}, {"force", false}}},
      {"array body: required keys missing", "set_guest_tax", "[255]", false,
       "command set_guest_tax missing required key percent"},
      {"number body: required keys missing", "add_song_request", "7", false,
       "command add_song_request missing required key singerName"},
      {"array body for a command without arguments", "get_singers", "[1,2]", true,
       ordered_json::array()},
      {"empty body for a command without arguments", "get_singers", "", true,
       ordered_json::array()},
      {"states before arguments", "add_singer", "{}", false,
       "state not managed for field `serverState` on command `add_singer`. Register the state "
       "with `States::manage` before this command is used."},
      {"the body's own error", "add_song_request", R"({"singerName":"Zed"})", false,
       "Singer not found: Zed"},
      {"argument with no name", "unnamed", "{}", false,
       "command unnamed has an argument with no name with a non-optional value"},
      {"any JSON value kept as sent",
       "nb_cloud_call",
       R"({"body": {"b": 1, "a": [1.50, "x"]}, "look": {"z": 1, "y": 2}})",
       true,
       {{"body", R"({"b": 1, "a": [1.50, "x"]})"}, {"look", {{"z", 1}, {"y", 2}}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    shell::Answer a = run(c.command, c.body);
    EXPECT_EQ(a.ok, c.ok) << a.value.dump();
    EXPECT_EQ(a.value, c.expected);
  }
  // The add_singer row sends neither the state nor the name, and its answer names the state; the
  // body must not have run at all.
  EXPECT_FALSE(body_ran_);
}

// A long value comes back cut to a readable length in the family's texts, not whole.
TEST_F(DispatcherTest, AnEchoedArgumentIsCutToAReadableLength) {
  // Just over a million characters, of which the answer may repeat 80 followed by an ellipsis.
  const std::string huge(1 << 20, 'x');
  EXPECT_EQ(run("dj_unload", R"({"deck":")" + huge + R"("})").value,
            "invalid args `deck` for command `dj_unload`: invalid type: string \"" +
                std::string(80, 'x') + "\u2026\", expected u8");
}

// An argument object of 100,000 members reaches the command whole, in the order sent; a repeated
// key keeps its first place and its later value.
TEST_F(DispatcherTest, AnArgumentOfAHundredThousandMembersArrivesWholeAndInOrder) {
  // Keys run downwards from m100000 to m1 while values run upwards from 0, so neither sorting by
  // key nor a lost member could go unnoticed. The key m77 first appears at position 100,000 - 77 =
  // 99,923 with the value 99923.
  const int n = 100'000;
  std::string body = R"({"body":{},"look":{)";
  for (int i = 0; i < n; ++i)
    body += "\"m" + std::to_string(n - i) + "\":" + std::to_string(i) + ",";
  // The repeated key closes the object, which also makes the comma after the last generated member
  // valid.
  body += R"("m77":"again"}})";
  shell::Answer a = run("nb_cloud_call", body);
  // The failure output is cut to 200 characters, as the whole value could be megabytes long.
  ASSERT_TRUE(a.ok) << a.value.dump().substr(0, 200);
  const ordered_json& look = a.value["look"];
  // The repeated key adds no member, so the size is n and not n + 1.
  ASSERT_EQ(look.size(), static_cast<std::size_t>(n));
  int i = 0;
  for (auto it = look.begin(); it != look.end(); ++it, ++i) {
    // An assertion rather than an expectation: one shifted member would otherwise report a failure
    // for nearly every one after it.
    ASSERT_EQ(it.key(), "m" + std::to_string(n - i));
    if (it.key() != "m77") {
      ASSERT_EQ(it.value(), i) << it.key();
    }
  }
  EXPECT_EQ(look["m77"], "again");
  // The later value "again" sits at the key's first position, 99,923, not at the end where it was
  // sent.
  EXPECT_EQ(std::next(look.begin(), n - 77).key(), "m77");
}

// 300 is beyond u8, so the tax must still be -1 afterwards; the accepted 40 then shows that the
// same command does write when its argument decodes.
TEST_F(DispatcherTest, FailingParameterLeavesStateUntouched) {
  run("set_guest_tax", R"({"percent":300})");
  EXPECT_EQ(states_.try_get<ShowState>()->guest_tax, -1);
  EXPECT_TRUE(run("set_guest_tax", R"({"percent":40})").ok);
  EXPECT_EQ(states_.try_get<ShowState>()->guest_tax, 40);
}

TEST_F(DispatcherTest, ImmediateCommandAnswersBeforeInvokeReturns) {
  std::shared_ptr<Answers> answers;
  ASSERT_TRUE(dispatcher_.invoke(call("set_guest_tax", R"({"percent":10})", answers)));
  // Uses count, which does not wait; first would also pass for an answer that came after invoke
  // returned.
  EXPECT_EQ(answers->count(), 1u);
}

TEST_F(DispatcherTest, TaskAnswersFromTheRuntime) {
  shell::Answer a = run("search_songs_cmd", R"({"query":"abba","page":2,"pageSize":20})");
  ASSERT_TRUE(a.ok) << a.value.dump();
  // Compares the dumped text, so the order of the keys is checked along with the values.
  EXPECT_EQ(a.value.dump(), R"({"query":"abba","page":2,"pageSize":20,"db":"catalog.db"})");
}

TEST_F(DispatcherTest, ThrowingHandlersStillAnswerOnce) {
  // Follows an exception along three routes. Thrown straight from an immediate command or a task
  // it is reported as "Command ... failed", while one from blocking work fills the text the
  // command was registered with.
  shell::Answer immediate = run("crash_now", "{}");
  EXPECT_FALSE(immediate.ok);
  EXPECT_EQ(immediate.value, "Command crash_now failed: boom");

  shell::Answer task = run("task_crash", "{}");
  EXPECT_FALSE(task.ok);
  EXPECT_EQ(task.value, "Command task_crash failed: bad state");

  shell::Answer blocking = run("search_songs_cmd", R"({"query":"explode","page":1,"pageSize":5})");
  EXPECT_FALSE(blocking.ok);
  EXPECT_EQ(blocking.value, "Catalog task failed: disk I/O error");
}

TEST_F(DispatcherTest, TwoTaskCallsInFlightBothAnswer) {
  std::shared_ptr<Answers> a, b;
  // Each search waits inside its blocking work for the other, so this invoke has to return while
  // the first search is still running; otherwise the second would not be sent in time.
  ASSERT_TRUE(dispatcher_.invoke(
      call("search_songs_cmd", R"({"query":"meet-a","page":1,"pageSize":5})", a)));
  ASSERT_TRUE(dispatcher_.invoke(
      call("search_songs_cmd", R"({"query":"meet-b","page":2,"pageSize":5})", b)));
  shell::Answer first = a->first();
  shell::Answer second = b->first();
  ASSERT_TRUE(first.ok) << first.value.dump();
  ASSERT_TRUE(second.ok) << second.value.dump();
  // The answers must also reach the right callers, whichever search finishes first.
  EXPECT_EQ(first.value["query"], "meet-a");
  EXPECT_EQ(second.value["query"], "meet-b");
}

TEST_F(DispatcherTest, RawPayload) {
  // Builds a call with a bytes body and headers, which call() cannot do, and registers its answers
  // for the count in TearDown as well.
  auto make_raw = [&](std::string name, std::shared_ptr<Answers>& answers) {
    answers = std::make_shared<Answers>();
    all_.push_back(answers);
    shell::Call c;
    c.name = std::move(name);
    c.body = shell::Body::from_bytes(std::string(64, '\x01'));
    c.headers = {{"x-aux-route", "master"}, {"x-aux-rate", "48000"}};
    c.reply = shell::Reply(c.name, [a = answers](shell::Answer x) { a->push(std::move(x)); });
    return c;
  };
  std::shared_ptr<Answers> raw, keyed;
  ASSERT_TRUE(dispatcher_.invoke(make_raw("dj_aux_push", raw)));
  EXPECT_EQ(raw->first().value.dump(), R"({"raw":true,"bytes":64,"route":"master"})");
  // A bytes body has no keys to look up, so a command that wants a named argument is told about
  // the payload kind instead of a missing key.
  ASSERT_TRUE(dispatcher_.invoke(make_raw("dj_unload", keyed)));
  EXPECT_EQ(keyed->first().value,
            "command dj_unload expected a value for key deck but the IPC call used a bytes "
            "payload");
}

TEST_F(DispatcherTest, NamesMatchExactly) {
  // Near misses of a real name: other case, a space at either end, one letter short, one letter
  // extra. The 80-letter name is the longest shown here without being cut.
  const std::string names[] = {"Set_guest_tax", "set_guest_tax ", " set_guest_tax",
                               "set_guest_ta",  "set_guest_taxx", std::string(80, 'a'),
                               std::string()};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    std::shared_ptr<Answers> answers;
    shell::Call c = call(name, R"({"percent":1})", answers);
    // On false the call must be left intact, reply included, because the same object is handed on
    // to deliver_call below.
    EXPECT_FALSE(dispatcher_.invoke(std::move(c)));
    EXPECT_EQ(answers->count(), 0u) << "the dispatcher must leave an unknown call unanswered";
    // The shell then answers it.
    shell::deliver_call(dispatcher_.handler(), std::move(c));
    EXPECT_EQ(answers->first().value, "Command " + name + " not found");
  }
  // A longer name is shown cut.
  std::shared_ptr<Answers> answers;
  // 200 letters come back as 80 and an ellipsis, the same cut as for an echoed argument.
  shell::deliver_call(dispatcher_.handler(), call(std::string(200, 'a'), "{}", answers));
  EXPECT_EQ(answers->first().value, "Command " + std::string(80, 'a') + "\u2026 not found");
}

// While a restore holds the data it replaces, what would change it is refused unrun, a task as
// much as an immediate command; the rest runs, and everything runs again once the hold ends.
TEST_F(DispatcherTest, ARestoreHoldRefusesWhatChangesDataUnrun) {
  bool changed = false;
  test_command(
      registry_, "change_later", CommandKind::Task,
      [&](CommandContext&) -> Result {
        changed = true;
        return nullptr;
      },
      Effect::changes_data);
  // The dispatcher finds the hold through the states, so the session file has to be managed there;
  // the test keeps its own share to switch the hold on and off.
  auto session = std::make_shared<show::SessionFile>("session_state.json");
  states_.manage(session);
  session->suspend_writes();
  for (const auto& [name, body] :
       {std::pair{"add_singer", R"({"name":"Ann"})"}, std::pair{"change_later", "{}"},
        std::pair{"set_guest_tax", R"({"percent":5})"}}) {
    SCOPED_TRACE(name);
    // add_singer gets the hold text even though its serverState is not registered, so the hold is
    // checked before the states are looked up.
    EXPECT_EQ(run(name, body).value, kShowHeldText);
  }
  EXPECT_FALSE(body_ran_);
  EXPECT_FALSE(changed);
  EXPECT_EQ(states_.try_get<ShowState>()->guest_tax, -1);
  // A search and a plain read leave the data alone and go on working during the hold.
  EXPECT_TRUE(run("search_songs_cmd", R"({"query":"abba","page":1,"pageSize":5})").ok);
  EXPECT_TRUE(run("get_singers", "{}").ok);

  session->resume_writes();
  // add_singer is not tried again, as it would still fail for its unregistered state.
  EXPECT_TRUE(run("set_guest_tax", R"({"percent":5})").ok);
  EXPECT_TRUE(run("change_later", "{}").ok);
  EXPECT_TRUE(changed);
}

TEST_F(DispatcherTest, AfterTheDoorClosesEveryCallIsRefusedUnrun) {
  // With no call running the close has nothing to wait for and reports true within its limit.
  EXPECT_TRUE(dispatcher_.stop_taking_calls(1s));
  for (const auto& [name, body] :
       {std::pair{"add_singer", R"({"name":"Ann"})"},
        std::pair{"search_songs_cmd", R"({"query":"abba","page":1,"pageSize":5})"},
        std::pair{"add_song_request", R"({"singerName":"Ann"})"}}) {
    SCOPED_TRACE(name);
    // run expects invoke to return true here as well: a call after the close is still taken as
    // known and answered with the refusal, rather than left for the shell to report as not found.
    shell::Answer a = run(name, body);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.value, kShuttingDownText);
  }
  EXPECT_FALSE(body_ran_);
  EXPECT_TRUE(dispatcher_.stop_taking_calls(1s)) << "closing twice is harmless";
}

TEST_F(DispatcherTest, ClosingWaitsForTheCallsAlreadyRunning) {
  // Set by the task as its last step before answering, so reading it right after the close tells
  // whether the close really waited.
  std::atomic<bool> finished{false};
  test_command(registry_, "rename_slowly", CommandKind::Task, [&](CommandContext&) -> Result {
    // Runs on until the door has closed behind it, so the close has a call to wait for.
    orv::testing::wait_until(
        [&] {
          // The probe replies into its own Answers object, a new one for each attempt, and stays
          // out of all_. An ordinary list of singers means the door is still open and the task
          // tries again.
          auto probe = std::make_shared<Answers>();
          shell::Call c;
          c.name = "get_singers";
          c.reply = shell::Reply(c.name, [probe](shell::Answer x) { probe->push(std::move(x)); });
          dispatcher_.invoke(std::move(c));
          return probe->first().value == kShuttingDownText;
        },
        10s, 1ms);
    finished = true;
    return "renamed";
  });
  std::shared_ptr<Answers> answers;
  // Invoked before the close, so the task counts as already taken; sent afterwards it would just
  // be refused.
  ASSERT_TRUE(dispatcher_.invoke(call("rename_slowly", "{}", answers)));
  EXPECT_TRUE(dispatcher_.stop_taking_calls(10s));
  EXPECT_TRUE(finished) << "the close returned while a call still ran";
  EXPECT_EQ(answers->first().value, "renamed");
}

TEST_F(DispatcherTest, AStuckCallDoesNotHoldTheCloseBeyondItsLimit) {
  std::promise<void> release;
  // A shared future can be copied into the handler with its closure, which a plain future could
  // not. The handler's own wait is bounded, so a failing test cannot leave the task blocked for
  // good.
  std::shared_future<void> released = release.get_future().share();
  test_command(registry_, "stuck", CommandKind::Task, [released](CommandContext&) -> Result {
    released.wait_for(10s);
    return "late";
  });
  std::shared_ptr<Answers> answers;
  ASSERT_TRUE(dispatcher_.invoke(call("stuck", "{}", answers)));
  // The task cannot finish before release is set, so 20 ms must run out and the close must report
  // false instead of waiting on.
  EXPECT_FALSE(dispatcher_.stop_taking_calls(20ms));
  // Releases the task before its answer is read; otherwise first would sit waiting on a task that
  // is itself waiting.
  release.set_value();
  EXPECT_EQ(answers->first().value, "late") << "a call that was taken still answers";
}

TEST(DispatcherShutdown, WorkDroppedAtShutdownIsAnswered) {
  Runtime runtime(Runtime::Options{1, 1});
  States states;
  CommandRegistry registry;
  NullEventSink events;
  // No effect is given, which works because the table declares one for this name. The handler
  // itself runs at once, and only its blocking part needs the runtime.
  registry.add(Command{
      "get_song_pref", CommandKind::Immediate, "Prefs task failed: {}",
      [](CommandContext& c) -> Result { return c.blocking([]() -> Result { return 1; }); }});
  registry.task("get_song_count_cmd", "Catalog task failed: {}",
                [](CommandContext&) -> Result { return 0; });
  Dispatcher dispatcher(registry, states, runtime, events);
  // Shut down before any call is made, so everything handed to the runtime from here on is
  // dropped.
  runtime.shutdown();

  auto answers = std::make_shared<Answers>();
  auto make = [&](std::string name, std::shared_ptr<Answers> a) {
    shell::Call c;
    c.name = std::move(name);
    c.reply = shell::Reply(c.name, [a](shell::Answer x) { a->push(std::move(x)); });
    return c;
  };
  ASSERT_TRUE(dispatcher.invoke(make("get_song_pref", answers)));
  // The refused blocking work comes back to the running handler as an error and is put into the
  // command's own failure text.
  EXPECT_EQ(answers->first().value, "Prefs task failed: task was cancelled");

  auto task_answers = std::make_shared<Answers>();
  ASSERT_TRUE(dispatcher.invoke(make("get_song_count_cmd", task_answers)));
  // Here the handler itself was the dropped work and could not answer, so the caller gets a
  // general text instead of waiting for ever.
  EXPECT_EQ(task_answers->first().value, "Command get_song_count_cmd ended without answering");
  EXPECT_EQ(task_answers->count(), 1u);
}

TEST(CommandRegistry, RefusesBadRegistrationsAndSaysWhy) {
  CommandRegistry r;
  // Two closures with the same body still have different types, which is how the check on
  // target_type below can tell whose handler was kept.
  auto first = [](CommandContext&) -> Result { return nullptr; };
  Handler h = [](CommandContext&) -> Result { return nullptr; };
  EXPECT_TRUE(r.immediate("get_singers", first));
  EXPECT_FALSE(r.immediate("get_singers", h));
  EXPECT_FALSE(r.task("get_singers", "Catalog task failed: {}", h));
  EXPECT_FALSE(r.immediate("", h));
  // One byte over the limit, 65 against 64, the smallest length that must be refused.
  EXPECT_FALSE(r.immediate(std::string(CommandRegistry::kMaxNameLength + 1, 'x'), h));
  EXPECT_FALSE(r.immediate("no_handler", nullptr));
  EXPECT_FALSE(r.immediate("no_such_command", h));
  // A refusal does not use the name up: the same command is accepted once it states its effect.
  EXPECT_TRUE(
      r.add(Command{"no_such_command", CommandKind::Immediate, {}, h, Effect::leaves_data}));
  EXPECT_EQ(r.size(), 2u);
  // The first registration stands; a second one never replaces it.
  const Command* kept = r.find("get_singers");
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->handler.target_type(), typeid(first));
  // One entry per refused call, in the order of the calls; the two accepted ones leave no trace.
  EXPECT_EQ(r.refusals(),
            (std::vector<std::string>{
                R"(the command "get_singers" is registered twice)",
                R"(the command "get_singers" is registered twice)",
                "a command is registered without a name",
                "the command name \"" + std::string(65, 'x') + "\" is longer than 64 bytes",
                R"(the command "no_handler" is registered without a handler)",
                R"(the command "no_such_command" does not say whether it changes the data a )"
                R"(backup restore replaces)",
            }));
}

// Every area's registrations together: no name is taken twice and nothing is refused.
TEST(CommandTable, RegistersEveryNameOnce) {
  CommandRegistry table;
  auto registered = register_commands(table);
  ASSERT_TRUE(registered) << registered.error();
  EXPECT_EQ(table.refusals(), std::vector<std::string>{});
}

// A name registered twice stops start-up with the name, whichever area registers it second.
TEST(CommandTable, ANameRegisteredTwiceBreaksTheTable) {
  CommandRegistry table;
  Handler h = [](CommandContext&) -> Result { return nullptr; };
  // Takes two names beforehand, so the program's own registration of each becomes the second one.
  // The error must list both instead of stopping at the first, and it names add_singer first
  // although it was registered here last.
  ASSERT_TRUE(table.immediate("search_songs_cmd", h));
  ASSERT_TRUE(table.immediate("add_singer", h));
  auto registered = register_commands(table);
  ASSERT_FALSE(registered);
  EXPECT_EQ(registered.error(),
            R"(the command table is broken: the command "add_singer" is registered twice; )"
            R"(the command "search_songs_cmd" is registered twice)");
}

// Every command of the table declares what it does to the data a restore replaces: the two
// lists together name the whole table, and the commands found changing data from outside are
// among the held ones, while reading, stopping sound and the restart stay open.
TEST(CommandTable, EveryCommandDeclaresWhatItDoesToTheDataARestoreReplaces) {
  CommandRegistry table;
  ASSERT_TRUE(register_commands(table));
  // A name left in one of the lists after its command is gone makes the sum larger than the table,
  // which the loop over the commands alone would not notice.
  EXPECT_EQ(table.size(), commands_changing_data().size() + commands_leaving_data().size());
  for (const Command& c : table.commands()) EXPECT_TRUE(c.effect.has_value()) << c.name;
  const std::pair<const char*, Effect> named[] = {
      {"update_song_metadata_cmd", Effect::changes_data},
      {"set_manufacturer_prefs_cmd", Effect::changes_data},
      {"set_app_setting", Effect::changes_data},
      {"dj_load_track", Effect::changes_data},
      {"sync_pending_requests", Effect::changes_data},
      {"add_singer", Effect::changes_data},
      {"get_singers", Effect::leaves_data},
      {"search_songs_cmd", Effect::leaves_data},
      {"audio_stop", Effect::leaves_data},
      {"dj_stop", Effect::leaves_data},
      {"backup_data", Effect::leaves_data},
      {"restore_backup_cmd", Effect::leaves_data},
      {"relaunch_app", Effect::leaves_data},
  };
  for (const auto& [name, effect] : named) {
    const Command* c = table.find(name);
    // Stops at a name the table lacks, since the next line reads through the pointer.
    ASSERT_NE(c, nullptr) << name;
    EXPECT_EQ(c->effect, effect) << name;
  }
}

// A command whose name the table declares nothing for is refused, and the table does not
// start with it.
TEST(CommandTable, ACommandWithoutADeclaredEffectBreaksTheTable) {
  CommandRegistry table;
  Handler h = [](CommandContext&) -> Result { return nullptr; };
  EXPECT_FALSE(table.immediate("set_new_thing", h));
  EXPECT_EQ(table.find("set_new_thing"), nullptr);
  // The refusal happened before this call, yet it still breaks the table, because the registry
  // remembers refusals and start-up reports them all together.
  auto registered = register_commands(table);
  ASSERT_FALSE(registered);
  EXPECT_EQ(registered.error(),
            R"(the command table is broken: the command "set_new_thing" does not say whether )"
            R"(it changes the data a backup restore replaces)");
}

TEST(States, RegisterOncePerType) {
  States s;
  // Asking for a type that was not registered yields null rather than an empty object.
  EXPECT_EQ(s.try_get<DbState>(), nullptr);
  EXPECT_TRUE(s.manage(std::make_shared<DbState>(DbState{"first.db"})));
  // The second object of the same type is turned away and the first stays, so references already
  // handed out keep pointing at the state in use.
  EXPECT_FALSE(s.manage(std::make_shared<DbState>(DbState{"second.db"})));
  EXPECT_EQ(s.try_get<DbState>()->path, "first.db");
  // A background thread's handle is the very same object.
  EXPECT_EQ(s.shared<DbState>().get(), s.try_get<DbState>());
}

}  // namespace
}  // namespace orv::app
