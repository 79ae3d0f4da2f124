/*
 * Decides by a file lock whether this process is the running instance, and passes later launches
 * to the one that is. claim_single_instance takes the lock, then replaces the socket and starts a
 * thread; if the lock stays held, it connects, sends one JSON line and waits for the answer. The
 * thread serves one connection at a time and gives each launch to the handler, or stores it until
 * there is one. The handler and the stored launch are shared between threads under the Impl mutex.
 * The lock is taken before the socket is touched and released after the socket is gone.
 */
#include "shell/single_instance.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "core/files.hpp"
#include "core/log.hpp"

namespace orv::shell {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::string_view kLog = "single-instance";
// A hand-over is a short JSON line; anything longer is not one of ours.
constexpr std::size_t kMaxMessage = 64 * 1024;
constexpr std::string_view kAnswer = "ok\n";

std::string errno_text(int err) {
  return std::error_code(err, std::generic_category()).message();
}

// Sole owner of a file descriptor. It can be moved but not copied, and a moved-from object holds
// -1, so a descriptor is closed once. Early returns rely on this to close what they opened.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

std::optional<sockaddr_un> socket_address(const fs::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string& s = path.native();
  // The path must leave room for a terminating zero, which the zeroed structure supplies: with the
  // 108 bytes of Linux, 107 characters still fit.
  if (s.empty() || s.size() >= sizeof addr.sun_path) return std::nullopt;
  std::memcpy(addr.sun_path, s.data(), s.size());
  return addr;
}

// A peer is accepted only when it runs as the same user as this process.
bool same_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == ::geteuid();
}

// Waits until `fd` is ready for `events` or `timeout` passes. False on time-out or error.
bool wait_fd(int fd, short events, std::chrono::milliseconds timeout) {
  pollfd p{fd, events, 0};
  for (;;) {
    int r = ::poll(&p, 1, static_cast<int>(timeout.count()));
    if (r < 0 && errno == EINTR) continue;
    return r > 0 && (p.revents & events) != 0;
  }
}

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a peer that has gone into an error return; otherwise SIGPIPE could end
    // the process. A send may take only part of the bytes, hence the loop.
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Reads up to and including the first '\n', within `limit` bytes and `timeout`. None when the
// line does not arrive in full.
std::optional<std::string> read_line(int fd, std::size_t limit, std::chrono::milliseconds timeout) {
  // One deadline covers the whole line, so a peer sending a byte at a time cannot extend the wait
  // with each byte.
  const auto deadline = Clock::now() + timeout;
  std::string line;
  char buf[4096];
  while (line.find('\n') == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0 || !wait_fd(fd, POLLIN, left)) return std::nullopt;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    // Zero means the peer closed the connection before the newline came.
    if (n <= 0) return std::nullopt;
    line.append(buf, static_cast<std::size_t>(n));
    // The limit counts what has been received so far, including bytes after the newline. Those are
    // dropped below.
    if (line.size() > limit) return std::nullopt;
  }
  line.resize(line.find('\n'));
  return line;
}

std::string encode_activation(const Activation& a) {
  nlohmann::ordered_json doc;
  doc["args"] = a.args;
  doc["cwd"] = a.cwd;
  // JSON escapes line breaks inside strings, so the newline added here is the only one and marks
  // the end. Arguments need not be valid UTF-8, so bad bytes are replaced instead of throwing.
  return doc.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

// An unreadable message still counts as a launch: the window comes forward, the arguments
// (which are ignored anyway) are dropped.
Activation decode_activation(std::string_view text) {
  Activation a;
  // With exceptions off, a parse error yields a discarded value, which is not an object and so
  // returns the empty activation.
  auto doc = nlohmann::json::parse(text, nullptr, false);
  if (!doc.is_object()) return a;
  if (auto it = doc.find("args"); it != doc.end() && it->is_array()) {
    for (const auto& v : *it) {
      // Entries that are not strings are skipped, and the rest keep their order.
      if (v.is_string()) a.args.push_back(v.get<std::string>());
    }
  }
  if (auto it = doc.find("cwd"); it != doc.end() && it->is_string()) a.cwd = it->get<std::string>();
  return a;
}

// Connects to a running instance, retrying while it has the lock but is not listening yet.
Fd connect_running(const sockaddr_un& addr, std::chrono::milliseconds wait) {
  const auto deadline = Clock::now() + wait;
  for (;;) {
    // Each attempt uses a fresh socket, and the failed one is closed at the end of the round. At
    // least one attempt is made, even with a wait of zero.
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return {};
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) {
      return fd;
    }
    if (Clock::now() >= deadline) return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace

struct PrimaryInstance::Impl {
  fs::path socket_path;
  Fd lock;
  Fd listener;
  Fd wake;  // eventfd that ends the listening thread
  std::thread thread;

  std::mutex mutex;
  ActivateFn handler;
  std::optional<Activation> pending;

  // Body of the listening thread. It sleeps in poll without a time limit until a launch connects
  // or the destructor writes to wake.
  void serve() {
    // Signals are for the threads that handle them, never this one.
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    for (;;) {
      pollfd fds[2] = {{listener.get(), POLLIN, 0}, {wake.get(), POLLIN, 0}};
      int r = ::poll(fds, 2, -1);
      if (r < 0) {
        if (errno == EINTR) continue;
        orv::logf(kLog, "waiting for later launches failed: {}", errno_text(errno));
        return;
      }
      // Checked before the listener, so a stop goes ahead of connections still queued.
      if (fds[1].revents != 0) return;
      if ((fds[0].revents & POLLIN) == 0) continue;
      Fd peer(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!peer) continue;
      if (!same_user(peer.get())) {
        orv::log_line(kLog, "refused a hand-over from another user");
        continue;
      }
      // Connections are handled in turn, so a silent peer holds up the next one for about two
      // seconds at most.
      auto line = read_line(peer.get(), kMaxMessage, std::chrono::seconds(2));
      if (!line) continue;  // a stray or broken connection, not a launch
      deliver(decode_activation(*line));
      // Sent after deliver returns, so the time the handler takes counts against the later
      // launch's answer_wait. The answer also goes out when the launch was only stored or the
      // handler threw.
      send_all(peer.get(), kAnswer);
    }
  }

  void deliver(Activation a) {
    ActivateFn fn;
    {
      std::lock_guard<std::mutex> g(mutex);
      if (!handler) {
        // Replaces a launch stored earlier, so only the latest is kept.
        pending = std::move(a);
        return;
      }
      // Copied so that the call runs without the mutex; a handler may then call
      // set_activate_handler without a deadlock.
      fn = handler;
    }
    try {
      fn(std::move(a));
    } catch (const std::exception& e) {
      orv::logf(kLog, "handling a later launch failed: {}", e.what());
    }
  }
};

PrimaryInstance::PrimaryInstance(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

PrimaryInstance::~PrimaryInstance() {
  if (!impl_) return;
  // A nonzero count makes the eventfd readable, which wakes the poll in serve.
  std::uint64_t one = 1;
  if (::write(impl_->wake.get(), &one, sizeof one) < 0) {
    // The thread then ends with the closed listener below at the latest.
  }
  // Joined before the listener is closed, because the thread still uses it. This waits for a
  // handler call in progress, so the object must not be destroyed from inside its own handler.
  if (impl_->thread.joinable()) impl_->thread.join();
  impl_->listener.reset();
  // The socket goes before the lock, so it is never removed from under a newer instance.
  ::unlink(impl_->socket_path.c_str());
  // Closing the descriptor releases the lock. The lock file stays: if it were removed, two
  // processes could hold locks on different files at the same path.
  impl_->lock.reset();
}

void PrimaryInstance::set_activate_handler(ActivateFn handler) {
  std::optional<Activation> pending;
  {
    std::lock_guard<std::mutex> g(impl_->mutex);
    impl_->handler = std::move(handler);
    // Taken out in the same locked step that sets the handler, so a launch arriving at that moment
    // is either found here or goes to the new handler.
    pending = std::exchange(impl_->pending, std::nullopt);
  }
  // This call runs on the caller's thread, not on the listening one.
  if (pending) impl_->deliver(std::move(*pending));
}

const fs::path& PrimaryInstance::socket_path() const {
  return impl_->socket_path;
}

fs::path instance_socket_path(const fs::path& data_dir) {
  // Only an absolute path to an existing folder is used; otherwise the socket goes into the data
  // folder.
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime == '/') {
    std::error_code ec;
    if (fs::is_directory(runtime, ec)) {
      // Resolving links and dots first lets different spellings of the same folder lead to the
      // same socket.
      const std::string key = fs::weakly_canonical(data_dir, ec).string();
      unsigned char digest[EVP_MAX_MD_SIZE];
      unsigned int len = 0;
      if (EVP_Digest(key.data(), key.size(), digest, &len, EVP_sha256(), nullptr) == 1) {
        static constexpr char kHex[] = "0123456789abcdef";
        std::string hex;
        // Eight bytes of the digest give 16 digits, the high half of each byte first: 0xA7 becomes
        // "a7".
        for (unsigned i = 0; i < 8; ++i) {
          hex.push_back(kHex[digest[i] >> 4]);
          hex.push_back(kHex[digest[i] & 15]);
        }
        return fs::path(runtime) / (std::string(kBundleId) + "-" + hex + ".sock");
      }
    }
  }
  return data_dir / (std::string(kBundleId) + ".sock");
}

fs::path instance_lock_path(const fs::path& socket_path) {
  return socket_path.string() + ".lock";
}

InstanceOptions instance_options_for(const fs::path& data_dir) {
  InstanceOptions o;
  o.socket_path = instance_socket_path(data_dir);
  // The variable only has to be present; its value is not looked at.
  if (const char* v = std::getenv(kRelaunchEnv); v != nullptr) {
    o.lock_wait = std::chrono::seconds(10);
    ::unsetenv(kRelaunchEnv);
  }
  return o;
}

std::expected<InstanceClaim, std::string> claim_single_instance(const InstanceOptions& options,
                                                                const Activation& self) {
  const fs::path& path = options.socket_path;
  auto addr = socket_address(path);
  if (!addr) return std::unexpected(path.string() + ": the path is too long for a socket");

  const fs::path lock_path = instance_lock_path(path);
  // Close-on-exec keeps the descriptor out of programs started later, which would otherwise hold
  // the lock after this process ends.
  Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!lock) return std::unexpected(lock_path.string() + ": " + errno_text(errno));

  const auto lock_deadline = Clock::now() + options.lock_wait;
  bool locked = false;
  bool waiting = false;
  for (;;) {
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) {
      locked = true;
      break;
    }
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return std::unexpected(lock_path.string() + ": " + errno_text(errno));
    // With a lock_wait of zero, the first refusal ends the loop here, before on_lock_wait is
    // called. With 10 seconds, the lock is tried about every 50 milliseconds until the deadline.
    if (Clock::now() >= lock_deadline) break;
    if (!waiting) {
      waiting = true;
      if (options.on_lock_wait) options.on_lock_wait();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

  InstanceClaim claim;
  if (!locked) {
    Fd fd = connect_running(*addr, options.connect_wait);
    // Neither primary nor delivered is set: another process holds the lock but could not be
    // reached.
    if (!fd) return claim;
    // Checked before the arguments and working folder are sent.
    if (!same_user(fd.get())) {
      return std::unexpected(path.string() + ": the listening process belongs to another user");
    }
    if (send_all(fd.get(), encode_activation(self))) {
      auto answer = read_line(fd.get(), 16, options.answer_wait);
      // read_line strips the newline, so it is put back for the comparison with kAnswer.
      claim.delivered = answer.has_value() && *answer + "\n" == kAnswer;
    }
    return claim;
  }

  // Ours now. Whatever sits at the path was left by a run that ended without cleaning up; only
  // a socket is replaced, never another kind of file.
  struct stat st {};
  // lstat does not follow links, so a symbolic link at the path is refused even if it leads to a
  // socket.
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) {
      return std::unexpected(path.string() + ": exists and is not a socket");
    }
    if (::unlink(path.c_str()) != 0) {
      return std::unexpected(path.string() +
                             ": cannot remove the stale socket: " + errno_text(errno));
    }
  }

  auto impl = std::make_unique<PrimaryInstance::Impl>();
  impl->socket_path = path;
  impl->listener = Fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!impl->listener) return std::unexpected(path.string() + ": " + errno_text(errno));
  if (::bind(impl->listener.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0) {
    return std::unexpected(path.string() + ": " + errno_text(errno));
  }
  // The folder is private already and every peer's user is checked; this is one more fence.
  ::chmod(path.c_str(), 0600);
  // Until this succeeds, connecting is refused; the retries in connect_running bridge that gap for
  // a launch arriving now.
  if (::listen(impl->listener.get(), 8) != 0) {
    // Saved first, because unlink may overwrite errno.
    int err = errno;
    ::unlink(path.c_str());
    return std::unexpected(path.string() + ": " + errno_text(err));
  }
  impl->wake = Fd(::eventfd(0, EFD_CLOEXEC));
  if (!impl->wake) {
    int err = errno;
    ::unlink(path.c_str());
    return std::unexpected(path.string() + ": " + errno_text(err));
  }
  // Until here the local lock owns the descriptor, so the error returns above release it.
  impl->lock = std::move(lock);
  // Started last, when the listener and wake are in place. The raw pointer stays valid because
  // moving the unique_ptr does not move the Impl, and the destructor joins the thread before the
  // Impl goes.
  impl->thread = std::thread([raw = impl.get()] { raw->serve(); });
  claim.primary = std::make_unique<PrimaryInstance>(std::move(impl));
  return claim;
}

}  // namespace orv::shell
