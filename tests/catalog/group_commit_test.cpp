/*
 * Tests that writes handed to one GroupCommit by several threads share a commit and a flush, and
 * that callers are answered only after that flush. The flush function can be replaced, which lets
 * a test count, delay or refuse flushes. A Gate stops a flush or a change at a known point, so the
 * overlap between threads is arranged by signals and not by sleeping. Results are read back
 * through the fixture's own connection.
 */
#include "catalog/group_commit.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "catalog/search_connection.hpp"
#include "catalog/song_queries.hpp"
#include "catalog_fixture.hpp"

namespace orv::catalog {
namespace {

using testing::CatalogTest;
using testing::q_int;
using testing::scanned;

// The name is moved into the returned function, which may run on another thread. A repeated name
// breaks the primary key and makes exec throw, which gives the tests a change that fails by
// exception as well as one that returns an error.
GroupCommit::Change insert_visit(std::string name) {
  return [name = std::move(name)](Connection& db) -> std::expected<void, std::string> {
    db.exec("CREATE TABLE IF NOT EXISTS visits (name TEXT PRIMARY KEY)");
    SQLite::Statement st(db, "INSERT INTO visits (name) VALUES (?1)");
    st.bind(1, name);
    st.exec();
    return {};
  };
}

// A gate the test opens: whoever passes it first waits there until it is opened.
struct Gate {
  // Guards both flags. Because they stay set, it does not matter which side comes first: a pass
  // after the release goes straight through.
  std::mutex m;
  std::condition_variable cv;
  bool reached = false;
  bool open = false;
  void pass() {
    std::unique_lock l(m);
    reached = true;
    cv.notify_all();
    cv.wait(l, [&] { return open; });
  }
  void wait_reached() {
    std::unique_lock l(m);
    cv.wait(l, [&] { return reached; });
  }
  void release() {
    std::lock_guard g(m);
    open = true;
    cv.notify_all();
  }
};

template <typename Pred>
void wait_until(Pred pred) {
  while (!pred()) std::this_thread::yield();
}

TEST_F(CatalogTest, ChangesThatArriveDuringAFlushReachDiskTogetherAndAreAnsweredAfterIt) {
  Gate first_flush;
  // Counts flushes as they start, which also picks out the first one to be held.
  std::atomic<int> flushes{0};
  std::atomic<int> flushed{0};  // flushes that have returned
  GroupCommit writes(db_path, [&](const std::filesystem::path& log) {
    EXPECT_EQ(log.filename(), "karaoke_catalog.db-wal");
    // fetch_add answers the old value, so only the first flush stops at the gate.
    if (flushes.fetch_add(1) == 0) first_flush.pass();
    auto done = flush_log_file(log);
    // Counted before the flush function returns, so a caller answered after its flush is sure to
    // see it.
    flushed.fetch_add(1);
    return done;
  });

  auto first = std::async(std::launch::async, [&] {
    auto r = writes.run(insert_visit("first"));
    return std::pair{r.has_value(), flushed.load()};
  });
  // Without this wait a later change could still join the first batch, and the counts below would
  // not hold.
  first_flush.wait_reached();

  constexpr int kLater = 6;
  std::vector<std::future<std::pair<bool, int>>> later;
  for (int i = 0; i < kLater; ++i)
    later.push_back(std::async(std::launch::async, [&, i] {
      auto r = writes.run(insert_visit("later " + std::to_string(i)));
      return std::pair{r.has_value(), flushed.load()};
    }));
  // All six are queued while the first flush is held, so they go out together as the second batch.
  wait_until([&] { return writes.waiting() == kLater; });
  // The first batch is committed but not yet flushed: its caller is still waiting.
  EXPECT_EQ(first.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  first_flush.release();

  const auto [first_ok, first_seen] = first.get();
  EXPECT_TRUE(first_ok);
  // At least one, not exactly one: this thread may read the counter only after the second flush
  // has finished too.
  EXPECT_GE(first_seen, 1);
  for (auto& f : later) {
    const auto [ok, seen] = f.get();
    EXPECT_TRUE(ok);
    EXPECT_EQ(seen, 2) << "answered before its batch was flushed";
  }
  // Seven changes needed only two flushes.
  EXPECT_EQ(flushes.load(), 2);
  EXPECT_EQ(writes.batches(), 2u);
  EXPECT_EQ(q_int(*db, "SELECT COUNT(*) FROM visits"), 1 + kLater);
}

TEST_F(CatalogTest, AFailedChangeIsUndoneAloneAndAFailedFlushIsAnsweredAsAFailure) {
  // Switched only between calls to run.
  bool refuse_flush = false;
  GroupCommit writes(db_path,
                     [&](const std::filesystem::path& log) -> std::expected<void, std::string> {
                       if (refuse_flush) return std::unexpected(std::string("disk full"));
                       return flush_log_file(log);
                     });
  ASSERT_TRUE(writes.run(insert_visit("Ann")));

  // A change that writes and then fails leaves nothing behind; the others of its batch stay.
  auto failing = writes.run([](Connection& db) -> std::expected<void, std::string> {
    // The row is written before the error is returned, so the count of 'half' below proves that it
    // was taken back.
    db.exec("INSERT INTO visits (name) VALUES ('half')");
    return std::unexpected(std::string("refused"));
  });
  ASSERT_FALSE(failing);
  EXPECT_EQ(failing.error(), "refused");
  auto duplicate = writes.run(insert_visit("Ann"));
  ASSERT_FALSE(duplicate);
  // The exception thrown by SQLite comes back as an ordinary error that carries its message.
  EXPECT_NE(duplicate.error().find("UNIQUE"), std::string::npos) << duplicate.error();
  ASSERT_TRUE(writes.run(insert_visit("Bob")));
  EXPECT_EQ(q_int(*db, "SELECT COUNT(*) FROM visits WHERE name = 'half'"), 0);
  EXPECT_EQ(q_int(*db, "SELECT COUNT(*) FROM visits"), 2);

  // Not on disk is not answered as done.
  refuse_flush = true;
  auto unflushed = writes.run(insert_visit("Cy"));
  ASSERT_FALSE(unflushed);
  EXPECT_EQ(unflushed.error(), "disk full");
  refuse_flush = false;
  // A refused flush does not stop later changes from going through.
  EXPECT_TRUE(writes.run(insert_visit("Dee")));
}

TEST_F(CatalogTest, ASearchRunsToItsEndWhileAWriteIsHeldOpen) {
  for (int i = 0; i < 40; ++i)
    add(scanned("Artist " + std::to_string(i), "Love Song", "Love/" + std::to_string(i) + ".mp3"));
  auto search = SearchConnection::open(db_path);
  ASSERT_TRUE(search) << display(search.error());

  Gate held;
  GroupCommit writes(db_path);
  auto writing = std::async(std::launch::async, [&] {
    return writes.run([&](Connection& db) -> std::expected<void, std::string> {
      // Makes a real write first, so the write lock is held when the gate is reached.
      if (auto made = insert_visit("held")(db); !made) return made;
      held.pass();  // the write transaction stays open until the search has its page
      return {};
    });
  });
  held.wait_reached();
  // Runs while the transaction is open. A search that waited for the writer could not finish here,
  // since the release comes only afterwards.
  auto page = search_songs(*search, "love", 1, 20);
  ASSERT_TRUE(page) << display(page.error());
  EXPECT_EQ(page->total_count, 40);
  EXPECT_EQ(page->songs.size(), 20u);
  held.release();
  EXPECT_TRUE(writing.get());
}

}  // namespace
}  // namespace orv::catalog
