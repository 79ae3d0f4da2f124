// The upload queue on real files: the file's bytes, ids, the view and its event, the worker's
// wake-up, failed saves that leave nothing changed, and what start-up makes of the file.
#include "stems/queue.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "file_helpers.hpp"
#include "support/temp_dir.hpp"

namespace orv::stems {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::ordered_json;
using testing::names_in;
using testing::read_all;
using testing::write_all;

// 2026-12-15 03:21:02.5 UTC
const SysTime kNow = SysTime{} + std::chrono::nanoseconds(1797304862500000000LL);

// Each test has its own folder, a clock it moves by hand and a sink that records events. The queue
// file lies in a data folder that does not exist at first, so the first save also has to make that
// folder.
class UploadQueue : public ::testing::Test {
 protected:
  fs::path file() const { return dir.path() / "data" / "nb_upload_queue.json"; }
  // The state is made on first use and then kept, so all calls in one test share the same items,
  // counter and wake channel.
  NbQueueState& state() {
    if (!state_) state_ = std::make_unique<NbQueueState>(file(), std::vector<QueueItem>{}, wake);
    return *state_;
  }
  std::vector<std::string> ids() {
    std::vector<std::string> out;
    for (const auto& item : state().queue.lock()->items) out.push_back(item.id);
    return out;
  }
  // The deadline is the present moment, so this does not block. It also takes the message it
  // finds, so a second call answers only for a further one.
  bool woken() {
    return wake->wait_until(std::chrono::steady_clock::now()) == WakeChannel::Wait::Message;
  }

  testing::TempDir dir{"orv-stems-queue"};
  ManualClock clock{kNow};
  RecordingEventSink events;
  std::shared_ptr<WakeChannel> wake = std::make_shared<WakeChannel>();
  std::unique_ptr<NbQueueState> state_;
};

// The file keeps the declared order of the fields, unlike the view sent to listeners, whose keys
// are sorted. Quotes are escaped and letters such as ï stay as UTF-8.
TEST_F(UploadQueue, FileHoldsItemsInDeclaredOrderPrettyPrinted) {
  EXPECT_EQ(queue_file_text({}), "{\n  \"items\": []\n}");
  const QueueItem item{"5-1", "/m/a \"b\".mp3", "Art", "Tït", true, false, true, "bg2"};
  EXPECT_EQ(queue_file_text({item}),
            "{\n  \"items\": [\n    {\n"
            "      \"id\": \"5-1\",\n"
            "      \"path\": \"/m/a \\\"b\\\".mp3\",\n"
            "      \"artist\": \"Art\",\n"
            "      \"title\": \"Tït\",\n"
            "      \"harmony\": true,\n"
            "      \"hq\": false,\n"
            "      \"online_lyrics\": true,\n"
            "      \"title_screen\": \"bg2\"\n"
            "    }\n  ]\n}");
}

TEST_F(UploadQueue, AddGivesCountedIdsSkipsBlankPathsAndSavesWakesAndTells) {
  // An error is set first so that the null lastError in the view below proves that the add cleared
  // it.
  nb_queue_set_last_error(state(), "earlier failure");
  auto view = nb_queue_add(state(),
                           {{.path = "/m/one.mp3", .artist = " A ", .title = "T"},
                            {.path = " \t "},
                            {.path = "/m/two.mp3", .hq = true, .title_screen = "bg1"}},
                           clock, events);
  ASSERT_TRUE(view) << view.error();
  // An id is the clock's time in nanoseconds, a dash and a counter. Both items share the time, so
  // the counter keeps them apart. The blank path used up no number: the second kept item gets 2,
  // not 3.
  EXPECT_THAT(ids(), ::testing::ElementsAre("1797304862500000000-1", "1797304862500000000-2"));
  // Keys in byte order at every level; the fields as given, untrimmed.
  EXPECT_EQ(view->dump(),
            R"({"items":[{"artist":" A ","harmony":false,"hq":false,"id":"1797304862500000000-1",)"
            R"("online_lyrics":false,"path":"/m/one.mp3","title":"T","title_screen":""},)"
            R"({"artist":"","harmony":false,"hq":true,"id":"1797304862500000000-2",)"
            R"("online_lyrics":false,"path":"/m/two.mp3","title":"","title_screen":"bg1"}],)"
            R"("lastError":null,"uploading":null})");
  // What was saved must match what is held in memory, as the file is all that a restart has to go
  // on.
  EXPECT_EQ(read_all(file()), queue_file_text(state().queue.lock()->items));
  EXPECT_TRUE(woken());
  auto sent = events.take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].name, "nb-queue-changed");
  EXPECT_FALSE(sent[0].window.has_value());
  // The event carries the same view that the caller gets back.
  EXPECT_EQ(sent[0].payload, *view);

  // The counter goes on; a fresh state (a restart) starts it again at 1.
  clock.advance(1s);
  ASSERT_TRUE(nb_queue_add(state(), {{.path = "/m/three.mp3"}}, clock, events));
  // One second later the time part has grown by 1000000000, while the counter moves on from 2 to
  // 3.
  EXPECT_EQ(ids().back(), "1797304863500000000-3");
  NbQueueState restarted(file(), state().queue.lock()->items, wake);
  ASSERT_TRUE(nb_queue_add(restarted, {{.path = "/m/four.mp3"}}, clock, events));
  // The counter is not worked out from the restored items. The new id ends in -1 like the first
  // one and differs only in its time part.
  EXPECT_EQ(restarted.queue.lock()->items.back().id, "1797304863500000000-1");
}

TEST_F(UploadQueue, AddingNothingStillSavesClearsWakesAndTells) {
  nb_queue_set_last_error(state(), "earlier failure");
  // A list with only blank paths is not an error: it goes through every step of a normal add with
  // no new items.
  auto view = nb_queue_add(state(), {{.path = ""}}, clock, events);
  ASSERT_TRUE(view);
  EXPECT_EQ(view->dump(), R"({"items":[],"lastError":null,"uploading":null})");
  EXPECT_EQ(read_all(file()), "{\n  \"items\": []\n}");
  EXPECT_TRUE(woken());
  EXPECT_EQ(events.take().size(), 1u);
}

TEST_F(UploadQueue, ItemIdsBeforeTheEpochUseZero) {
  // Five seconds before the epoch would give a negative number, so the time part is held at 0.
  EXPECT_EQ(queue_item_id(SysTime{} - 5s, 3), "0-3");
}

TEST_F(UploadQueue, FailedAddChangesNothing) {
  ASSERT_TRUE(nb_queue_add(state(), {{.path = "/m/kept.mp3"}}, clock, events));
  // This takes the wake-up of the first add. Otherwise the check after the failed add would find
  // that old message.
  ASSERT_TRUE(woken());
  events.take();
  nb_queue_set_last_error(state(), "earlier failure");
  // The folder the file should live in is a plain file: no save can succeed.
  write_all(dir.path() / "blocker", "x");
  // The path is changed under the queue's lock, after one good save, so only the next save fails.
  state().queue.lock()->file = dir.path() / "blocker" / "nb_upload_queue.json";

  auto failed = nb_queue_add(state(), {{.path = "/m/new.mp3"}}, clock, events);
  ASSERT_FALSE(failed);
  EXPECT_FALSE(failed.error().empty());
  ASSERT_EQ(ids().size(), 1u);
  // The counter holds the last number given out. One item was kept, so it stays at 1, and the
  // failed add has used up nothing.
  EXPECT_EQ(state().queue.lock()->next_seq, 1u);
  EXPECT_EQ(nb_queue_view(state())["lastError"], "earlier failure");
  EXPECT_FALSE(woken());
  EXPECT_TRUE(events.take().empty());
}

TEST_F(UploadQueue, RemoveRefusesTheUploadAndToleratesUnknownIds) {
  ASSERT_TRUE(nb_queue_add(state(), {{.path = "/m/a.mp3"}, {.path = "/m/b.mp3"}}, clock, events));
  // The ids are copied now because the list they come from changes with the removal further down.
  const auto [first, second] = std::pair{ids()[0], ids()[1]};
  events.take();

  // Marks the first item as the one being uploaded, which blocks its removal but not that of the
  // others.
  nb_queue_set_uploading(state(), first);
  auto refused = nb_queue_remove(state(), first, events);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "That song is uploading right now");
  EXPECT_EQ(ids().size(), 2u);
  EXPECT_TRUE(events.take().empty());

  // With the file deleted, any save would bring it back, so its absence afterwards proves that
  // none took place.
  fs::remove(file());
  auto unknown = nb_queue_remove(state(), "no-such-id", events);
  ASSERT_TRUE(unknown);
  EXPECT_EQ((*unknown)["items"].size(), 2u);
  EXPECT_FALSE(fs::exists(file()));  // nothing removed, nothing saved
  // An unknown id still sends the event, so listeners get the current view even though nothing
  // changed.
  EXPECT_EQ(events.take().size(), 1u);

  auto removed = nb_queue_remove(state(), second, events);
  ASSERT_TRUE(removed);
  EXPECT_THAT(ids(), ::testing::ElementsAre(first));
  EXPECT_EQ(read_all(file()), queue_file_text(state().queue.lock()->items));
  auto sent = events.take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].payload, *removed);
}

TEST_F(UploadQueue, FailedRemoveKeepsTheItem) {
  ASSERT_TRUE(nb_queue_add(state(), {{.path = "/m/a.mp3"}, {.path = "/m/b.mp3"}}, clock, events));
  const auto before = ids();
  events.take();
  write_all(dir.path() / "blocker", "x");
  state().queue.lock()->file = dir.path() / "blocker" / "nb_upload_queue.json";

  ASSERT_FALSE(nb_queue_remove(state(), before[0], events));
  // Comparing the whole list also checks that the item is still in its old place, not put back at
  // the end.
  EXPECT_EQ(ids(), before);
  EXPECT_TRUE(events.take().empty());
}

TEST_F(UploadQueue, RemoveItemDropsEveryMatchAndSavesOnlyWhenOneWent) {
  // Works on a bare record, without the state, its lock or events. The id x appears twice to show
  // that one call removes both.
  QueueRecord record{file(), {{.id = "x", .path = "/a"}, {.id = "y"}, {.id = "x"}}, 0};
  auto none = nb_queue_remove_item(record, "z");
  ASSERT_TRUE(none);
  // The result tells whether anything was removed. An id that is not found gives false, not an
  // error.
  EXPECT_FALSE(*none);
  EXPECT_FALSE(fs::exists(file()));
  auto some = nb_queue_remove_item(record, "x");
  ASSERT_TRUE(some);
  EXPECT_TRUE(*some);
  ASSERT_EQ(record.items.size(), 1u);
  EXPECT_EQ(read_all(file()), queue_file_text(record.items));
}

TEST_F(UploadQueue, RestoreReadsItemsWithDefaults) {
  fs::create_directories(file().parent_path());
  write_all(file(), R"({"items":[{"id":"1-1","path":"/a.mp3","artist":"A","title":"T","extra":1},
    {"id":"1-2","path":"/b.mp3","artist":"","title":"","harmony":true,"hq":true,
     "online_lyrics":true,"title_screen":"bg3"}]})");
  auto restored = nb_restore_queue(file(), clock);
  EXPECT_FALSE(restored.set_aside);
  ASSERT_EQ(restored.items.size(), 2u);
  // The first item lacks the three switches and the title screen, which come back as false and
  // empty. The unknown key "extra" is ignored.
  EXPECT_EQ(restored.items[0], (QueueItem{"1-1", "/a.mp3", "A", "T", false, false, false, ""}));
  EXPECT_EQ(restored.items[1], (QueueItem{"1-2", "/b.mp3", "", "", true, true, true, "bg3"}));
  // A file that does not exist simply means an empty queue.
  EXPECT_TRUE(nb_restore_queue(dir.path() / "missing.json", clock).items.empty());
}

TEST_F(UploadQueue, UnreadableFileIsSetAsideNotOverwritten) {
  struct Case {
    const char* text;
  };
  // The cases are a missing required field, broken JSON and valid JSON of the wrong shape. One bad
  // item is enough to set the whole file aside.
  const Case cases[] = {
      {R"({"items":[{"id":"1-1","path":"/a.mp3","artist":"A"}]})"},  // no title
      {"{\"items\": [ broken"},
      {"[]"},
  };
  fs::create_directories(file().parent_path());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The folder is emptied for each case. The clock stands still, so a file left from the case
    // before would hold the name that this one expects.
    for (const auto& name : names_in(file().parent_path())) fs::remove(file().parent_path() / name);
    write_all(file(), c.text);
    auto restored = nb_restore_queue(file(), clock);
    EXPECT_TRUE(restored.items.empty());
    // The name is built from the clock in UTC with the half second dropped: 03:21:02.5 becomes
    // 032102.
    EXPECT_EQ(restored.set_aside,
              file().parent_path() / "nb_upload_queue.corrupt-20261215-032102.json");
    EXPECT_FALSE(fs::exists(file()));
    // The old text must survive byte for byte, so that the songs in it are not lost.
    EXPECT_EQ(read_all(file().parent_path() / "nb_upload_queue.corrupt-20261215-032102.json"),
              c.text);
  }
  // A second bad file in the same second takes the next free name.
  write_all(file(), "nope");
  auto again = nb_restore_queue(file(), clock);
  // The name without a number is still held by the last case above, so counting goes on with 2.
  EXPECT_EQ(again.set_aside,
            file().parent_path() / "nb_upload_queue.corrupt-20261215-032102-2.json");
}

TEST_F(UploadQueue, WakeChannelCountsMessagesAndEndsWhenClosed) {
  WakeChannel channel;
  const auto soon = std::chrono::steady_clock::now() + 10ms;
  // With no message waiting, this returns only once the deadline is reached, so soon already lies
  // in the past for the calls below.
  EXPECT_EQ(channel.wait_until(soon), WakeChannel::Wait::Deadline);
  EXPECT_TRUE(channel.send());
  EXPECT_TRUE(channel.send());
  // A waiting message is handed out even though the deadline has passed. Two sends give two
  // messages; they are not merged into one.
  EXPECT_EQ(channel.wait_until(soon), WakeChannel::Wait::Message);
  EXPECT_EQ(channel.wait_until(soon), WakeChannel::Wait::Message);
  channel.close();
  EXPECT_FALSE(channel.send());
  // The deadline is far ahead, so the answer can only come from the closed channel and not from
  // time running out.
  EXPECT_EQ(channel.wait_until(std::chrono::steady_clock::now() + 10s), WakeChannel::Wait::Closed);
}

}  // namespace
}  // namespace orv::stems
