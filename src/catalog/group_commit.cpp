/*
 * Lets concurrent callers share one transaction and one log flush. run() queues a change, and a
 * caller that finds no batch under way takes the whole queue and calls commit() with the mutex
 * released, so others can go on queueing. The mutex guards the queue, the flag and the counter;
 * the connection is kept to one thread at a time by committing_.
 */
#include "catalog/group_commit.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <utility>

#include "catalog/error.hpp"

namespace orv::catalog {

// outcome starts as success, so commit() writes only failures. It is settled before done is set
// under the mutex, which lets a woken caller read it without the lock.
struct GroupCommit::Pending {
  Change change;
  bool done = false;
  std::expected<void, std::string> outcome;
};

std::expected<void, std::string> flush_log_file(const std::filesystem::path& log) {
  const int fd = ::open(log.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return {};
    return std::unexpected("cannot open " + log.string() + ": " + std::strerror(errno));
  }
  std::expected<void, std::string> out;
  // The error text is built before close(), which may change errno.
  if (::fdatasync(fd) != 0)
    out = std::unexpected("cannot flush " + log.string() + ": " + std::strerror(errno));
  ::close(fd);
  return out;
}

GroupCommit::GroupCommit(std::filesystem::path db_path, Flush flush)
    : db_path_(std::move(db_path)), flush_(flush ? std::move(flush) : Flush(flush_log_file)) {}

GroupCommit::~GroupCommit() = default;

std::uint64_t GroupCommit::batches() const {
  std::lock_guard g(mutex_);
  return batches_;
}

std::size_t GroupCommit::waiting() const {
  std::lock_guard g(mutex_);
  return queued_.size();
}

std::expected<void, std::string> GroupCommit::run(Change change) {
  auto pending = std::make_shared<Pending>();
  pending->change = std::move(change);
  std::unique_lock l(mutex_);
  queued_.push_back(pending);
  // The caller that finds no batch under way writes one itself, holding every change queued by
  // then; the others wait for it, and the first of them still waiting writes the next.
  wake_.wait(l, [&] { return pending->done || !committing_; });
  if (pending->done) return std::move(pending->outcome);
  committing_ = true;
  std::vector<std::shared_ptr<Pending>> batch;
  // A caller that gets here is not done, so its own change is still in the queue and becomes part
  // of this batch.
  batch.swap(queued_);
  l.unlock();
  commit(batch);
  l.lock();
  for (auto& p : batch) p->done = true;
  committing_ = false;
  l.unlock();
  // Finished callers and the next writer wait on the same condition, so waking just one could
  // leave the others asleep.
  wake_.notify_all();
  return std::move(pending->outcome);
}

std::expected<Connection*, std::string> GroupCommit::connection() {
  if (db_) return &*db_;
  auto opened = open_connection(db_path_);
  if (!opened) return std::unexpected(display(opened.error()));
  try {
    // The commit itself does not flush: the batch's one flush of the log follows it, before
    // anyone is answered.
    opened->exec("PRAGMA synchronous = NORMAL");
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  db_.emplace(std::move(*opened));
  return &*db_;
}

void GroupCommit::commit(std::vector<std::shared_ptr<Pending>>& batch) {
  // Only outcomes still marked as success are replaced, so a change that failed by itself keeps
  // its own error.
  auto fail_all = [&](const std::string& why) {
    for (auto& p : batch)
      if (p->outcome) p->outcome = std::unexpected(why);
  };
  auto db = connection();
  if (!db) return fail_all(db.error());
  Connection& c = **db;
  try {
    c.exec("BEGIN IMMEDIATE");
  } catch (const std::exception& e) {
    // A connection that cannot begin is opened anew for the next batch.
    db_.reset();
    return fail_all(e.what());
  }
  bool any = false;
  for (auto& p : batch) {
    try {
      c.exec("SAVEPOINT change");
      std::expected<void, std::string> made;
      try {
        made = p->change(c);
      } catch (const std::exception& e) {
        made = std::unexpected(std::string(e.what()));
      }
      if (made) {
        c.exec("RELEASE change");
        any = true;
      } else {
        // ROLLBACK TO undoes the change but leaves the savepoint open, hence the RELEASE after it.
        // If the second of three changes fails, the first and third are still committed.
        c.exec("ROLLBACK TO change");
        c.exec("RELEASE change");
        p->outcome = std::move(made);
      }
    } catch (const std::exception& e) {
      p->outcome = std::unexpected(std::string(e.what()));
    }
  }
  try {
    if (!any) {
      c.exec("ROLLBACK");
      return;
    }
    c.exec("COMMIT");
  } catch (const std::exception& e) {
    // A failed COMMIT can leave the transaction open, which would make the next BEGIN on this kept
    // connection fail.
    try {
      c.exec("ROLLBACK");
    } catch (const std::exception&) {
      db_.reset();
    }
    return fail_all(e.what());
  }
  auto log = db_path_;
  log += "-wal";
  auto flushed = flush_(log);
  {
    std::lock_guard g(mutex_);
    ++batches_;
  }
  if (!flushed) fail_all(flushed.error());
}

}  // namespace orv::catalog
