/*
 * Exercises the automix runner with made-up engine snapshots, so no audio plays. The helpers build
 * tracks, a runner and a snapshot; a test hands the last two to automix_pass and checks both the
 * returned actions and the fields the pass left in the runner. Since nothing carries the actions
 * out, a test must itself write the next snapshot as if they had been. The runner keeps its state
 * between passes, so the order of calls within a test matters. Loading and the tick loop run
 * against a fake host that records what it is asked to do.
 */
#include <gtest/gtest.h>

#include <thread>

#include "dj/automix/runner.hpp"
#include "dj/automix/transitions.hpp"

namespace orv::dj {
namespace {

using DS = DeckSnapshotState;

// Builds a track with a constant level, 50 values per second, so 200 s gives 10,000 entries. With
// a tempo the beat grid is usable and anchored at 0: 120 BPM gives beats 0.5 s apart. Without one
// the grid fields keep their defaults.
AutomixTrack track(std::string path, double secs, std::optional<float> bpm) {
  AutomixTrack t;
  t.filepath = std::move(path);
  t.duration_secs = secs;
  t.rms.assign(static_cast<std::size_t>(secs * 50), 100);
  t.bpm = bpm;
  if (bpm) {
    t.beat_interval_secs = 60.0 / *bpm;
    t.beat_anchor_secs = 0.0;
    t.grid_usable = true;
  }
  return t;
}

// What one deck shows in a snapshot. The defaults let a braced list stop early, and {} stands for
// an empty deck. The constructor is not explicit, so such lists can be passed straight to snap.
// The phase is a fraction of a beat, the interval is in seconds.
struct DeckView {
  DeckView(DS s = DS::Empty, std::string p = {}, double at = 0.0, float r = 1.0f,
           std::optional<float> ph = std::nullopt, std::optional<double> beat = std::nullopt)
      : state(s), path(std::move(p)), pos(at), rate(r), phase(ph), interval(beat) {}
  DS state;
  std::string path;
  double pos;
  float rate;
  std::optional<float> phase;
  std::optional<double> interval;
};

// Puts a on deck 0 and b on deck 1. Each call makes new track info objects, so two snapshots of
// the same track share its path but not a pointer.
EngineSnapshot snap(const DeckView& a, const DeckView& b, float crossfader = 0.0f) {
  EngineSnapshot s;
  int i = 0;
  for (const DeckView* v : {&a, &b}) {
    DeckSnapshot& d = s.decks[i++];
    d.state = v->state;
    // An empty path leaves the deck without track info, as on a deck where nothing is loaded.
    if (!v->path.empty()) {
      auto info = std::make_shared<DeckTrackInfo>();
      info->source_key = v->path;
      info->beat_interval_secs = v->interval;
      // Anchor and interval are set or missing together, so a deck never shows half a grid.
      info->beat_anchor_secs = v->interval ? std::optional<double>(0.0) : std::nullopt;
      d.track = info;
    }
    d.position_secs = v->pos;
    d.rate = v->rate;
    d.beat_phase = v->phase;
  }
  s.crossfader = crossfader;
  return s;
}

// Picks the actions of one type out of the mixed list, in their original order, so a test can
// count them or look at their values.
template <typename A>
std::vector<A> all_of(const std::vector<AutomixAction>& actions) {
  std::vector<A> out;
  for (const auto& a : actions) {
    if (auto* x = std::get_if<A>(&a)) out.push_back(*x);
  }
  return out;
}

template <typename A>
bool has(const std::vector<AutomixAction>& actions, const A& want) {
  const auto found = all_of<A>(actions);
  return std::find(found.begin(), found.end(), want) != found.end();
}

// A running set with /a as the current track at 120 BPM and /b still to be loaded. The incoming
// tempo decides the transition the tests get: 120 or about 115.4 BPM leads to a beat-locked blend,
// 150 BPM to a plain fade.
AutomixRunner two_track_runner(float incoming_bpm) {
  AutomixRunner r;
  r.queue = {track("/a", 200, 120.0f), track("/b", 200, incoming_bpm)};
  r.running = true;
  r.phase = AutomixPhase::LoadingNext;
  return r;
}

// The whole life of a beat-locked blend from deck 0 to deck 1 with a tempo ratio of 1.04.
TEST(AutomixRunner, BeatLockedTransitionFromLoadToRateGlide) {
  // 120 / 1.04 is about 115.4 BPM, or 0.52 s per beat. Played at rate 1.04 those beats last 0.5 s,
  // the same as on deck 0.
  AutomixRunner r = two_track_runner(120.0f / 1.04f);
  const DeckView a_playing{DS::Playing, "/a", 10.0, 1.0f, 0.0f, 0.5};

  auto acts = automix_pass(r, snap(a_playing, {}));
  ASSERT_TRUE(r.transition);
  EXPECT_EQ(r.transition->style, TransitionStyle::BeatLocked);
  // The blend is planned 30 s before the end of the 200 s track. It lasts 32 beats of 0.5 s, so it
  // runs from 170 to 186 s, and the positions used below follow from that.
  EXPECT_DOUBLE_EQ(r.transition->start_at_secs, 170.0);
  EXPECT_TRUE(has(acts, automix::LoadTrack{"/b", 1}));
  EXPECT_TRUE(automix_pass(r, snap(a_playing, {})).empty());  // the load is in flight

  // Shows the load as finished: deck 1 now holds /b, stopped at its start. This is what moves the
  // runner on from loading to cued.
  const DeckView b_loaded{DS::Stopped, "/b", 0.0, 1.0f, 0.0f, 0.52};
  acts = automix_pass(r, snap(a_playing, b_loaded));
  EXPECT_TRUE(has(acts, automix::Seek{1, 0.0}));
  // The incoming lows are already down before the deck is started, so the two basses do not sound
  // at full level together when the blend begins.
  EXPECT_TRUE(has(acts, automix::SetLowEq{1, -26.0f}));
  EXPECT_EQ(r.phase, AutomixPhase::Cued);

  DeckView a = a_playing;
  // Just short of the two-second lead, which begins at 168.0, so no rate may be sent yet.
  a.pos = 167.9;
  EXPECT_TRUE(all_of<automix::SetRate>(automix_pass(r, snap(a, b_loaded))).empty());
  a.pos = 168.0;  // two seconds before the start: the incoming tempo is set
  acts = automix_pass(r, snap(a, b_loaded));
  ASSERT_EQ(all_of<automix::SetRate>(acts).size(), 1u);
  EXPECT_NEAR(all_of<automix::SetRate>(acts)[0].rate, 1.04f, 1e-6);
  // Still inside the lead, but the rate has gone out once and must not be repeated on each pass.
  a.pos = 169.0;
  EXPECT_TRUE(all_of<automix::SetRate>(automix_pass(r, snap(a, b_loaded))).empty());
  a.pos = 170.0;
  acts = automix_pass(r, snap(a, b_loaded));
  EXPECT_TRUE(has(acts, automix::Play{1}));
  EXPECT_EQ(r.phase, AutomixPhase::Transitioning);

  // Deck 1 as it looks after the Play: running at 1.04 and in phase with deck 0, so drift
  // correction has nothing to add to the actions checked below.
  DeckView b{DS::Playing, "/b", 0.5, 1.04f, 0.0f, 0.52};
  a.pos = 171.0;
  acts = automix_pass(r, snap(a, b));
  EXPECT_TRUE(has(acts, automix::SyncToMaster{1}));  // first pass with both playing
  ASSERT_EQ(all_of<automix::SetCrossfader>(acts).size(), 1u);
  // One second into a blend of 16 s is 1/16 of the way. The lows are exchanged at the same pace:
  // the incoming deck has come up to -24.375 and the outgoing one has gone down to -1.625. These
  // values are exact in a float, so has can compare them.
  EXPECT_FLOAT_EQ(all_of<automix::SetCrossfader>(acts)[0].position, 1.0f / 16.0f);
  EXPECT_TRUE(has(acts, automix::SetLowEq{1, -26.0f * 15.0f / 16.0f}));
  EXPECT_TRUE(has(acts, automix::SetLowEq{0, -26.0f / 16.0f}));

  a.pos = 186.0;  // 32 beats of 0.5 s later
  acts = automix_pass(r, snap(a, b));
  EXPECT_TRUE(has(acts, automix::Pause{0}));
  // The deck that leaves gets its normal rate back, so the next track loaded there does not
  // inherit an altered one.
  EXPECT_TRUE(has(acts, automix::SetRate{0, 1.0f}));
  EXPECT_TRUE(has(acts, automix::SetCrossfader{1.0f}));
  EXPECT_EQ(r.current_deck, 1);
  EXPECT_EQ(r.index, 1u);
  // With two tracks in the queue nothing follows /b, so the runner goes to the end of the set
  // instead of loading again.
  EXPECT_EQ(r.phase, AutomixPhase::EndOfSet);
  ASSERT_TRUE(r.rate_glide);

  // Deck 1 glides back from about 1.04 to 1.0 at 0.0005 per pass: about 80 passes.
  int passes = 0;
  float last = 0.0f;
  const DeckView a_paused{DS::Paused, "/a", 186.0};
  // The snapshot keeps showing rate 1.04 on deck 1, so the glide has to advance from the runner's
  // own state. The limit of 200 ends the loop should the glide never finish.
  while (r.rate_glide && passes < 200) {
    const auto rates = all_of<automix::SetRate>(automix_pass(r, snap(a_paused, b)));
    ASSERT_EQ(rates.size(), 1u);
    EXPECT_EQ(rates[0].deck, 1);
    last = rates[0].rate;
    ++passes;
  }
  EXPECT_NEAR(passes, 80, 1);
  // The last step must land on exactly 1.0, not merely close to it, whatever rounding the small
  // steps have gathered.
  EXPECT_EQ(last, 1.0f);
}

// Starts in the middle of a blend with deck 1 a fifth of a beat off. One bad reading is ignored,
// two in a row cause a resync, and a pause follows so that the correction can take effect before
// the next one.
TEST(AutomixRunner, DriftResyncsAfterTwoStrikesThenWaitsTenPasses) {
  AutomixRunner r = two_track_runner(120.0f / 1.04f);
  r.transition = plan_transition(r.queue[0], r.queue[1]);
  r.phase = AutomixPhase::Transitioning;
  // Marks the first sync as done. Otherwise the first pass with both decks playing would send one,
  // and it could not be told apart from a resync caused by drift.
  r.synced = true;
  r.last_rate = 1.04f;
  const DeckView a{DS::Playing, "/a", 171.0, 1.0f, 0.0f, 0.5};
  DeckView b{DS::Playing, "/b", 0.5, 1.04f, 0.2f, 0.52};

  auto acts = automix_pass(r, snap(a, b));  // first strike
  EXPECT_TRUE(all_of<automix::SyncToMaster>(acts).empty());
  acts = automix_pass(r, snap(a, b));  // second strike: resync, and nothing else this pass
  EXPECT_TRUE(has(acts, automix::SyncToMaster{1}));
  EXPECT_TRUE(all_of<automix::SetCrossfader>(acts).empty());
  int waited = 0;
  // The drift stays at 0.2 throughout. Nine passes stay without a resync and the tenth sends one,
  // which makes the count 10.
  do {
    acts = automix_pass(r, snap(a, b));
    ++waited;
  } while (all_of<automix::SyncToMaster>(acts).empty() && waited < 50);
  EXPECT_EQ(waited, 10);

  // A small drift only nudges the incoming rate: 0.1 beat ahead slows it by 0.6 %.
  b.phase = 0.1f;
  // Clears the strikes left by the large drift, so the pass below is judged on the small one
  // alone.
  r.drift_strikes = 0;
  acts = automix_pass(r, snap(a, b));
  const auto rates = all_of<automix::SetRate>(acts);
  ASSERT_EQ(rates.size(), 1u);
  EXPECT_NEAR(rates[0].rate, 1.04f * 0.994f, 1e-5);
}

// Deck 0 has stopped at 200 s in mid-blend. Its position can no longer drive the fade, so the
// runner jumps to the final state instead of waiting.
TEST(AutomixRunner, AnOutgoingTrackThatEndsCompletesTheBlendAtOnce) {
  AutomixRunner r = two_track_runner(120.0f);
  r.queue.push_back(track("/c", 200, 120.0f));
  r.transition = plan_transition(r.queue[0], r.queue[1]);
  r.phase = AutomixPhase::Transitioning;
  r.synced = true;
  const auto acts = automix_pass(r, snap({DS::Stopped, "/a", 200.0, 1.0f, std::nullopt, 0.5},
                                         {DS::Playing, "/b", 3.0, 1.0f, 0.0f, 0.5}));
  EXPECT_TRUE(has(acts, automix::SetCrossfader{1.0f}));
  EXPECT_EQ(r.current_deck, 1);
  EXPECT_EQ(r.phase, AutomixPhase::LoadingNext);  // a third track follows
  EXPECT_FALSE(r.rate_glide);                     // no rate was changed
}

// Someone has put another file on the deck that held the cued track. The first pass only takes the
// phase back to loading; the second one asks for /b again.
TEST(AutomixRunner, AReplacedCuedTrackIsLoadedAgain) {
  AutomixRunner r = two_track_runner(120.0f);
  r.transition = plan_transition(r.queue[0], r.queue[1]);
  r.phase = AutomixPhase::Cued;
  const DeckView a{DS::Playing, "/a", 20.0, 1.0f, 0.0f, 0.5};
  automix_pass(r, snap(a, {DS::Stopped, "/other.mp3"}));
  EXPECT_EQ(r.phase, AutomixPhase::LoadingNext);
  EXPECT_TRUE(
      has(automix_pass(r, snap(a, {DS::Stopped, "/other.mp3"})), automix::LoadTrack{"/b", 1}));
}

TEST(AutomixRunner, SkipNowStartsAPlainFadeAtOnceAndABeatLockedOneOnTheNextBeat) {
  AutomixRunner plain = two_track_runner(150.0f);
  plain.transition = plan_transition(plain.queue[0], plain.queue[1]);
  // 150 against 120 BPM is too far apart for beat matching, so this pair is planned as a plain
  // fade. The later asserts depend on that choice.
  ASSERT_EQ(plain.transition->style, TransitionStyle::PlainFade);
  plain.phase = AutomixPhase::Cued;
  plain.transition_now = true;
  auto acts = automix_pass(plain, snap({DS::Playing, "/a", 50.3}, {DS::Stopped, "/b"}));
  EXPECT_TRUE(has(acts, automix::Play{1}));
  // A plain fade has no beat to wait for, so the planned start is moved to the current position.
  EXPECT_DOUBLE_EQ(plain.transition->start_at_secs, 50.3);

  AutomixRunner locked = two_track_runner(120.0f);
  locked.transition = plan_transition(locked.queue[0], locked.queue[1]);
  locked.phase = AutomixPhase::Cued;
  locked.transition_now = true;
  acts =
      automix_pass(locked, snap({DS::Playing, "/a", 50.3, 1.0f, 0.6f, 0.5}, {DS::Stopped, "/b"}));
  // Deck 0 is 0.6 into its beat, so 0.4 of a beat is left. At 0.5 s per beat that is 0.2 s, and
  // the start moves from 50.3 to 50.5.
  EXPECT_DOUBLE_EQ(locked.transition->start_at_secs, 50.5);
  EXPECT_TRUE(all_of<automix::Play>(acts).empty());
  // The start time has changed, but the news is held in the runner and leaves as PublishState with
  // the actions of the next pass.
  EXPECT_TRUE(locked.publish_pending);
  acts =
      automix_pass(locked, snap({DS::Playing, "/a", 50.5, 1.0f, 0.0f, 0.5}, {DS::Stopped, "/b"}));
  EXPECT_TRUE(has(acts, automix::Play{1}));
  EXPECT_TRUE(has(acts, automix::PublishState{}));
}

// The last track plays out undisturbed. Once it stops, the end is announced a single time; the
// ended flag keeps later passes on the same snapshot silent.
TEST(AutomixRunner, OneTrackSetEndsOnceWhenTheTrackStops) {
  AutomixRunner r;
  r.queue = {track("/a", 100, std::nullopt)};
  r.running = true;
  r.phase = AutomixPhase::EndOfSet;
  EXPECT_TRUE(automix_pass(r, snap({DS::Playing, "/a", 50.0}, {})).empty());
  const auto acts = automix_pass(r, snap({DS::Stopped, "/a", 100.0}, {}));
  EXPECT_TRUE(r.ended);
  EXPECT_EQ(acts.size(), 1u);
  EXPECT_TRUE(has(acts, automix::PublishState{}));
  EXPECT_TRUE(automix_pass(r, snap({DS::Stopped, "/a", 100.0}, {})).empty());
}

// With both decks paused the runner does nothing at all, and even a pending state message is kept
// for later. The halted flag has the same effect although a deck is playing.
TEST(AutomixRunner, IdleWhileBothDecksArePausedOrHalted) {
  AutomixRunner r = two_track_runner(120.0f);
  r.publish_pending = true;
  EXPECT_TRUE(automix_pass(r, snap({DS::Paused, "/a"}, {DS::Paused})).empty());
  EXPECT_TRUE(r.publish_pending);  // waits as well
  r.halted = true;
  EXPECT_TRUE(automix_pass(r, snap({DS::Playing, "/a"}, {})).empty());
}

// The first track counts as started only once a snapshot shows its deck playing it: until then
// the pass asks again, also with both decks paused, and lets a load already under way land first.
TEST(AutomixRunner, StartingGoesOnUntilTheFirstTrackIsHeard) {
  AutomixRunner r = two_track_runner(120.0f);
  r.starting = true;
  // The pair tells the pass for each deck whether a load is under way. Deck 0 is busy, so the
  // runner must not ask for a load on top of it.
  EXPECT_TRUE(automix_pass(r, snap({}, {}), {true, false}).empty()) << "deck A is being loaded";
  EXPECT_TRUE(has(automix_pass(r, snap({DS::Paused, "/x"}, {DS::Paused, "/y"})),
                  automix::LoadTrack{"/a", 0}));
  EXPECT_TRUE(automix_pass(r, snap({}, {}), {true, false}).empty()) << "its own load";

  struct Case {
    const char* state;
    DeckView a;
    std::vector<AutomixAction> want;
  };
  const std::vector<Case> cases = {
      {"loaded, stopped at its start", {DS::Stopped, "/a", 0.0}, {automix::Play{0}}},
      {"paused with deck B paused", {DS::Paused, "/a", 12.0}, {automix::Play{0}}},
      {"at its end", {DS::Stopped, "/a", 200.0}, {automix::Seek{0, 0.0}, automix::Play{0}}},
  };
  // Whole action lists are compared, so order counts too: a deck at its end has to be moved back
  // to 0 before it is told to play.
  for (const auto& c : cases) {
    const EngineSnapshot s = snap(c.a, {DS::Paused, "/y"});
    // Asked on every pass until the deck is seen playing.
    EXPECT_EQ(automix_pass(r, s), c.want) << c.state;
    EXPECT_EQ(automix_pass(r, s), c.want) << c.state;
    EXPECT_TRUE(r.starting) << c.state;
  }
  EXPECT_TRUE(automix_pass(r, snap({DS::Playing, "/a", 0.1}, {DS::Paused, "/y"})).empty());
  EXPECT_FALSE(r.starting);
  EXPECT_FALSE(r.start_load_requested);
  // Begun: both decks paused by the operator hold the set again.
  EXPECT_TRUE(automix_pass(r, snap({DS::Paused, "/a", 5.0}, {DS::Paused, "/y"})).empty());
}

// A load of the same file that lands on the deck on air after the set began leaves the track
// stopped at its start; the runner plays it again. A track that has played out, or one the
// operator paused, is left as it is.
TEST(AutomixRunner, TheDeckOnAirIsStartedAgainAfterALateLoadOfItsTrack) {
  AutomixRunner r = two_track_runner(120.0f);
  // Notes the load of /b as already requested, so that this test is about the deck on air.
  r.pending_load = "/b";
  EXPECT_TRUE(has(automix_pass(r, snap({DS::Stopped, "/a", 0.0}, {})), automix::Play{0}));
  for (const DeckView& a : {DeckView{DS::Stopped, "/a", 200.0}, DeckView{DS::Paused, "/a", 3.0},
                            DeckView{DS::Stopped, "/other", 0.0}}) {
    EXPECT_TRUE(all_of<automix::Play>(automix_pass(r, snap(a, {}))).empty()) << a.pos;
  }
}

// Stands in for the engine and the outside world. It records actions, errors and events, and can
// raise the stop flag from within execute, which lets a test run the tick loop on its own thread
// and still get control back.
class FakeHost : public AutomixHost {
 public:
  bool engine_running() override { return running; }
  EngineSnapshot read_snapshot() override { return snapshot; }
  void execute(std::vector<AutomixAction> actions) override {
    ++passes_with_actions;
    for (auto& a : actions) executed.push_back(std::move(a));
    // Counts calls, not single actions. The stop pointer is used once the count reaches
    // stop_after, so a test that lowers the limit must set the pointer first.
    if (passes_with_actions >= stop_after) stop->store(true);
  }
  void publish_engine_stopped() override { ++engine_stopped_events; }
  std::expected<void, std::string> load_with_analysis(std::uint8_t,
                                                      const std::string& path) override {
    if (path == failing) return std::unexpected(std::string("no such file"));
    return {};
  }
  void publish_state(std::optional<std::string> error) override { errors.push_back(error); }

  bool running = true;
  EngineSnapshot snapshot;
  std::string failing;
  std::atomic<bool>* stop = nullptr;
  int stop_after = 1000;
  int passes_with_actions = 0;
  int engine_stopped_events = 0;
  std::vector<AutomixAction> executed;
  std::vector<std::optional<std::string>> errors;
};

// A track that cannot be loaded is taken out of the queue, and everything prepared for it goes as
// well: the planned transition, the pending load and the note that its rate was sent. The runner
// can then start afresh with the track that moves up.
TEST(AutomixLoad, AFailedNextTrackLeavesTheSet) {
  Guarded<AutomixRunner> runner(two_track_runner(120.0f));
  runner.with([](AutomixRunner& r) {
    r.queue.push_back(track("/c", 200, 120.0f));
    r.transition = plan_transition(r.queue[0], r.queue[1]);
    r.phase = AutomixPhase::Cued;
    r.rate_sent = true;
    r.pending_load = "/b";
  });
  FakeHost host;
  host.failing = "/b";
  automix_load_next(host, runner, 1, "/b");
  runner.with([](AutomixRunner& r) {
    // A failed ASSERT in here leaves the lambda only; the test itself carries on after it.
    ASSERT_EQ(r.queue.size(), 2u);
    EXPECT_EQ(r.queue[1].filepath, "/c");
    EXPECT_FALSE(r.transition);
    EXPECT_FALSE(r.pending_load);
    EXPECT_EQ(r.phase, AutomixPhase::LoadingNext);
    EXPECT_FALSE(r.rate_sent);
    EXPECT_TRUE(r.publish_pending);
  });
  ASSERT_EQ(host.errors.size(), 1u);
  EXPECT_EQ(host.errors[0], "Failed to load /b: no such file");

  // The track that should start the set fails: the set starts with the next one.
  runner.with([](AutomixRunner& r) {
    r.starting = true;
    r.start_load_requested = true;
  });
  host.failing = "/a";
  automix_load_next(host, runner, 0, "/a");
  runner.with([](AutomixRunner& r) {
    ASSERT_EQ(r.queue.size(), 1u);
    EXPECT_EQ(r.queue[0].filepath, "/c");
    // The request was for /a, which is gone. Clearing the flag lets a later pass ask for /c, now
    // first in the queue.
    EXPECT_FALSE(r.start_load_requested);
  });

  // A load that works changes nothing and says nothing.
  host.errors.clear();
  automix_load_next(host, runner, 1, "/c");
  EXPECT_TRUE(host.errors.empty());
}

TEST(AutomixTick, RunsPassesUntilStoppedAndReportsALostEngineOnce) {
  std::atomic<bool> stop{false};
  Guarded<AutomixRunner> runner(two_track_runner(120.0f));
  FakeHost host;
  host.stop = &stop;
  // The first pass that yields actions raises the stop flag, and that ends the loop.
  host.stop_after = 1;
  host.snapshot = snap({DS::Playing, "/a", 10.0}, {});
  automix_tick(stop, host, runner, std::chrono::milliseconds(1));
  EXPECT_TRUE(has(host.executed, automix::LoadTrack{"/b", 1}));
  EXPECT_EQ(host.engine_stopped_events, 0);

  stop = false;
  host.running = false;
  // The stop flag is down, so it is the lost engine that ends this call, after one event.
  automix_tick(stop, host, runner, std::chrono::milliseconds(1));
  EXPECT_EQ(host.engine_stopped_events, 1);

  stop = true;  // being stopped anyway: no event
  automix_tick(stop, host, runner, std::chrono::milliseconds(1));
  EXPECT_EQ(host.engine_stopped_events, 1);
}

// The status is derived from the runner's queue and index. The next track has its own field and is
// not repeated in the upcoming list, and the start time and style appear once a transition is
// planned.
TEST(AutomixStatusReport, ListsWhatIsPlayingAndWhatFollows) {
  AutomixRunner r = two_track_runner(120.0f);
  r.queue.push_back(track("/c", 200, 120.0f));
  r.queue.push_back(track("/d", 200, 120.0f));
  auto s = automix_status(r);
  EXPECT_EQ(s.current_filepath, "/a");
  EXPECT_EQ(s.next_filepath, "/b");
  EXPECT_EQ(s.upcoming, (std::vector<std::string>{"/c", "/d"}));
  EXPECT_FALSE(s.transition_start_secs);
  r.transition = plan_transition(r.queue[0], r.queue[1]);
  s = automix_status(r);
  EXPECT_EQ(s.transition_start_secs, r.transition->start_at_secs);
  EXPECT_EQ(s.transition_style, TransitionStyle::BeatLocked);
  EXPECT_EQ(automix_phase_name(s.phase), "loading_next");
  EXPECT_EQ(transition_style_name(*s.transition_style), "beatlocked");
  // Four tracks have indexes 0 to 3, so 4 is just past the end: no current track is reported and
  // the queue is not read there.
  r.index = 4;
  EXPECT_FALSE(automix_status(r).current_filepath);
}

}  // namespace
}  // namespace orv::dj
