#pragma once
// The presence watcher: every 30 seconds it marks singers whose pause ran out and raises one
// departure alert per absence for singers whose phone has reported being away for more than 45
// minutes, then tells the operator's windows and the show servers.
#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "core/events.hpp"
#include "core/guarded.hpp"
#include "core/time.hpp"
#include "link/host_message.hpp"
#include "show/show_state.hpp"

namespace orv::show {

inline constexpr std::chrono::seconds kPresencePassInterval{30};
inline constexpr std::chrono::seconds kDepartureThreshold{2700};

struct DepartureAlert {
  std::string name;
  Uuid singer_id;

  friend bool operator==(const DepartureAlert&, const DepartureAlert&) = default;
};

// What one pass found, to report once the show's lock is released.
struct PresenceFindings {
  std::vector<std::string> expired_names;  // stage names, in the order noted
  std::vector<DepartureAlert> alerts;
};

// The locked part of a pass: appends newly expired pauses to `pause_expired` and sets `alerted`
// on new departures. Singers no longer in the line are marked but not named.
PresenceFindings scan_presence(LineShow& show, SysTime now);

// Queues one message on every present host link, the LAN link first, without waiting. The
// application hands in its own sender, which takes the local server state's lock; the watcher
// calls it only after releasing the show's lock.
using SendToShowServers = std::function<void(const link::HostMessage&)>;

// The unlocked part: a stderr line, the "singers-pause-expired" event and one `pause_expired`
// message per name through `send`; then per alert a stderr line and a "singer-departure-alert"
// event. An empty `send` (no server state) sends nothing.
void report_presence(const PresenceFindings& findings, EventSink& events,
                     const SendToShowServers& send);

struct PresenceWatcherSources {
  std::shared_ptr<LineShowState> show;
  SendToShowServers send_to_servers;  // may be empty
  EventSink* events = nullptr;        // outlives the watcher
  const Clock* clock = nullptr;       // outlives the watcher
};

// One pass: the show's lock for the scan only, then the report.
void run_presence_pass(const PresenceWatcherSources& sources);

// The thread's body: sleeps `interval`, runs a pass, until `stop` is requested.
void check_singer_presence(const PresenceWatcherSources& sources, std::stop_token stop,
                           std::chrono::milliseconds interval = kPresencePassInterval);

class PresenceWatcher {
 public:
  explicit PresenceWatcher(PresenceWatcherSources sources,
                           std::chrono::milliseconds interval = kPresencePassInterval);
  ~PresenceWatcher();
  PresenceWatcher(const PresenceWatcher&) = delete;
  PresenceWatcher& operator=(const PresenceWatcher&) = delete;

  void stop();

 private:
  PresenceWatcherSources sources_;
  std::jthread thread_;
};

}  // namespace orv::show
