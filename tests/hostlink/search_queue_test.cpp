// The searches a link waits to run: the askers take turns, a full queue drops from the longest
// line, a stale search is dropped unsearched, and no search is left without a worker.
#include "hostlink/search_queue.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orv::hostlink {
namespace {

using namespace std::chrono_literals;
using Clock = SearchQueue::Clock;

const Clock::time_point t0{};

link::ServerToHostMessage browse(const std::string& singer, const std::string& id) {
  return link::BrowseLibraryForwarded{id, singer, "q", 1, 20};
}
link::ServerToHostMessage remote(const std::string& id) {
  return link::RemoteSearchSongsRequested{"q", 1, 20, id};
}

std::string id_of(const link::ServerToHostMessage& m) {
  if (const auto* b = std::get_if<link::BrowseLibraryForwarded>(&m)) return b->request_id;
  return std::get<link::RemoteSearchSongsRequested>(m).request_id;
}

std::vector<std::string> take_all(SearchQueue& queue, Clock::time_point now) {
  std::vector<std::string> ids;
  while (auto m = queue.next(now)) ids.push_back(id_of(*m));
  return ids;
}

// However many one singer has waiting, each other asker's search is next but one.
TEST(SearchQueue, AskersTakeTurns) {
  SearchQueue queue(1);
  EXPECT_TRUE(queue.push(browse("Flo", "f0"), t0));  // the one worker starts
  for (int i = 1; i < 100; ++i)
    EXPECT_FALSE(queue.push(browse("Flo", "f" + std::to_string(i)), t0));
  EXPECT_FALSE(queue.push(browse("Ann", "a0"), t0));
  EXPECT_FALSE(queue.push(remote("r0"), t0));
  EXPECT_FALSE(queue.push(browse("Ann", "a1"), t0));
  const auto ids = take_all(queue, t0);
  ASSERT_EQ(ids.size(), 103u);
  EXPECT_EQ(std::vector<std::string>(ids.begin(), ids.begin() + 6),
            (std::vector<std::string>{"f0", "a0", "r0", "f1", "a1", "f2"}));
  EXPECT_EQ(ids.back(), "f99");
  EXPECT_TRUE(queue.idle());
  EXPECT_EQ(queue.dropped(), 0u);
}

// A full queue makes room by dropping the oldest search of the longest line; a search that has
// waited its time out is dropped when its turn comes.
TEST(SearchQueue, FullAndStaleSearchesAreDropped) {
  SearchQueue queue(1, 4, 9s);
  queue.push(browse("Flo", "f0"), t0);
  queue.push(browse("Flo", "f1"), t0);
  queue.push(browse("Ann", "a0"), t0);
  queue.push(browse("Flo", "f2"), t0 + 5s);
  queue.push(browse("Bea", "b0"), t0 + 5s);  // full: f0 gives way
  queue.push(browse("Ann", "a1"), t0 + 5s);  // full again: f1 gives way
  EXPECT_EQ(queue.waiting(), 4u);
  EXPECT_EQ(queue.dropped(), 2u);
  // At 9 s a0, put in at the start, is stale.
  EXPECT_EQ(take_all(queue, t0 + 9s), (std::vector<std::string>{"f2", "b0", "a1"}));
  EXPECT_EQ(queue.dropped(), 3u);
  EXPECT_TRUE(queue.idle());
}

// A worker is started for a search whenever fewer than the most are busy; one that finds nothing
// leaves, and a later search starts another. A closed queue hands out nothing more.
TEST(SearchQueue, EverySearchHasAWorker) {
  SearchQueue queue(2);
  EXPECT_TRUE(queue.push(browse("Ann", "a0"), t0));
  EXPECT_TRUE(queue.push(browse("Ann", "a1"), t0));
  EXPECT_FALSE(queue.push(browse("Ann", "a2"), t0));  // both busy
  EXPECT_EQ(id_of(*queue.next(t0)), "a0");
  EXPECT_EQ(id_of(*queue.next(t0)), "a1");
  EXPECT_EQ(id_of(*queue.next(t0)), "a2");
  EXPECT_FALSE(queue.next(t0));  // one worker leaves
  EXPECT_FALSE(queue.idle());    // the other is still busy
  EXPECT_TRUE(queue.push(browse("Ann", "a3"), t0));
  EXPECT_FALSE(queue.push(browse("Ann", "a4"), t0));
  EXPECT_EQ(take_all(queue, t0), (std::vector<std::string>{"a3", "a4"}));
  EXPECT_FALSE(queue.next(t0));
  EXPECT_TRUE(queue.idle());

  EXPECT_TRUE(queue.push(browse("Ann", "a5"), t0));
  queue.close();
  EXPECT_FALSE(queue.next(t0));
  EXPECT_FALSE(queue.push(browse("Ann", "a6"), t0));
  EXPECT_TRUE(queue.idle());
}

}  // namespace
}  // namespace orv::hostlink
