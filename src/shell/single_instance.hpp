#pragma once
// One running orvella per data folder. The first launch takes a lock and listens on a
// Unix-domain socket; a later launch finds the lock taken, tells the running one through the
// socket (which then brings its main window forward) and ends. The lock is a flock on a file
// beside the socket, so a crashed run leaves nothing that blocks the next one: the kernel drops
// its lock, and the stale socket file is replaced.
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace orv::shell {

// What a later launch hands over: its arguments (without the program name) and working folder.
struct Activation {
  std::vector<std::string> args;
  std::string cwd;
};

// Set in the environment of a process started by a relaunch: it waits for its parent to let go
// of the lock instead of handing itself over to the parent and ending.
inline constexpr const char* kRelaunchEnv = "ORVELLA_RELAUNCH";

struct InstanceOptions {
  std::filesystem::path socket_path;
  // How long a later launch keeps trying to reach a running instance that holds the lock but
  // is not listening yet (it is just starting).
  std::chrono::milliseconds connect_wait{3000};
  // How long to wait for the answer once connected.
  std::chrono::milliseconds answer_wait{3000};
  // How long to wait for the lock before counting as a later launch (a relaunch waits).
  std::chrono::milliseconds lock_wait{0};
  // Called once, on the claiming thread, when the lock is found held and the wait for it
  // begins (a test lets go of the lock then, so the wait is really waited).
  std::function<void()> on_lock_wait;
};

// "$XDG_RUNTIME_DIR/com.orvella.host-<16 hex digits>.sock", the digits from a hash of the data
// folder's path, so separate data folders are separate instances; without a usable runtime
// folder, "<data folder>/com.orvella.host.sock".
std::filesystem::path instance_socket_path(const std::filesystem::path& data_dir);

// The lock file beside the socket: "<socket path>.lock".
std::filesystem::path instance_lock_path(const std::filesystem::path& socket_path);

// Options for this process: the socket of `data_dir`, and a lock wait when kRelaunchEnv is set
// (the variable is then removed, so it does not pass on to children).
InstanceOptions instance_options_for(const std::filesystem::path& data_dir);

// Holds the lock and answers later launches for as long as it lives.
class PrimaryInstance {
 public:
  using ActivateFn = std::function<void(Activation)>;

  ~PrimaryInstance();  // stops listening, removes the socket, releases the lock
  PrimaryInstance(const PrimaryInstance&) = delete;
  PrimaryInstance& operator=(const PrimaryInstance&) = delete;

  // Called on the listening thread for every later launch. Launches that arrived before a
  // handler was set are delivered (the latest one) when it is set.
  void set_activate_handler(ActivateFn handler);

  const std::filesystem::path& socket_path() const;

  struct Impl;
  explicit PrimaryInstance(std::unique_ptr<Impl> impl);

 private:
  std::unique_ptr<Impl> impl_;
};

struct InstanceClaim {
  // Set when this process is the running instance; null when another one runs.
  std::unique_ptr<PrimaryInstance> primary;
  // For a later launch: whether the running instance took the hand-over. False when it could
  // not be reached (it is shutting down or not answering).
  bool delivered = false;
};

// Takes the lock and starts listening, or hands `self` to the instance that has it. The error
// is a text naming the path and the cause (the lock file cannot be opened, the socket cannot be
// bound); the caller may then run without single-instance protection.
std::expected<InstanceClaim, std::string> claim_single_instance(const InstanceOptions& options,
                                                                const Activation& self);

}  // namespace orv::shell
