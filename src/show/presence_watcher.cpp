/*
 * Looks for pauses that ran out and singers gone too long, and reports each finding once. A pass
 * scans and marks the show under its lock, then uses the copied names to log, inform the windows
 * and message the show servers after the lock is released. The marks live in the show itself, so
 * they, and not the watcher, prevent repeats on later passes.
 */
#include "show/presence_watcher.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "core/json/codec.hpp"
#include "core/json/writer.hpp"
#include "core/log.hpp"
#include "core/text.hpp"

namespace orv::show {

namespace {

constexpr const char* kPresenceLog = "presence";

// The pointer refers into the line, so it is good only while the show stays locked and unchanged;
// the callers here copy the name at once. Null when the singer has no entry.
const std::string* stage_name(const rotation::Line& line, const Uuid& singer) {
  const auto* entry = rotation::find_singer_entry(line, singer);
  return entry ? &entry->name : nullptr;
}

// An event the windows cannot take is logged; the watcher goes on.
void emit_guarded(EventSink& events, std::string_view event,
                  const nlohmann::ordered_json& payload) {
  try {
    events.emit(event, payload);
  } catch (const std::exception& e) {
    logf(kPresenceLog, "sending {} failed: {}", event, e.what());
  } catch (...) {
    logf(kPresenceLog, "sending {} failed: unknown exception", event);
  }
}

}  // namespace

// Changes the show as well as reading it, so the caller must hold its lock. Passing the time in
// gives all comparisons of one scan the same moment.
PresenceFindings scan_presence(LineShow& show, SysTime now) {
  PresenceFindings found;

  std::vector<Uuid> expired;
  for (const auto& [singer, deadline] : show.pause_deadlines) {
    // A deadline equal to now counts as expired.
    if (deadline > now) continue;
    if (std::find(show.pause_expired.begin(), show.pause_expired.end(), singer) !=
        show.pause_expired.end())
      continue;
    // Marked whether or not a name is found below, so a singer without an entry is not looked at
    // again while the mark stands.
    show.pause_expired.push_back(singer);
    expired.push_back(singer);
  }
  for (const auto& singer : expired)
    if (const auto* name = stage_name(show.line, singer)) found.expired_names.push_back(*name);

  for (auto& [singer, record] : show.presence) {
    if (record.state != kPresenceBeyond || record.alerted) continue;
    // Strictly longer than the threshold: a singer away for exactly that long waits for a later
    // pass.
    if (now - record.since <= kDepartureThreshold) continue;
    record.alerted = true;
    if (const auto* name = stage_name(show.line, singer))
      found.alerts.push_back(DepartureAlert{*name, singer});
  }
  return found;
}

void report_presence(const PresenceFindings& findings, EventSink& events,
                     const SendToShowServers& send) {
  if (!findings.expired_names.empty()) {
    logf(kPresenceLog, "Pause expired for: {}", fmt::join(findings.expired_names, ", "));
    nlohmann::ordered_json names = nlohmann::ordered_json::array();
    // The JSON library throws when dumping invalid UTF-8, so the names are cleaned before they
    // enter the payload.
    for (const auto& name : findings.expired_names) names.push_back(sanitize_utf8(name));
    // A window that cannot take the event changes nothing here.
    emit_guarded(events, "singers-pause-expired", names);
    // One message per name, whereas the windows get a single event with the whole list. An empty
    // callback skips the servers.
    if (send)
      for (const auto& name : findings.expired_names)
        send(link::HostMessage{link::PauseExpired{name}});
  }
  for (const auto& alert : findings.alerts) {
    std::string text;
    json::Writer w(text);
    w.begin_object();
    w.member("name", alert.name);
    w.member("singer_id", alert.singer_id.str());
    w.end_object();
    logf(kPresenceLog, "Departure alert: {}", text);
    nlohmann::ordered_json payload;
    payload["name"] = sanitize_utf8(alert.name);
    payload["singer_id"] = alert.singer_id.str();
    emit_guarded(events, "singer-departure-alert", payload);
  }
}

void run_presence_pass(const PresenceWatcherSources& sources) {
  PresenceFindings findings;
  {
    // The inner scope frees the show before reporting, so slow windows or servers do not hold up
    // others that need it.
    auto show = sources.show->lock();
    findings = scan_presence(*show, sources.clock->now());
  }
  report_presence(findings, *sources.events, sources.send_to_servers);
}

void check_singer_presence(const PresenceWatcherSources& sources, std::stop_token stop,
                           std::chrono::milliseconds interval) {
  std::mutex m;
  std::condition_variable_any wake;
  for (;;) {
    {
      std::unique_lock l(m);
      // A stop request ends the wait early, so shutdown need not sit out the interval; a pass
      // already running is finished first.
      wake.wait_for(l, stop, interval, [] { return false; });
      if (stop.stop_requested()) return;
    }
    run_presence_pass(sources);
  }
}

// The thread reads sources_ from its first moment, so that member has to stay declared ahead of
// thread_.
PresenceWatcher::PresenceWatcher(PresenceWatcherSources sources, std::chrono::milliseconds interval)
    : sources_(std::move(sources)), thread_([this, interval](std::stop_token stop) {
        check_singer_presence(sources_, stop, interval);
      }) {}

PresenceWatcher::~PresenceWatcher() {
  stop();
}

// Returns only once the loop has ended, so no pass is using the sources afterwards.
void PresenceWatcher::stop() {
  if (!thread_.joinable()) return;
  thread_.request_stop();
  thread_.join();
}

}  // namespace orv::show
