/*
 * Turns the show in progress into figures, counted afresh on each call with no totals kept between
 * calls. One pass over the line counts singers, pauses and queued requests; one pass over the
 * performed log builds the singer, song and hour tallies together with the performance rows.
 * Sorting, the peak hour and the ratios follow, since they need the finished tallies. The overload
 * that takes the state cells only holds the locks and supplies the waits and the time; the command
 * passes its result through the JSON conversion.
 */
#include "app/commands/line_analytics.hpp"

#include <time.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "app/command_context.hpp"
#include "app/commands/singers_parts.hpp"
#include "hostlink/rotation_snapshot.hpp"
#include "library/library_setting.hpp"
#include "show/show_rows.hpp"

namespace orv::app {
namespace {

using nlohmann::ordered_json;
using rotation::LineList;

constexpr std::uint32_t kMaxU32 = std::numeric_limits<std::uint32_t>::max();

// Stops at the maximum instead of wrapping. The test subtracts first, so it cannot overflow
// itself: for 4294967290 + 10 the limit is 4294967285, which the first number exceeds, and the
// answer is 4294967295.
std::uint32_t add_saturating(std::uint32_t a, std::uint32_t b) {
  return a > kMaxU32 - b ? kMaxU32 : a + b;
}

// Names come from the line and the pause queue only; anybody else is "Unknown".
std::string singer_name(const rotation::Line& line, const Uuid& id) {
  // The slots are searched before the pause queue, so a singer found in both is named from the
  // slots.
  for (auto list : {LineList::Slots, LineList::PauseQueue}) {
    if (auto place = rotation::locate_in(line, list, id))
      return rotation::slot_list(line, list)[place->slot].entries()[place->seat].name;
  }
  return "Unknown";
}

// The initial values are what a song without a registry entry shows: a placeholder title and an
// empty artist.
struct SongText {
  std::string title = "Unknown Song";
  std::string artist;
};

// The registry is keyed by the id's text form. The placeholder applies only when the entry is
// missing; a stored title is passed on as it is, even if empty.
SongText song_text(const show::SongFiles& files, const Uuid& song_id) {
  auto it = files.find(song_id.str());
  if (it == files.end()) return {};
  return {it->second.title, it->second.artist};
}

// The distinct singers of one performance, in the log's order.
std::vector<Uuid> distinct(const std::vector<Uuid>& ids) {
  // Dropping repeats keeps a singer logged twice from being credited twice, and keeps a solo from
  // passing as a group song: A, A becomes A, while A, B, A becomes A, B.
  std::vector<Uuid> out;
  for (const Uuid& id : ids)
    if (std::find(out.begin(), out.end(), id) == out.end()) out.push_back(id);
  return out;
}

// Sets the paused and queued counts and adds the line's singers to the caller's set, which the
// log's singers join later. Sets are used throughout because one singer or request may turn up in
// several places.
void count_line(const rotation::Line& line, ShowSummary& summary, std::set<Uuid>& singers) {
  std::set<Uuid> paused;
  std::unordered_set<Uuid> queued;
  for (const auto* list : {&line.slots, &line.pause_queue}) {
    for (const auto& slot : *list) {
      for (const auto& entry : slot.entries()) {
        singers.insert(entry.singer);
        // The entry's own flag decides, not the list it stands in, and one paused entry is enough
        // to count the singer as paused.
        if (entry.paused) paused.insert(entry.singer);
      }
      // A group song sits in every member's pocket; it is one request all the same.
      for (const auto* song : show::collect_slot_songs(slot)) queued.insert(song->request_id);
    }
  }
  summary.paused_singers = paused.size();
  // The song being performed counts as one more request on top of the distinct ids: five queued
  // and one on stage make six.
  summary.queued_requests = queued.size() + (line.in_progress ? 1 : 0);
}

}  // namespace

std::string local_hour_label(SysTime t) {
  // The cast is needed because to_time_t accepts only the system clock's own duration.
  const time_t secs = std::chrono::system_clock::to_time_t(
      std::chrono::time_point_cast<std::chrono::system_clock::duration>(t));
  struct tm local {};
  // Writes into the caller's struct rather than a shared static one, so concurrent calls do not
  // overwrite each other.
  localtime_r(&secs, &local);
  // The label takes five characters and a terminator: 21:47 becomes "21:00".
  char text[8];
  std::strftime(text, sizeof text, "%H:00", &local);
  return text;
}

ShowAnalytics compute_show_analytics(const show::LineShow& show, const show::SongFiles& files,
                                     const std::vector<std::uint32_t>& waits, SysTime now,
                                     const HourLabel& hour_label) {
  const rotation::Line& line = show.line;
  const auto& log = show.performed_log.entries;
  ShowAnalytics out;
  out.generated_at = format_rfc3339_offset(now);
  ShowSummary& summary = out.summary;

  std::set<Uuid> singers;
  count_line(line, summary, singers);

  // The vectors hold the records in the order first met and the maps give each id's position in
  // them. Sorting has to wait until the log is read, or those positions would point at other
  // records.
  std::vector<ShowTopSinger> top_singers;
  std::unordered_map<Uuid, std::size_t> singer_index;
  std::vector<ShowTopSong> top_songs;
  std::unordered_map<Uuid, std::size_t> song_index;
  // Ordered by label, which for two-digit hours is the order of the hours within a day. An hour
  // without performances gets no bucket.
  std::map<std::string, std::uint64_t> hours;

  for (const auto& performed : log) {
    const auto ids = distinct(performed.singer_ids);
    // A group needs two different singers; anything less, even an entry without singers, counts as
    // solo.
    const bool group = ids.size() >= 2;
    (group ? summary.group_songs_completed : summary.solo_songs_completed) += 1;
    summary.total_applause = add_saturating(summary.total_applause, performed.applause);
    ++hours[hour_label(performed.performed_at)];

    std::vector<std::string> names;
    for (const Uuid& id : ids) {
      singers.insert(id);
      names.push_back(singer_name(line, id));
      // The vector's size is the index the next record will get, so a new third singer is stored
      // under 2 and then appended there. For a known id the map is left alone and the old index
      // comes back.
      auto [it, fresh] = singer_index.try_emplace(id, top_singers.size());
      if (fresh) top_singers.push_back(ShowTopSinger{id.str(), names.back()});
      // Taken only after the append, which may move the vector's contents and leave an earlier
      // reference dangling.
      ShowTopSinger& singer = top_singers[it->second];
      ++singer.songs_completed;
      if (group) ++singer.group_songs_completed;
      // Each member is credited with the full applause: a duet with 40 gives both singers 40 but
      // adds 40 only once to the show's total.
      singer.applause = add_saturating(singer.applause, performed.applause);
    }

    const SongText text = song_text(files, performed.song_id);
    const std::string when = format_rfc3339_offset(performed.performed_at);
    auto [it, fresh] = song_index.try_emplace(performed.song_id, top_songs.size());
    if (fresh) top_songs.push_back(ShowTopSong{performed.song_id.str(), text.title, text.artist});
    ShowTopSong& song = top_songs[it->second];
    ++song.times_sung;
    // Compared as text: stamps with the same layout and offset sort in time order, and the empty
    // starting value sorts before them all.
    song.last_performed = std::max(song.last_performed, when);
    // Repeats are dropped by name, not by id, so two singers with the same name appear once.
    for (const auto& name : names)
      if (std::find(song.singer_names.begin(), song.singer_names.end(), name) ==
          song.singer_names.end())
        song.singer_names.push_back(name);
    song.applause = add_saturating(song.applause, performed.applause);

    // The names are moved out here, so this must stay after the loop that reads them for the song.
    out.performances.push_back(ShowPerformanceRow{when, std::move(names), text.title, text.artist,
                                                  group, performed.applause});
  }

  // Songs count first, then applause, then name: three songs with 10 applause rank above two with
  // 50. The stable sort leaves full ties in log order.
  std::stable_sort(top_singers.begin(), top_singers.end(), [](const auto& a, const auto& b) {
    if (a.songs_completed != b.songs_completed) return a.songs_completed > b.songs_completed;
    if (a.applause != b.applause) return a.applause > b.applause;
    return a.name < b.name;
  });
  std::stable_sort(top_songs.begin(), top_songs.end(), [](const auto& a, const auto& b) {
    if (a.times_sung != b.times_sung) return a.times_sung > b.times_sung;
    if (a.applause != b.applause) return a.applause > b.applause;
    return a.song_title < b.song_title;
  });
  out.top_singers = std::move(top_singers);
  out.top_songs = std::move(top_songs);

  // Each bucket holds at least one performance, so the label stays null only for an empty log, and
  // the peak hour is then absent.
  std::uint64_t peak = 0;
  const std::string* peak_label = nullptr;
  for (const auto& [label, count] : hours) {
    out.hourly.push_back(ShowHourBucket{label, count});
    if (count >= peak) {  // a tie goes to the later hour
      peak = count;
      peak_label = &label;
    }
  }
  // Set once after the loop: clang-tidy 16's optional-access analysis of an optional set inside
  // a loop can run for many minutes.
  if (peak_label) summary.peak_hour = *peak_label;

  // The set also holds singers who appear only in the log, so the total can exceed the number now
  // in line. Paused singers are in it too: 12 seen and 3 paused leave 9 active.
  summary.total_singers = singers.size();
  summary.active_singers = summary.total_singers > summary.paused_singers
                               ? summary.total_singers - summary.paused_singers
                               : 0;
  summary.songs_completed = log.size();
  summary.total_requests = summary.songs_completed + summary.queued_requests;
  // A fraction, not a percentage: six sung and two queued give 0.75. A show with no requests gets
  // 0.0 instead of dividing by zero.
  summary.completion_rate = summary.total_requests == 0
                                ? 0.0
                                : static_cast<double>(summary.songs_completed) /
                                      static_cast<double>(summary.total_requests);
  // The first slot waits for nobody and the performing slot is on stage: zero waits say nothing
  // about how long singers wait.
  double sum = 0.0;
  // Only non-zero waits enter the mean: 0, 0, 240 and 481 give 721 / 2 = 360.5, rounded to 361.
  // With none left the average stays absent rather than zero.
  std::size_t waiting = 0;
  for (auto w : waits) {
    if (w == 0) continue;
    sum += w;
    ++waiting;
  }
  if (waiting > 0) {
    const double mean = std::round(sum / static_cast<double>(waiting));
    summary.average_wait_secs =
        static_cast<std::uint32_t>(std::clamp(mean, 0.0, static_cast<double>(kMaxU32)));
  }
  return out;
}

ShowAnalytics compute_show_analytics(LineShowState& show_cell, SongFilesState& files_cell,
                                     DbStateCell& db, LibraryWatcherStateCell& watcher,
                                     const Clock& clock) {
  // Both locks are held until the figures are done, so the line, the log and the song titles
  // belong to the same moment.
  auto show = show_cell.lock();
  auto files = files_cell.lock();
  {
    // The songs about to play whose length is unknown are measured in the background, for
    // better waits next time; nothing of this answer waits for them.
    auto db_lock = db.lock();
    auto watcher_lock = watcher.lock();
    warm_song_lengths(*show, *files, db_lock->db_path, watcher_lock->library_path);
  }
  return compute_show_analytics(*show, *files, hostlink::estimate_wait_secs(*show), clock.now());
}

// The ordered JSON type keeps keys as they are inserted, so the order of these statements is the
// order in the output.
ordered_json to_json(const ShowAnalytics& a) {
  const ShowSummary& s = a.summary;
  ordered_json summary;
  summary["total_singers"] = s.total_singers;
  summary["active_singers"] = s.active_singers;
  summary["paused_singers"] = s.paused_singers;
  summary["songs_completed"] = s.songs_completed;
  summary["queued_requests"] = s.queued_requests;
  summary["total_requests"] = s.total_requests;
  summary["completion_rate"] = s.completion_rate;
  // An absent value still gets its key, with null, so the set of keys does not vary.
  summary["average_wait_secs"] =
      s.average_wait_secs ? ordered_json(*s.average_wait_secs) : ordered_json(nullptr);
  summary["peak_hour"] = s.peak_hour ? ordered_json(*s.peak_hour) : ordered_json(nullptr);
  summary["solo_songs_completed"] = s.solo_songs_completed;
  summary["group_songs_completed"] = s.group_songs_completed;
  summary["total_applause"] = s.total_applause;

  ordered_json singers = ordered_json::array();
  for (const auto& t : a.top_singers)
    singers.push_back(ordered_json{{"singer_id", t.singer_id},
                                   {"name", t.name},
                                   {"songs_completed", t.songs_completed},
                                   {"group_songs_completed", t.group_songs_completed},
                                   {"applause", t.applause}});
  ordered_json songs = ordered_json::array();
  for (const auto& t : a.top_songs)
    songs.push_back(ordered_json{{"song_id", t.song_id},
                                 {"song_title", t.song_title},
                                 {"song_artist", t.song_artist},
                                 {"times_sung", t.times_sung},
                                 {"last_performed", t.last_performed},
                                 {"singer_names", t.singer_names},
                                 {"applause", t.applause}});
  ordered_json hourly = ordered_json::array();
  for (const auto& h : a.hourly)
    hourly.push_back(ordered_json{{"hour_label", h.hour_label}, {"performances", h.performances}});
  ordered_json rows = ordered_json::array();
  for (const auto& p : a.performances)
    rows.push_back(ordered_json{{"performed_at", p.performed_at},
                                {"singer_names", p.singer_names},
                                {"song_title", p.song_title},
                                {"song_artist", p.song_artist},
                                {"is_group", p.is_group},
                                {"applause", p.applause}});

  ordered_json out;
  out["generated_at"] = a.generated_at;
  out["summary"] = std::move(summary);
  out["top_singers"] = std::move(singers);
  out["top_songs"] = std::move(songs);
  out["hourly"] = std::move(hourly);
  out["performances"] = std::move(rows);
  return out;
}

// The handler keeps a reference to the clock, which must therefore outlive the registered command.
void register_line_analytics_commands(CommandRegistry& registry, const Clock& clock) {
  registry.immediate("get_show_analytics", {"state", "songFiles", "dbState", "watcherState"},
                     [&clock](CommandContext&, LineShowState& show, SongFilesState& files,
                              DbStateCell& db, LibraryWatcherStateCell& watcher) -> Result {
                       return to_json(compute_show_analytics(show, files, db, watcher, clock));
                     });
}

}  // namespace orv::app
