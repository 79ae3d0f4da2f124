/*
 * Sets and clears singer pauses in the live show, and passes line changes on to the host links and
 * the operator's windows. The pause functions touch only the show they are given and send nothing,
 * so telling anyone about a pause is a separate call to the push. Both sending functions hold the
 * server state's lock while they queue and skip a link that is null.
 */
#include "app/commands/rotation_push.hpp"

#include <algorithm>

#include "hostlink/rotation_snapshot.hpp"
#include "rotation/pauses.hpp"
#include "server/local_server.hpp"

namespace orv::app {

std::expected<void, rotation::LineError> set_line_singer_paused(show::LineShow& show,
                                                                const Uuid& singer,
                                                                const Clock& clock) {
  // A refusal returns here, before any deadline is written, so a singer who was not paused never
  // gets one.
  if (auto paused = rotation::set_singer_paused(show.line, singer); !paused) return paused;
  // Assignment by key adds a deadline or replaces the old one: paused at 20:00 it is 21:00, and
  // asked again at 20:30 it becomes 21:30.
  show.pause_deadlines[singer] = clock.now() + kPauseLength;
  return {};
}

void forget_singer_pause(show::LineShow& show, const Uuid& singer) {
  show.pause_deadlines.erase(singer);
  // Removes every equal entry, and like the erase above does nothing when the singer is absent.
  std::erase(show.pause_expired, singer);
}

void push_rotation_update(LocalServerStateCell& server, const show::LineShow& show) {
  EventSink* windows = nullptr;
  {
    auto links = server.lock();
    // Each link gets a snapshot of its own, built only when the link is there.
    for (const auto* link : {&links->lan_client, &links->cloud_client})
      if (*link) (*link)->queue(hostlink::build_rotation_update(show));
    // Only the pointer is copied under the lock; the event goes out after the block ends, so a
    // receiver that takes the server state's lock does not meet it held here.
    windows = links->line_events;
  }
  if (windows) windows->emit(kLineChangedEvent, nullptr);
}

void send_to_show_servers(LocalServerStateCell& server, const link::HostMessage& message) {
  auto links = server.lock();
  for (const auto* link : {&links->lan_client, &links->cloud_client})
    if (*link) (*link)->queue(message);
}

}  // namespace orv::app
