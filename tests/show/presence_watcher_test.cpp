// The presence watcher: one pass driven directly with a fixed time, the report, the host links'
// bounded queues, and the thread once.
#include "show/presence_watcher.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "show/host_links.hpp"
#include "show_fixture.hpp"
#include "support/wait.hpp"

namespace orv::show {
namespace {

using namespace std::chrono_literals;
using testing::at;
using testing::entry;
using ::testing::HasSubstr;
using testing::U;

// Exercises the presence watcher from the inside out. scan_presence() takes the show and a time,
// marks what it finds in the show and returns the news; report_presence() carries that to the
// event sink, stderr and the host links; the last test runs whole passes on a thread with a manual
// clock. The marks left in the show are what keep a later pass from reporting the same thing
// again. This helper seats one singer in each of three lists: slots, pause queue and idle.
LineShow show_with_singers() {
  LineShow s;
  s.line.slots.emplace_back(entry(1, "Ada"));
  s.line.pause_queue.emplace_back(entry(2, "Ben"));
  s.line.idle_singers.emplace_back(entry(3, "Cy"));
  return s;
}

TEST(PresenceWatcher, PausesExpireOnceAtOrAfterTheirDeadline) {
  LineShow s = show_with_singers();
  // Around the scan time: U(1) is due exactly now, U(2) is one second late, U(3) has one
  // nanosecond left, and U(9) is long overdue.
  s.pause_deadlines = {{U(1), at()}, {U(2), at(-1s)}, {U(3), at(1ns)}, {U(9), at(-1h)}};

  PresenceFindings f = scan_presence(s, at());
  // U(9) is in no list: marked, but named nowhere.
  EXPECT_EQ(f.expired_names.size(), 2u);
  EXPECT_THAT(f.expired_names, ::testing::UnorderedElementsAre("Ada", "Ben"));
  EXPECT_EQ(s.pause_expired.size(), 3u);
  EXPECT_TRUE(std::find(s.pause_expired.begin(), s.pause_expired.end(), U(9)) !=
              s.pause_expired.end());

  // One nanosecond later Cy's deadline is reached; Ada and Ben are already marked and are not
  // named again.
  f = scan_presence(s, at(1ns));
  EXPECT_EQ(f.expired_names, (std::vector<std::string>{"Cy"}));
  EXPECT_TRUE(scan_presence(s, at(1h)).expired_names.empty()) << "reported once";
  // Three marks from the first scan, U(9) among them, and one for Cy.
  EXPECT_EQ(s.pause_expired.size(), 4u);
}

TEST(PresenceWatcher, DepartureNeedsMoreThan2700SecondsAway) {
  LineShow s = show_with_singers();
  // Each value is state, since, alerted. The state must be exactly "beyond": "within" and the
  // capitalised "Beyond" do not count, even after ten hours.
  s.presence = {{U(1), {"beyond", at(), false}},
                {U(2), {"within", at(-10h), false}},
                {U(3), {"Beyond", at(-10h), false}},
                {U(9), {"beyond", at(-10h), false}}};

  // U(9) is well past the limit here and gets its mark, but having no place in the line it raises
  // no alert. Ada, away exactly 2700 s, is still below it.
  EXPECT_TRUE(scan_presence(s, at(2700s)).alerts.empty()) << "exactly 2700 s is not enough";
  PresenceFindings f = scan_presence(s, at(2700s + 1ns));
  EXPECT_EQ(f.alerts, (std::vector<DepartureAlert>{{"Ada", U(1)}}));
  EXPECT_TRUE(s.presence[U(1)].alerted);
  EXPECT_TRUE(s.presence[U(9)].alerted) << "a singer gone from the line is marked, not alerted";
  EXPECT_FALSE(s.presence[U(2)].alerted);
  EXPECT_FALSE(s.presence[U(3)].alerted);
  // Ada's alerted flag, set by the scan before, holds back a second alert.
  EXPECT_TRUE(scan_presence(s, at(2701s)).alerts.empty()) << "once per absence";
}

TEST(PresenceWatcher, ReportReachesWindowsStderrAndEveryRunningLink) {
  RecordingEventSink events;
  auto local = std::make_shared<HostOutboundQueue>();
  auto relay = std::make_shared<HostOutboundQueue>();
  // What the application wires in: every present link, the LAN link first.
  const SendToShowServers send = [&](const link::HostMessage& m) {
    queue_host_message(*local, m);
    queue_host_message(*relay, m);
  };
  PresenceFindings f{{"Ada", "Bé"}, {{"Cy", U(3)}}};

  ::testing::internal::CaptureStderr();
  report_presence(f, events, send);
  const std::string err = ::testing::internal::GetCapturedStderr();
  // The expired names share one line, while the departure is logged as the same JSON text that its
  // event carries.
  EXPECT_EQ(err,
            "presence: Pause expired for: Ada, Bé\npresence: Departure alert: "
            "{\"name\":\"Cy\",\"singer_id\":\"" +
                U(3).str() + "\"}\n");

  const auto sent = events.take();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].name, "singers-pause-expired");
  // No target window is recorded, so the event went out through emit() and not emit_to().
  EXPECT_FALSE(sent[0].window);
  EXPECT_EQ(sent[0].payload.dump(), R"(["Ada","Bé"])");
  EXPECT_EQ(sent[1].name, "singer-departure-alert");
  EXPECT_EQ(sent[1].payload.dump(), "{\"name\":\"Cy\",\"singer_id\":\"" + U(3).str() + "\"}");

  for (auto* q : {local.get(), relay.get()}) {
    // The links get one message for each expired name and nothing about the departure, hence two
    // messages for three findings.
    ASSERT_EQ(q->size(), 2u);
    EXPECT_EQ(q->pop(), link::HostMessage{link::PauseExpired{"Ada"}});
    EXPECT_EQ(q->pop(), link::HostMessage{link::PauseExpired{"Bé"}});
  }

  // Nothing found: no event, no message, no line. No links: the events still go out.
  ::testing::internal::CaptureStderr();
  report_presence({}, events, send);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  // An empty send function means there are no links; it must be tested before use, and the event
  // goes out regardless.
  report_presence({{"Ada"}, {}}, events, {});
  // One event covers both calls above: the empty findings emitted none.
  EXPECT_EQ(events.take().size(), 1u);
  EXPECT_EQ(local->size(), 0u);
}

TEST(PresenceWatcher, AWindowThatRefusesTheEventsIsLoggedAndTheLinksStillHear) {
  // Both ways of emitting throw, so the test does not depend on which one the report uses.
  class RefusingSink final : public EventSink {
   public:
    void emit(std::string_view, const nlohmann::ordered_json&) override {
      throw std::runtime_error("window gone");
    }
    void emit_to(std::string_view, std::string_view, const nlohmann::ordered_json&) override {
      throw std::runtime_error("window gone");
    }
  } events;
  auto local = std::make_shared<HostOutboundQueue>();
  const SendToShowServers send = [&](const link::HostMessage& m) { queue_host_message(*local, m); };

  ::testing::internal::CaptureStderr();
  report_presence(PresenceFindings{{"Ada"}, {{"Cy", U(3)}}}, events, send);
  const std::string err = ::testing::internal::GetCapturedStderr();
  // Each failed event is caught and logged by itself, so the departure alert is still attempted
  // after the pause event has failed.
  EXPECT_EQ(err,
            "presence: Pause expired for: Ada\n"
            "presence: sending singers-pause-expired failed: window gone\n"
            "presence: Departure alert: {\"name\":\"Cy\",\"singer_id\":\"" +
                U(3).str() +
                "\"}\n"
                "presence: sending singer-departure-alert failed: window gone\n");
  ASSERT_EQ(local->size(), 1u);
  EXPECT_EQ(local->pop(), link::HostMessage{link::PauseExpired{"Ada"}});
}

TEST(HostLinks, QueueIsBoundedAndClosedLinksDropSilently) {
  HostOutboundQueue q;
  for (std::size_t i = 0; i < kHostOutboundCapacity; ++i)
    queue_host_message(q, link::HostMessage{link::PauseExpired{std::to_string(i)}});
  ::testing::internal::CaptureStderr();
  queue_host_message(q, link::HostMessage{link::PauseExpired{"one too many"}});
  // The literal 256 pins kHostOutboundCapacity, which the loop above used to fill the queue.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "hostlink: Host outbound queue full (256 pending) — dropping message\n");
  EXPECT_EQ(q.size(), 256u);
  // A full queue turns away the newest message; the oldest is still at the front.
  EXPECT_EQ(q.pop(), link::HostMessage{link::PauseExpired{"0"}});

  q.close();
  ::testing::internal::CaptureStderr();
  queue_host_message(q, link::HostMessage{link::PauseExpired{"late"}});
  // A closed queue drops the message without a log line, unlike a full one.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  // Closing keeps what was queued: 256 less the one popped is 255.
  EXPECT_EQ(q.size(), 255u);
}

TEST(PresenceWatcher, ThreadRunsPassesWithTheInjectedClock) {
  auto show = std::make_shared<LineShowState>(show_with_singers());
  show->lock()->pause_deadlines = {{U(1), at()}};
  ManualClock clock(at(-1s));
  RecordingEventSink events;
  // The null send function stands for an application without links.
  PresenceWatcherSources sources{show, nullptr, &events, &clock};
  // The clock stands one second before Ada's deadline, so this pass must find nothing.
  run_presence_pass(sources);
  EXPECT_TRUE(events.events().empty());

  // Set before the thread starts, so its first pass already finds the deadline reached.
  clock.set(at());
  ::testing::internal::CaptureStderr();
  {
    // The scope ends the watcher before stderr is read and the events are counted, so no pass runs
    // during the checks.
    PresenceWatcher watcher(sources, 10ms);
    orv::testing::wait_until([&] { return !events.events().empty(); }, 10s);
  }
  EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr("Pause expired for: Ada"));
  const auto sent = events.events();
  ASSERT_EQ(sent.size(), 1u) << "later passes report nothing new";
  EXPECT_EQ(sent[0].payload.dump(), R"(["Ada"])");
  // One mark, although the thread may have made several passes.
  EXPECT_EQ(show->lock()->pause_expired, (std::vector<Uuid>{U(1)}));
}

}  // namespace
}  // namespace orv::show
