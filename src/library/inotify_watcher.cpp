// The Linux folder watcher: inotify on every folder of the tree, a reader thread that feeds the
// debouncer, and a delivery thread that hands due batches to the handler.
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "core/log.hpp"
#include "library/debouncer.hpp"
#include "library/dir_walk.hpp"
#include "library/folder_watcher.hpp"

namespace orv::library {
namespace {

namespace fs = std::filesystem;

// IN_ONLYDIR makes the call fail if the path has become something other than a folder,
// IN_DONT_FOLLOW refuses a symbolic link, and IN_EXCL_UNLINK silences files that were deleted but
// are still open.
constexpr std::uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE |
                                     IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF |
                                     IN_MOVE_SELF | IN_DONT_FOLLOW | IN_EXCL_UNLINK | IN_ONLYDIR;

std::string errno_text(const char* what, int err) {
  return std::string(what) + ": " + std::strerror(err);
}

// The reader thread turns kernel events into paths and notes them in the debouncer; the delivery
// thread takes what is due and calls the handler. They meet only in debouncer_ and errors_, both
// under mutex_, and in the stop_ flag.
class InotifyWatcher final : public FolderWatcher {
 public:
  InotifyWatcher(fs::path root, WatchOptions options, WatchHandler handler)
      : root_(std::move(root)),
        options_(options),
        clock_(options.clock ? *options.clock : SystemClock::instance()),
        handler_(std::move(handler)),
        debouncer_(options.debounce) {}

  // The flag is set before either thread is woken, so each sees it on waking. The handler must not
  // destroy the watcher, because the delivery thread would then join itself.
  ~InotifyWatcher() override {
    stop_.store(true);
    if (wake_fd_ >= 0) {
      const std::uint64_t one = 1;
      [[maybe_unused]] auto n = ::write(wake_fd_, &one, sizeof one);
    }
    {
      // The delivery thread holds this mutex from its stop_ check until it waits, so taking it
      // here keeps the notification from falling between the two.
      std::lock_guard<std::mutex> g(mutex_);
      cv_.notify_all();
    }
    if (reader_.joinable()) reader_.join();
    if (delivery_.joinable()) delivery_.join();
    // Closed only after the joins, since the reader polls both descriptors until it ends.
    if (inotify_fd_ >= 0) ::close(inotify_fd_);
    if (wake_fd_ >= 0) ::close(wake_fd_);
  }

  const fs::path& root() const override { return root_; }

  // An early return leaves the descriptors already opened to the destructor. The threads start
  // last, so dirs_ can be filled here without a lock.
  std::expected<void, std::string> start() {
    inotify_fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotify_fd_ < 0) return std::unexpected(errno_text("inotify_init1", errno));
    wake_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wake_fd_ < 0) return std::unexpected(errno_text("eventfd", errno));
    // Failing to watch the root fails the start; a folder below it that cannot be watched is
    // reported through the handler instead.
    const int wd = ::inotify_add_watch(inotify_fd_, root_.c_str(), kWatchMask);
    if (wd < 0)
      return std::unexpected(errno_text(("cannot watch " + root_.native()).c_str(), errno));
    dirs_[wd] = root_;
    add_tree(root_);
    reader_ = std::thread([this] { read_loop(); });
    delivery_ = std::thread([this] { delivery_loop(); });
    return {};
  }

 private:
  // Watches every folder below `dir` (links are not followed). With `files`, the files found
  // on the way are noted there: a folder that arrived with songs in it (moved in, or filled
  // before its own watch existed) raises no event for them.
  void add_tree(const fs::path& dir, std::vector<fs::path>* files = nullptr) {
    walk_tree(
        dir,
        [&](const WalkEntry& e) {
          if (e.type == EntryType::Directory) {
            add_dir(e.path);
          } else if (files != nullptr && e.type == EntryType::File) {
            files->push_back(e.path);
          }
        },
        [](const WalkError&) {});
  }

  void add_dir(const fs::path& dir) {
    const int wd = ::inotify_add_watch(inotify_fd_, dir.c_str(), kWatchMask);
    if (wd < 0) {
      // These two mean the folder vanished or was replaced after it was seen, which is ordinary
      // during changes and not worth an error.
      if (errno != ENOENT && errno != ENOTDIR) {
        push_error(errno_text(("cannot watch " + dir.native()).c_str(), errno));
      }
      return;
    }
    // The kernel returns the same descriptor for a folder that is already watched, so this
    // replaces its old path with the current one.
    dirs_[wd] = dir;
  }

  // A folder moved away keeps its watches under the old names; drop them (a move within the
  // tree adds them again under the new name).
  void forget_tree(const fs::path& dir) {
    // The trailing slash keeps "/music/rock" from also matching "/music/rock2".
    const std::string prefix = dir.native() + "/";
    for (auto it = dirs_.begin(); it != dirs_.end();) {
      const std::string& p = it->second.native();
      if (p == dir.native() || p.starts_with(prefix)) {
        ::inotify_rm_watch(inotify_fd_, it->first);
        // The removal makes the kernel queue an IN_IGNORED event; handle_event finds no entry for
        // it and drops it.
        it = dirs_.erase(it);
      } else {
        ++it;
      }
    }
  }

  void push_error(std::string text) {
    std::lock_guard<std::mutex> g(mutex_);
    errors_.push_back(std::move(text));
    cv_.notify_all();
  }

  void read_loop() {
    // Aligned because the events are read in place through an inotify_event pointer.
    alignas(inotify_event) char buf[64 * 1024];
    pollfd fds[2] = {{inotify_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    while (!stop_.load()) {
      // Waits without a timeout; the destructor's write to wake_fd_ is what ends an idle wait.
      const int rc = ::poll(fds, 2, -1);
      if (rc < 0) {
        if (errno == EINTR) continue;
        push_error(errno_text("poll", errno));
        return;
      }
      if (stop_.load() || (fds[1].revents & POLLIN)) return;
      if (!(fds[0].revents & POLLIN)) continue;
      const ssize_t n = ::read(inotify_fd_, buf, sizeof buf);
      if (n < 0) {
        if (errno == EAGAIN || errno == EINTR) continue;
        push_error(errno_text("inotify read", errno));
        return;
      }
      std::vector<fs::path> touched;
      for (ssize_t off = 0; off < n;) {
        const auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
        // `len` counts the name with its zero padding: a 16-byte header and "a.mp3" padded to 16
        // bytes move the offset by 32.
        off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
        handle_event(*ev, touched);
      }
      if (!touched.empty()) {
        const auto now = clock_.steady();
        // Locked only after the events are handled, because handle_event may call push_error,
        // which takes the same mutex.
        std::lock_guard<std::mutex> g(mutex_);
        for (const auto& p : touched) debouncer_.note(p, now);
        cv_.notify_all();
      }
    }
  }

  void handle_event(const inotify_event& ev, std::vector<fs::path>& touched) {
    // Tested first because an overflow event carries no watch descriptor, so the lookup below
    // would drop it silently.
    if (ev.mask & IN_Q_OVERFLOW) {
      push_error("too many file-system changes at once; some were missed (rescan the library)");
      return;
    }
    auto it = dirs_.find(ev.wd);
    // Events queued before a watch was removed can still arrive; their folder is no longer known.
    if (it == dirs_.end()) return;
    const fs::path dir = it->second;
    if (ev.mask & IN_IGNORED) {
      dirs_.erase(it);
      return;
    }
    if (ev.len == 0) {
      // The watched folder itself went or moved away; its parent reports it too, except for
      // the root, whose own event is the only one.
      if ((ev.mask & (IN_DELETE_SELF | IN_MOVE_SELF)) && dir == root_) touched.push_back(dir);
      return;
    }
    fs::path path = dir / ev.name;
    // A rename inside the tree reports the old name first, so the old entries go before
    // IN_MOVED_TO adds the new ones.
    if ((ev.mask & IN_ISDIR) && (ev.mask & IN_MOVED_FROM)) forget_tree(path);
    if ((ev.mask & IN_ISDIR) && (ev.mask & (IN_CREATE | IN_MOVED_TO))) {
      // The watch is set before the folder is listed, so a file created in between is caught by
      // one or the other. A path noted by both is harmless, as the debouncer gathers per path.
      add_dir(path);
      add_tree(path, &touched);
    }
    touched.push_back(std::move(path));
  }

  // A handler that throws loses that one delivery; the watcher goes on watching.
  void deliver(const WatchDelivery& delivery) {
    try {
      handler_(delivery);
    } catch (const std::exception& e) {
      log_line("library-watcher", std::string("a folder change could not be handled: ") + e.what());
    } catch (...) {
      log_line("library-watcher", "a folder change could not be handled: unknown exception");
    }
  }

  // Holds the mutex except while waiting or in the handler. Queued errors go out before due paths,
  // and after each delivery the loop looks at everything afresh.
  void delivery_loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop_.load()) {
      if (!errors_.empty()) {
        std::string text = std::move(errors_.front());
        errors_.pop_front();
        // Released so that a slow handler does not block the reader, which must keep emptying the
        // kernel's queue.
        lock.unlock();
        deliver(WatchDelivery(std::unexpect, std::move(text)));
        lock.lock();
        continue;
      }
      const auto now = clock_.steady();
      auto due = debouncer_.take_due(now);
      if (!due.empty()) {
        lock.unlock();
        deliver(WatchDelivery(std::move(due)));
        lock.lock();
        continue;
      }
      auto sleep = std::chrono::nanoseconds(options_.max_sleep);
      if (auto next = debouncer_.next_due()) {
        // With max_sleep at 100 ms, a path due in 350 ms gives a 100 ms sleep and one due in 40 ms
        // gives 40 ms.
        sleep = std::min(sleep, std::chrono::duration_cast<std::chrono::nanoseconds>(*next - now));
      }
      if (sleep.count() < 0) sleep = std::chrono::nanoseconds(0);
      // The extra millisecond puts the wake-up just past the due time instead of slightly before
      // it. An early or spurious wake only repeats the checks.
      cv_.wait_for(lock, sleep + std::chrono::milliseconds(1));
    }
  }

  fs::path root_;
  WatchOptions options_;
  // A clock passed in the options is kept by reference and must outlive the watcher.
  const Clock& clock_;
  WatchHandler handler_;
  int inotify_fd_ = -1;
  int wake_fd_ = -1;
  std::unordered_map<int, fs::path> dirs_;  // reader thread only (and start, before it runs)
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable cv_;
  Debouncer debouncer_;             // under mutex_
  std::deque<std::string> errors_;  // under mutex_
  std::thread reader_;
  std::thread delivery_;
};

}  // namespace

std::expected<std::unique_ptr<FolderWatcher>, std::string> watch_folder_recursive(
    const fs::path& root, WatchOptions options, WatchHandler handler) {
  // Built on the heap before start, because both threads capture `this` and the object must not
  // move afterwards.
  auto watcher = std::make_unique<InotifyWatcher>(root, options, std::move(handler));
  if (auto r = watcher->start(); !r) return std::unexpected(r.error());
  return watcher;
}

}  // namespace orv::library
