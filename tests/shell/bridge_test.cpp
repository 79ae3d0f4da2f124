/*
 * Drives a Bridge over real HTTP and WebSocket connections and compares the exact text of its
 * answers, then checks the envelope writers and base64 coding by themselves. The fixture writes a
 * small interface folder, starts a bridge on a free port and sends calls to one handler, which
 * picks its branch by command name. That handler runs on a thread other than the test's, so the
 * thread set and the held reply are shared under one mutex. Where a test needs events in a certain
 * order, it gets that from a round trip on the socket rather than from a pause.
 */
#include "shell/bridge.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "core/base64.hpp"
#include "core/json/any.hpp"
#include "shell/ipc_message.hpp"
#include "shell/test_client.hpp"

namespace orv::shell {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
namespace http = orv::testing::http;
using orv::testing::http_request;
using orv::testing::invoke;
using orv::testing::WsClient;

constexpr const char* kKey = "k3y-for-tests_0123456789";

class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fixture's address and the process id both go into the name, so test programs running
    // side by side do not write into or delete each other's folder.
    base_ = fs::temp_directory_path() /
            ("orv-bridge-" + std::to_string(reinterpret_cast<std::uintptr_t>(this)) + "-" +
             std::to_string(::getpid()));
    fs::create_directories(base_ / "ui");
    std::ofstream(base_ / "ui" / "index.html") << "<!doctype html><p>console</p>";
    std::ofstream(base_ / "ui" / "app.js") << "1;";
    // This file lies beside the served folder. A path that climbs out by one level would find a
    // real file here, so a 404 in StaticFiles means a refusal and not just a missing file.
    std::ofstream(base_ / "secret.txt") << "do not serve";

    BridgeOptions options;
    // Port 0 lets the system pick a free port, and start() returns the one it got, so tests do not
    // clash over a fixed number.
    options.port = 0;
    options.ui_dir = base_ / "ui";
    bridge_.emplace(InvokeKey(kKey), options);
    // The handler is set before start(), so the first call to arrive already finds it.
    bridge_->set_invoke_handler([this](Call&& call) { return handle(std::move(call)); });
    auto port = bridge_->start();
    ASSERT_TRUE(port.has_value()) << port.error();
    port_ = *port;
    ASSERT_NE(port_, 0);
  }

  void TearDown() override {
    // The bridge goes first, because its handler captures this fixture and it serves files from
    // the folder removed next.
    bridge_.reset();
    fs::remove_all(base_);
  }

  // Returns true once it has taken the call, even if the answer comes later. False makes the
  // bridge answer "Command ... not found".
  bool handle(Call&& call) {
    {
      // Recorded before the name is looked at, so an empty set proves that no call got this far.
      // The lock ends with this block because "hold" locks the same mutex again, and a std::mutex
      // must not be locked twice by one thread.
      std::lock_guard<std::mutex> g(mutex_);
      threads_.insert(std::this_thread::get_id());
    }
    if (call.name == "echo") {
      // ordered_json writes members in the order they were added. The tests compare whole strings,
      // so `window` has to stay last.
      ordered_json out;
      if (call.body.is_raw()) {
        out["bytes"] = call.body.bytes().size();
      } else {
        out["args"] = json::to_ordered_nlohmann(call.body.json());
      }
      out["window"] = call.window;
      call.reply.ok(std::move(out));
      return true;
    }
    if (call.name == "aux") {  // what an audio push carries
      ordered_json out;
      out["bytes"] = call.body.is_raw() ? call.body.bytes().size() : 0;
      // Header names are looked up in lower case although the tests send "X-Aux-Route". A header
      // that was not sent gives a null pointer, which is shown as null in the answer.
      const std::string* route = call.header("x-aux-route");
      const std::string* rate = call.header("x-aux-rate");
      out["route"] = route ? ordered_json(*route) : ordered_json(nullptr);
      out["rate"] = rate ? ordered_json(*rate) : ordered_json(nullptr);
      call.reply.ok(std::move(out));
      return true;
    }
    if (call.name == "bytes") {  // answers its raw body back as bytes, as a stem is answered
      const std::string_view in = call.body.bytes();
      // The binary type of the value is what makes the answer go out as base64 under "raw" instead
      // of as JSON under "ok".
      call.reply.ok(ordered_json::binary(std::vector<std::uint8_t>(in.begin(), in.end())));
      return true;
    }
    if (call.name == "hold") {  // answered later, from elsewhere
      std::lock_guard<std::mutex> g(mutex_);
      // The reply outlives the call by being moved out. Returning true without an answer leaves
      // the caller waiting until someone uses the held reply.
      held_ = std::move(call.reply);
      return true;
    }
    return false;
  }

  fs::path base_;
  std::optional<Bridge> bridge_;
  std::uint16_t port_ = 0;
  std::mutex mutex_;
  std::set<std::thread::id> threads_;
  // Room for one reply: a second "hold" would replace the first.
  std::optional<Reply> held_;
};

TEST_F(BridgeTest, InvokeOverHttp) {
  auto r = invoke(port_, "echo", R"({"a":1,"b":"x"})", kKey);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.content_type, "application/json");
  EXPECT_EQ(r.body, R"({"ok":{"args":{"a":1,"b":"x"},"window":"main"}})");

  r = invoke(port_, "echo?window=lyrics", "{}", kKey);
  EXPECT_EQ(r.body, R"({"ok":{"args":{},"window":"lyrics"}})");

  // An unknown command still has status 200 and reports its error in the body. The 4xx statuses in
  // InvokeRefusals are for requests that do not reach the handler.
  r = invoke(port_, "no_such_cmd", "{}", kKey);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"error":"Command no_such_cmd not found"})");

  r = http_request(port_, http::verb::post, "/invoke/echo", std::string(100, '\x7f'),
                   {{"X-Invoke-Key", kKey}, {"Content-Type", "application/octet-stream"}});
  EXPECT_EQ(r.body, R"({"ok":{"bytes":100,"window":"main"}})");
}

TEST_F(BridgeTest, RawBodiesAndHeadersReachTheCommandOverHttpAndTheSocket) {
  auto r = http_request(port_, http::verb::post, "/invoke/aux", std::string(8, '\0'),
                        {{"X-Invoke-Key", kKey},
                         {"Content-Type", "application/octet-stream"},
                         {"X-Aux-Rate", "44100"},
                         {"X-Aux-Route", "cue"}});
  EXPECT_EQ(r.body, R"({"ok":{"bytes":8,"route":"cue","rate":"44100"}})");

  WsClient ws(port_, std::string("/ipc?key=") + kKey);
  ASSERT_EQ(ws.status(), 101);
  // Twelve base64 characters with one pad stand for 9 - 1 = 8 bytes, the same count as the HTTP
  // body above. No route header is sent here, so the route is null.
  ws.send(R"({"id":1,"cmd":"aux","raw":"AAAAAAAAAAA=","headers":{"X-Aux-Rate":"48000"}})");
  EXPECT_EQ(ws.read(), R"({"id":1,"ok":{"bytes":8,"route":null,"rate":"48000"}})");
  ws.send(R"({"id":2,"cmd":"aux","raw":"*not base64*"})");
  EXPECT_EQ(ws.read(), R"({"id":2,"error":"invalid message: `raw` must be base64 text"})");
  // A number as a header value is refused, not turned into text. The error still carries id 3, so
  // the page can match it to its call.
  ws.send(R"({"id":3,"cmd":"aux","headers":{"x-aux-rate":48000}})");
  EXPECT_EQ(ws.read(),
            R"({"id":3,"error":"invalid message: `headers` must be an object of strings"})");
}

TEST_F(BridgeTest, ByteAnswersReachThePageAsBase64OverHttpAndTheSocket) {
  // Two runs of the 256 byte values plus four more make 516 bytes, including zeros and sequences
  // that are not valid UTF-8.
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  const std::string body = all + all + "tail";

  auto r = http_request(port_, http::verb::post, "/invoke/bytes", body,
                        {{"X-Invoke-Key", kKey}, {"Content-Type", "application/octet-stream"}});
  auto answer = ordered_json::parse(r.body);
  // A size of one also rules out an "ok" member next to "raw".
  ASSERT_EQ(answer.size(), 1u) << r.body;
  ASSERT_TRUE(answer.contains("raw")) << r.body;
  EXPECT_EQ(decode_base64(answer["raw"].get<std::string>()), body);

  WsClient ws(port_, std::string("/ipc?key=") + kKey);
  ASSERT_TRUE(ws.open()) << ws.status();
  ws.send(R"({"id":5,"cmd":"bytes","raw":")" + base64_encode(body) + R"("})");
  auto text = ws.read();
  ASSERT_TRUE(text.has_value());
  answer = ordered_json::parse(*text);
  EXPECT_EQ(answer["id"], 5);
  EXPECT_FALSE(answer.contains("ok"));
  EXPECT_EQ(decode_base64(answer["raw"].get<std::string>()), body);

  // No bytes at all is still a byte answer.
  ws.send(R"({"id":6,"cmd":"bytes","raw":""})");
  EXPECT_EQ(ws.read(), R"({"id":6,"raw":""})");
}

TEST(AnswerText, WritesEachEnvelopeAroundTheValue) {
  ordered_json bytes = ordered_json::binary({1, 2, 3});
  const std::pair<std::string, std::string> cases[] = {
      {http_answer_text(Answer{true, ordered_json::parse(R"({"b":[true,null],"a":1.5})")}),
       R"({"ok":{"b":[true,null],"a":1.5}})"},
      {http_answer_text(Answer{true, nullptr}), R"({"ok":null})"},
      {http_answer_text(Answer{false, "no such singer"}), R"({"error":"no such singer"})"},
      {http_answer_text(Answer{true, bytes}), R"({"raw":"AQID"})"},
      // Ill-formed UTF-8 in a result becomes U+FFFD rather than failing the answer.
      {http_answer_text(Answer{true, std::string("a\xff\"")}), "{\"ok\":\"a\xEF\xBF\xBD\\\"\"}"},
      {ipc_answer_text(7, Answer{true, ordered_json::array({"x"})}), R"({"id":7,"ok":["x"]})"},
      {ipc_answer_text("r1", Answer{false, "busy"}), R"({"id":"r1","error":"busy"})"},
      {ipc_answer_text(8, Answer{true, bytes}), R"({"id":8,"raw":"AQID"})"},
      {ipc_event_text("line-changed", ordered_json{{"n", 2}}),
       R"({"event":"line-changed","payload":{"n":2}})"},
  };
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
}

TEST(Base64, EncodesWithPaddingAndRoundTripsLargeBuffers) {
  // The lengths cover each remainder by three: "f" needs two pads, "fo" one, "foo" none, and
  // "foob" starts a new group.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}};
  for (const auto& [plain, coded] : cases) EXPECT_EQ(base64_encode(plain), coded) << plain;
  // Past the encoder's piece size, with a length that is not a multiple of three.
  std::string big(3 * 1024 * 1024 + 7, '\0');
  // The pattern repeats after 251 bytes, a prime, so pieces swapped or lost at a power-of-two
  // boundary would not line up again by chance.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 % 251);
  const std::string coded = base64_encode(big);
  // For 3145735 bytes this is 4 * 1048579 = 4194316. Padding written in the middle, at the end of
  // a piece, would make the text longer.
  EXPECT_EQ(coded.size(), 4 * ((big.size() + 2) / 3));
  EXPECT_EQ(coded.find('\n'), std::string::npos);
  EXPECT_EQ(decode_base64(coded), big);
}

TEST_F(BridgeTest, InvokeRefusals) {
  struct Case {
    const char* what;
    std::string command;
    std::string body;
    std::optional<std::string> key;
    int status;
  };
  const Case cases[] = {
      {"no key", "echo", "{}", std::nullopt, 401},
      {"wrong key", "echo", "{}", std::string(kKey) + "x", 401},
      {"key of another length", "echo", "{}", "k3y", 401},
      {"empty key", "echo", "{}", "", 401},
      {"malformed JSON body", "echo", R"({"a":)", kKey, 400},
      {"unknown window", "echo?window=desktop", "{}", kKey, 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = invoke(port_, c.command, c.body, c.key);
    EXPECT_EQ(r.status, c.status);
    EXPECT_TRUE(r.body.starts_with(R"({"error":")")) << r.body;
  }
  // The body is five characters long and ends where a value should begin, hence column 5.
  auto bad = invoke(port_, "echo", R"({"a":)", kKey);
  EXPECT_EQ(bad.body,
            R"({"error":"invalid JSON body: EOF while parsing a value at line 1 column 5"})");
  // No key is sent, yet the answer is 405 and not 401: the method is judged first.
  EXPECT_EQ(http_request(port_, http::verb::get, "/invoke/echo").status, 405);
  std::lock_guard<std::mutex> g(mutex_);
  EXPECT_TRUE(threads_.empty()) << "a refused call reached the handler";
}

TEST_F(BridgeTest, WebSocketCallsAndRefusals) {
  // A socket is refused during the handshake with a plain HTTP status; an accepted one has status
  // 101.
  EXPECT_EQ(WsClient(port_, "/ipc").status(), 401);
  EXPECT_EQ(WsClient(port_, "/ipc?key=wrong").status(), 401);
  EXPECT_EQ(WsClient(port_, std::string("/ipc?key=") + kKey + "&window=desk").status(), 400);

  // Query values are percent-decoded.
  WsClient ws(port_, "/ipc?key=k3y%2Dfor%2Dtests_0123456789&window=lyrics");
  ASSERT_TRUE(ws.open()) << ws.status();
  ws.send(R"({"id":7,"cmd":"echo","args":{"x":[1,2]}})");
  EXPECT_EQ(ws.read(), R"({"id":7,"ok":{"args":{"x":[1,2]},"window":"lyrics"}})");
  // An id that is a string comes back as a string, and missing `args` reach the command as null,
  // not as an empty object.
  ws.send(R"({"id":"s","cmd":"echo"})");
  EXPECT_EQ(ws.read(), R"({"id":"s","ok":{"args":null,"window":"lyrics"}})");
  ws.send(R"({"id":2,"cmd":"nope","args":{}})");
  EXPECT_EQ(ws.read(), R"({"id":2,"error":"Command nope not found"})");
  // The error quotes the first 80 characters of the name and an ellipsis, so a huge name is not
  // sent back whole.
  ws.send(R"({"id":2,"cmd":")" + std::string(5000, 'n') + R"(","args":{}})");
  EXPECT_EQ(ws.read(),
            R"({"id":2,"error":"Command )" + std::string(80, 'n') + "\u2026 not found\"}");
  ws.send(R"({"id":3,"cmd":5})");
  EXPECT_EQ(ws.read(), R"({"id":3,"error":"invalid message: `cmd` must be a string"})");
  // Text that does not parse yields no id, so the answer has a null one. The parser's own wording
  // after the prefix is left unchecked.
  ws.send(R"({"id":4,"cmd":"echo",)");
  auto broken = ws.read();
  ASSERT_TRUE(broken.has_value());
  EXPECT_TRUE(broken->starts_with(R"({"id":null,"error":"invalid message: )")) << *broken;
}

TEST_F(BridgeTest, EventsReachTheirWindows) {
  WsClient main(port_, std::string("/ipc?key=") + kKey);
  WsClient lyrics(port_, std::string("/ipc?key=") + kKey + "&window=lyrics");
  ASSERT_TRUE(main.open());
  ASSERT_TRUE(lyrics.open());
  // A round trip each, so both sockets are registered before the events go out.
  main.send(R"({"id":1,"cmd":"echo"})");
  lyrics.send(R"({"id":1,"cmd":"echo"})");
  ASSERT_TRUE(main.read().has_value());
  ASSERT_TRUE(lyrics.read().has_value());

  // The lyrics event goes out first, so a leak would be the first thing the main window reads. Its
  // lone 0xFF byte arrives as U+FFFD.
  bridge_->emit_to("lyrics", "cdg-frame", ordered_json{{"n", 1}, {"a", "\xff"}});
  bridge_->emit("playback-info", ordered_json{{"state", "playing"}});

  EXPECT_EQ(lyrics.read(), R"({"event":"cdg-frame","payload":{"n":1,"a":"�"}})");
  EXPECT_EQ(lyrics.read(), R"({"event":"playback-info","payload":{"state":"playing"}})");
  // The first thing the main window hears is the event for every window.
  EXPECT_EQ(main.read(), R"({"event":"playback-info","payload":{"state":"playing"}})");
}

TEST_F(BridgeTest, CallsAreDeliveredOnOneThreadAndMayAnswerLater) {
  WsClient ws(port_, std::string("/ipc?key=") + kKey);
  ASSERT_TRUE(ws.open());
  ws.send(R"({"id":1,"cmd":"hold"})");
  ws.send(R"({"id":2,"cmd":"echo","args":1})");
  // The second call is answered while the first is open, so answers are matched by id and not by
  // order. It also proves that "hold" has been handled and `held_` is set.
  EXPECT_EQ(ws.read(), R"({"id":2,"ok":{"args":1,"window":"main"}})");
  // An HTTP call joins the two from the socket, so the thread count below covers both ways in.
  invoke(port_, "echo", "{}", kKey);
  {
    std::lock_guard<std::mutex> g(mutex_);
    ASSERT_TRUE(held_.has_value());
    // The answer comes from a third thread, neither the test's nor the handler's.
    std::thread([r = std::move(*held_)]() mutable { r.ok("late"); }).join();
    // Moving the Reply out leaves the optional engaged, so it is emptied by hand.
    held_.reset();
    EXPECT_EQ(threads_.size(), 1u);
    EXPECT_EQ(threads_.count(std::this_thread::get_id()), 0u);
  }
  EXPECT_EQ(ws.read(), R"({"id":1,"ok":"late"})");
}

TEST_F(BridgeTest, AnswerAfterStopGoesNowhere) {
  WsClient ws(port_, std::string("/ipc?key=") + kKey);
  ASSERT_TRUE(ws.open());
  ws.send(R"({"id":1,"cmd":"hold"})");
  ws.send(R"({"id":2,"cmd":"echo"})");
  ASSERT_TRUE(ws.read().has_value());
  bridge_->stop();
  std::lock_guard<std::mutex> g(mutex_);
  ASSERT_TRUE(held_.has_value());
  EXPECT_TRUE(held_->ok("too late"));  // accepted by the reply, dropped by the stopped bridge
  // Nothing is checked after this; it is enough that an event on a stopped bridge returns.
  bridge_->emit("session-reset", nullptr);
}

TEST_F(BridgeTest, StaticFiles) {
  // The query plays no part in finding the file, so "/" with a key still gives index.html.
  auto index = http_request(port_, http::verb::get, "/?key=abc");
  EXPECT_EQ(index.status, 200);
  EXPECT_EQ(index.body, "<!doctype html><p>console</p>");
  EXPECT_EQ(index.content_type, "text/html; charset=utf-8");

  auto js = http_request(port_, http::verb::get, "/app.js");
  EXPECT_EQ(js.body, "1;");
  EXPECT_EQ(js.content_type, "text/javascript; charset=utf-8");
  // HEAD reports the two bytes of "1;" as the length but sends no body.
  auto head = http_request(port_, http::verb::head, "/app.js");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.content_length, "2");
  EXPECT_EQ(head.body, "");

  // The climb is tried plain, percent-encoded in both cases, with the slash encoded and after a
  // folder name. The last path carries an encoded zero byte, at which a C string would end and
  // become "/app.js".
  for (const char* bad : {"/../secret.txt", "/%2e%2e/secret.txt", "/%2E%2E%2Fsecret.txt",
                          "/ui/../../secret.txt", "/missing.js", "/app.js%00"}) {
    SCOPED_TRACE(bad);
    auto r = http_request(port_, http::verb::get, bad);
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.body.find("do not serve"), std::string::npos);
  }
  EXPECT_EQ(http_request(port_, http::verb::put, "/app.js").status, 405);
}

TEST(BridgeLimits, OversizedBodyAndBusyPort) {
  BridgeOptions options;
  options.port = 0;
  options.max_body_bytes = 1024;
  Bridge bridge(InvokeKey(kKey), options);
  int calls = 0;
  bridge.set_invoke_handler([&](Call&&) { return ++calls, false; });
  auto port = bridge.start();
  ASSERT_TRUE(port.has_value()) << port.error();

  // The 4096 spaces exceed the limit of 1024 and are not valid JSON either. Getting 413 and not
  // 400 shows that the size counts before the parsing.
  auto r = invoke(*port, "echo", std::string(4096, ' '), kKey);
  EXPECT_EQ(r.status, 413);
  EXPECT_EQ(calls, 0);

  BridgeOptions same;
  // The first bridge is still listening on this port, so the second cannot bind it. start()
  // returns the failure as a value that names the address.
  same.port = *port;
  Bridge second(InvokeKey(kKey), same);
  auto clash = second.start();
  ASSERT_FALSE(clash.has_value());
  EXPECT_EQ(clash.error(), "127.0.0.1:" + std::to_string(*port) + ": Address already in use");
}

}  // namespace
}  // namespace orv::shell
