#pragma once
// The catalog's small durable writes of the night (singer visits and the like), made on one
// connection kept open, by one caller at a time. Changes that arrive while a batch is being made
// durable wait for the next one: each batch is one transaction and one flush of the write-ahead
// log, however many changes it holds, and each caller is answered only once its change is on
// disk. Readers are never held: they read through connections of their own, which the log lets
// go on while a batch is written.
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "catalog/connection.hpp"

namespace orv::catalog {

class GroupCommit {
 public:
  // One change, run inside the batch's transaction; an error (or a throw) undoes this change
  // alone and is answered to its caller.
  using Change = std::function<std::expected<void, std::string>(Connection&)>;
  // Makes the committed batch durable: called once per batch, after its COMMIT, with the path
  // of the log file. Answers an error text when it could not. The default flushes the log file
  // (fdatasync), which is what a commit in full synchronous mode does.
  using Flush = std::function<std::expected<void, std::string>(const std::filesystem::path& log)>;

  explicit GroupCommit(std::filesystem::path db_path, Flush flush = {});
  // Every caller of run() has returned by then.
  ~GroupCommit();
  GroupCommit(const GroupCommit&) = delete;
  GroupCommit& operator=(const GroupCommit&) = delete;

  // Hands `change` to the next batch and waits until that batch is durable (or failed).
  std::expected<void, std::string> run(Change change);

  const std::filesystem::path& db_path() const { return db_path_; }

  // Batches made durable so far (each one flush), and the changes waiting for the next batch.
  std::uint64_t batches() const;
  std::size_t waiting() const;

 private:
  struct Pending;
  void commit(std::vector<std::shared_ptr<Pending>>& batch);
  std::expected<Connection*, std::string> connection();

  const std::filesystem::path db_path_;
  const Flush flush_;
  std::optional<Connection> db_;  // used by the caller writing the batch only

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<std::shared_ptr<Pending>> queued_;
  bool committing_ = false;  // a caller is writing a batch
  std::uint64_t batches_ = 0;
};

// The default flush: fdatasync of the file at `log`. A log that is not there has nothing to make
// durable.
std::expected<void, std::string> flush_log_file(const std::filesystem::path& log);

}  // namespace orv::catalog
