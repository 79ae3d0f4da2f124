// The karaoke player's channel under bursts: setters fold into the waiting one of their kind in
// order with the commands around them, a seek drops the waiting seeks of the same song, what must
// happen is never folded or refused, a Stop drops the seeks it would undo, and the room a long
// line took is given back.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "playback/player_commands.hpp"

namespace orv::playback {
namespace {

using ::testing::ElementsAreArray;

// A command as the tables write it.
std::string text(const PlayerCommand& command) {
  // There is one overload for each command and no catch-all, so a command kind added to the
  // variant stops this from compiling until it has a text. Numbers print in their shortest form,
  // which is why the tables say "vol 1" and "vol 0.5" for floats.
  struct Visitor {
    std::string operator()(const player::Play& c) { return "play " + c.request.path; }
    std::string operator()(const player::Pause&) { return "pause"; }
    std::string operator()(const player::Resume&) { return "resume"; }
    std::string operator()(const player::Stop&) { return "stop"; }
    std::string operator()(const player::SetVolume& c) { return fmt::format("vol {}", c.volume); }
    std::string operator()(const player::SetVocalsVolume& c) {
      return fmt::format("vocals {}", c.volume);
    }
    std::string operator()(const player::SetVocals2Volume& c) {
      return fmt::format("vocals2 {}", c.volume);
    }
    std::string operator()(const player::SetPitch& c) {
      return fmt::format("pitch {}", c.semitones);
    }
    std::string operator()(const player::SetTempo& c) { return fmt::format("tempo {}", c.ratio); }
    std::string operator()(const player::Seek& c) { return fmt::format("seek {}", c.secs); }
    std::string operator()(const player::SetAutoAdvance& c) {
      return fmt::format("auto {}", c.enabled);
    }
    std::string operator()(const player::SetOutputDevice& c) {
      // A switch without a device name means the default device and prints as such.
      return "device " + c.device.value_or("default");
    }
  };
  return std::visit(Visitor{}, command);
}

// One step of a case: a command sent, or "take": the playback thread takes the oldest one (it is
// then being applied and no longer folds).
struct Step {
  // Empty means that this step takes a command instead of sending one.
  std::optional<PlayerCommand> send;
  static Step take() { return Step{}; }
};
Step s(PlayerCommand c) {
  return Step{std::move(c)};
}
Step play(std::string path) {
  // Only the path is given; the rest of the request keeps its defaults, since the channel's order
  // is all that the tables look at.
  return s(player::Play{PlayRequest{std::move(path)}});
}
Step vol(float v) {
  return s(player::SetVolume{v});
}
Step seek(double secs) {
  return s(player::Seek{secs});
}

// Counts from 1 to n inclusive, so the last step lands exactly on the end value: with n = 30 a
// fade of 1 - i / 30 ends at 0, and one of i / 30 ends at 1.
std::vector<Step> repeat(int n, auto make) {
  std::vector<Step> steps;
  for (int i = 1; i <= n; ++i) steps.push_back(make(i));
  return steps;
}
// Lets the tables write a sequence as a sum of bursts and single steps. The left side is taken by
// value and extended, so neither operand changes.
std::vector<Step> operator+(std::vector<Step> a, const std::vector<Step>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Sends the steps and answers what the thread gets, in order: what it took during the steps,
// then what still waits.
std::vector<std::string> applied(const std::vector<Step>& steps) {
  // Each case starts with a fresh, open channel, so nothing waits from the case before.
  PlayerChannel channel;
  std::vector<std::string> got;
  for (const Step& step : steps) {
    if (step.send) {
      // A refused send is reported with the command's text but does not end the case, so the final
      // comparison still shows what got through.
      EXPECT_TRUE(channel.send(*step.send)) << text(*step.send);
    } else if (auto taken = channel.receive()) {
      got.push_back(text(*taken));
    }
  }
  // Whatever no step took is emptied in one go, in queue order, and joins the end of the same
  // list.
  for (const auto& c : channel.drain()) got.push_back(text(c));
  return got;
}

TEST(PlayerChannel, BurstsFoldInOrderAndWhatMustHappenStays) {
  // One row of the table: a sentence that names the rule, the steps sent, and the texts the thread
  // must get in exactly this order.
  struct Case {
    const char* what;
    std::vector<Step> steps;
    std::vector<std::string> expected;
  };
  // A fade's 30 steps on the way down from 1.
  auto fade_down = repeat(30, [](int i) { return vol(1.0f - i / 30.0f); });
  // Sliders of every kind dragged together from step `from` to step `to`.
  auto every_kind = [](int from, int to) {
    // Each round sends six commands, one of every sliding kind, with the seek last. For steps 1 to
    // 50 the final round is volume 0.5 three times, pitch 5, tempo 1.5 and seek 50, and those are
    // the values that must be left of the 300 commands.
    std::vector<Step> steps;
    for (int i = from; i <= to; ++i)
      for (PlayerCommand c : {PlayerCommand{player::SetVolume{i / 100.0f}},
                              PlayerCommand{player::SetVocalsVolume{i / 100.0f}},
                              PlayerCommand{player::SetVocals2Volume{i / 100.0f}},
                              PlayerCommand{player::SetPitch{i / 10.0f}},
                              PlayerCommand{player::SetTempo{(100 + i) / 100.0f}},
                              PlayerCommand{player::Seek{static_cast<double>(i)}}})
        steps.push_back(s(std::move(c)));
    return steps;
  };
  // The three volumes share one argument because every_kind gives them the same value. The seek is
  // left out, since whether it survives depends on the command that follows.
  auto newest_values = [](const char* v, const char* pitch, const char* tempo) {
    return std::vector<std::string>{fmt::format("vol {}", v), fmt::format("vocals {}", v),
                                    fmt::format("vocals2 {}", v), fmt::format("pitch {}", pitch),
                                    fmt::format("tempo {}", tempo)};
  };
  // Flattens the parts into one expected list, so that groups of folded setters and single
  // commands can be written side by side.
  auto join = [](std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
  };
  // Play, pause, resume, stop and a device switch are fences: a volume, key or tempo folds only
  // into one of its kind waiting behind the latest fence. Auto-advance folds across them. A new
  // seek drops the waiting seeks back to the latest play and queues at the end instead of taking
  // their place. So in the alternating case auto-advance keeps the place it got at step 2 with the
  // value of step 3000, and seek 2999 stands behind it although it was sent earlier.
  const Case cases[] = {
      {"300 seeks leave the last", repeat(300, [](int i) { return seek(i); }), {"seek 300"}},
      {"bursts of every kind fold to one of each between the commands that must happen; the "
       "seek before the pause goes, the one before the play stays",
       every_kind(1, 50) + std::vector<Step>{s(player::Pause{})} + every_kind(51, 80) +
           std::vector<Step>{play("a")} + every_kind(81, 90) +
           std::vector<Step>{s(player::Resume{})},
       join({newest_values("0.5", "5", "1.5"),
             {"pause"},
             newest_values("0.8", "8", "1.8"),
             {"seek 80", "play a"},
             newest_values("0.9", "9", "1.9"),
             {"seek 90", "resume"}})},
      {"each value keeps its newest in the place of its first; the newest seek queues in its own",
       {vol(0.1f), s(player::SetPitch{1}), vol(0.2f), s(player::SetTempo{1.1f}),
        s(player::SetPitch{2}), seek(5), vol(0.3f), s(player::SetVocalsVolume{0.5f}),
        s(player::SetVocals2Volume{0.6f}), s(player::SetVocalsVolume{0.7f}), seek(7)},
       {"vol 0.3", "pitch 2", "tempo 1.1", "vocals 0.7", "vocals2 0.6", "seek 7"}},
      {"seeks alternating with auto-advance leave one of each",
       repeat(3000,
              [](int i) { return i % 2 == 1 ? seek(i) : s(player::SetAutoAdvance{i % 4 == 0}); }),
       {"auto true", "seek 2999"}},
      {"auto-advance takes the waiting one's place across what must happen",
       {s(player::SetAutoAdvance{true}), play("a"), s(player::Pause{}),
        s(player::SetAutoAdvance{false})},
       {"auto false", "play a", "pause"}},
      {"seek, pause, seek, resume keeps the pauses and resumes in order and the newest seek",
       repeat(8,
              [](int i) {
                // The eight steps are seek 1, pause, seek 3, resume, seek 5, pause, seek 7,
                // resume. Each seek drops the one before it even across a pause or resume, so only
                // seek 7 is left, between the second pause and the second resume where it was
                // sent.
                return i % 4 == 1   ? seek(i)
                       : i % 4 == 2 ? s(player::Pause{})
                       : i % 4 == 3 ? seek(i)
                                    : s(player::Resume{});
              }),
       {"pause", "resume", "pause", "seek 7", "resume"}},
      {"a seek leaves the seek before a play, which moves the song the play crosses over",
       {seek(1), play("a"), s(player::Pause{}), seek(2)},
       {"seek 1", "play a", "pause", "seek 2"}},
      {"a key or volume never crosses a pause or resume",
       {s(player::SetPitch{1}), s(player::Pause{}), s(player::SetPitch{2}), vol(0.5f),
        s(player::Resume{}), s(player::SetPitch{3}), vol(0.6f)},
       {"pitch 1", "pause", "pitch 2", "vol 0.5", "resume", "pitch 3", "vol 0.6"}},
      {"a setter never folds across a play, which it must follow",
       {vol(0.1f), seek(10), play("a"), vol(0.2f), seek(20), vol(0.3f), seek(30)},
       {"vol 0.1", "seek 10", "play a", "vol 0.3", "seek 30"}},
      {"pause and resume are never folded, the setters between them are",
       {s(player::Pause{}), s(player::Pause{}), vol(0.2f), vol(0.3f), s(player::Resume{}),
        s(player::Pause{}), vol(0.4f), s(player::Resume{})},
       {"pause", "pause", "vol 0.3", "resume", "pause", "vol 0.4", "resume"}},
      {"a stop drops the waiting seeks and keeps the values",
       {play("a"), seek(10), vol(0.5f), seek(20), s(player::Stop{}), seek(30)},
       {"play a", "vol 0.5", "stop", "seek 30"}},
      {"a device switch drops the waiting seeks too; auto-advance stays",
       {seek(3), s(player::SetAutoAdvance{true}), s(player::SetOutputDevice{"Other"})},
       {"auto true", "device Other"}},
      {"what the thread took is applied even when a newer value follows",
       {seek(10), Step::take(), seek(20), seek(25)},
       {"seek 10", "seek 25"}},
      {"a fade-out then stop keeps its stop and its restore",
       fade_down + std::vector<Step>{s(player::Stop{}), vol(1.0f)},
       {"vol 0", "stop", "vol 1"}},
      {"a fade-out then play restores the level before the song",
       fade_down + std::vector<Step>{vol(1.0f), play("b")},
       {"vol 1", "play b"}},
      {"a fade-in after its play folds behind the play",
       std::vector<Step>{vol(0.0f), play("c")} + repeat(30, [](int i) { return vol(i / 30.0f); }),
       {"vol 0", "play c", "vol 1"}},
      {"the operator's volume during a fade replaces the fade's waiting step",
       std::vector<Step>{play("a")} + repeat(12, [](int i) { return vol(1.0f - i / 30.0f); }) +
           std::vector<Step>{vol(0.8f), s(player::Stop{})},
       {"play a", "vol 0.8", "stop"}},
  };
  // A failed case prints its sentence and the loop goes on, so one run shows every broken rule.
  for (const Case& c : cases) EXPECT_THAT(applied(c.steps), ElementsAreArray(c.expected)) << c.what;
}

// Looks at the size of the queue instead of its contents: it may grow as far as commands that
// cannot be folded demand, must shrink again afterwards, and must not grow at all under commands
// that fold.
TEST(PlayerChannel, NeverRefusesWhileOpenAndStaysSmallUnderSliders) {
  PlayerChannel channel;
  // A thousand plays while a file loads, each followed by a dragged slider: every play waits,
  // each with one volume behind it.
  for (int i = 0; i < 1000; ++i) {
    // The path is the play's number, so the checks on the drained line can tell which play stands
    // where.
    ASSERT_TRUE(channel.send(player::Play{PlayRequest{std::to_string(i)}}));
    // The fifty volumes behind one play fold into a single one holding the last value, 49 / 50 =
    // 0.98. The next play is a fence, so the following fifty start a new one.
    for (int step = 0; step < 50; ++step)
      ASSERT_TRUE(channel.send(player::SetVolume{step / 50.0f}));
  }
  // 1000 plays and 1000 volumes, out of 51000 commands sent.
  EXPECT_EQ(channel.size(), 2000u);
  EXPECT_GE(channel.room(), 2000u);
  const auto waiting = channel.drain();
  // The first and the last entry of the 2000 show that the order held from end to end and that the
  // last volume is the newest.
  EXPECT_EQ(text(waiting[0]), "play 0");
  EXPECT_EQ(text(waiting[1999]), "vol 0.98");
  // The room the long line needed is given back once it has gone, and stays put under a burst
  // that folds.
  EXPECT_EQ(channel.room(), PlayerChannel::kCapacity);
  // Only a seek and an auto-advance can wait here, and each replaces the waiting one of its kind,
  // so 200000 sends must never need more than the basic room.
  for (int i = 0; i < 100000; ++i) {
    ASSERT_TRUE(channel.send(player::Seek{static_cast<double>(i)}));
    ASSERT_TRUE(channel.send(player::SetAutoAdvance{i % 2 == 0}));
    // Taking a command in every third round lets new commands meet a queue that has just lost its
    // oldest entry as well as one where both kinds still wait.
    if (i % 3 == 0) (void)channel.receive();
  }
  EXPECT_LE(channel.size(), 2u);
  EXPECT_EQ(channel.room(), PlayerChannel::kCapacity);

  channel.close();
  // One command that must happen and one that folds: a closed channel refuses both with the same
  // error, even though nothing waits that could be folded into.
  for (const PlayerCommand& c : {PlayerCommand{player::Stop{}}, PlayerCommand{player::Seek{1}}}) {
    auto sent = channel.send(c);
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error(), "sending on a closed channel");
  }
}

}  // namespace
}  // namespace orv::playback
