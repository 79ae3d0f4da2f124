/*
 * Answers what one singer has in the live show and looks up file facts for song ids.
 * singer_history_rows goes from the turn in progress to the singer's pocket and then to the
 * performed log, with row_for filling in title and artist from the registered songs. Both lookups
 * only read the state passed to them, so the caller's locks must cover the whole call, while the
 * returned rows and JSON hold their own copies.
 */
#include "history/show_lookups.hpp"

#include <algorithm>

#include "core/json/any.hpp"
#include "core/time.hpp"
#include "rotation/groups.hpp"
#include "rotation/line.hpp"

namespace orv::history {

namespace {

// The row starts with the placeholder title and an empty artist, and both are overwritten when the
// id is registered. A song that has since left the registry therefore still gets a row instead of
// vanishing from the list.
SingerHistoryRow row_for(const show::SongFiles& files, std::string request_id, const Uuid& song,
                         const char* status, std::string submitted_at) {
  SingerHistoryRow row{std::move(request_id),  song.str(), "Unknown Song", "", status,
                       std::move(submitted_at)};
  if (auto it = files.find(row.song_id); it != files.end()) {
    row.song_title = it->second.title;
    row.song_artist = it->second.artist;
  }
  return row;
}

}  // namespace

std::vector<SingerHistoryRow> singer_history_rows(const show::LineShow& show,
                                                  const show::SongFiles& files,
                                                  const Uuid& singer) {
  const rotation::Line& line = show.line;
  std::vector<SingerHistoryRow> rows;
  // All performers of the turn are searched, so each member of a group sees the group's song as
  // playing.
  if (const auto& turn = line.in_progress;
      turn && std::find(turn->performers.begin(), turn->performers.end(), singer) !=
                  turn->performers.end()) {
    rows.push_back(row_for(files, turn->song.request_id.str(), turn->song.song_id, "Playing", ""));
  }
  // A singer without an entry in the line simply gets no queued rows; the log is still read below.
  if (const rotation::LineEntry* entry = rotation::find_singer_entry(line, singer)) {
    // A pending group song waits in each member's pocket as a claim; it is the group's song,
    // not the singer's own.
    const auto groups = rotation::pending_group_ids(line);
    for (const auto& song : entry->pocket) {
      if (groups.contains(song.request_id)) continue;
      rows.push_back(row_for(files, song.request_id.str(), song.song_id, "Queued", ""));
    }
  }
  const auto& log = show.performed_log.entries;
  // Walked from the back because entries are logged oldest first and the newest must come first in
  // the answer.
  for (auto it = log.rbegin(); it != log.rend(); ++it) {
    if (std::find(it->singer_ids.begin(), it->singer_ids.end(), singer) == it->singer_ids.end())
      continue;
    // No request id is passed for a finished song; the completion time goes into the submitted_at
    // field instead.
    rows.push_back(
        row_for(files, "", it->song_id, "Completed", format_rfc3339_offset(it->performed_at)));
  }
  return rows;
}

// The answer can hold fewer entries than were asked for, so callers must look results up by id and
// not by position.
nlohmann::ordered_json song_info_batch(const show::SongFiles& files,
                                       const std::vector<std::string>& song_ids) {
  // A repeated id answers once, in its first place (with the same value).
  std::vector<std::pair<std::string, nlohmann::ordered_json>> found;
  found.reserve(song_ids.size());
  for (const auto& id : song_ids) {
    auto it = files.find(id);
    if (it == files.end()) continue;
    found.emplace_back(id, nlohmann::ordered_json{{"filepath", it->second.filepath},
                                                  {"title", it->second.title},
                                                  {"artist", it->second.artist}});
  }
  return json::ordered_object(std::move(found));
}

nlohmann::ordered_json to_json(const SingerHistoryRow& r) {
  return nlohmann::ordered_json{{"request_id", r.request_id}, {"song_id", r.song_id},
                                {"song_title", r.song_title}, {"song_artist", r.song_artist},
                                {"status", r.status},         {"submitted_at", r.submitted_at}};
}

}  // namespace orv::history
