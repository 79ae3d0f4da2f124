// Read-only lookups around requests: the picked singers' songs tonight, the file and catalog row
// of one request, and the stage names of past shows.
#include <SQLiteCpp/Statement.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/app_states.hpp"
#include "app/command_context.hpp"
#include "app/commands/requests_parts.hpp"
#include "app/commands/singers_visits.hpp"
#include "app/commands/song_files.hpp"
#include "catalog/song_queries.hpp"
#include "core/text.hpp"
#include "rotation/groups.hpp"
#include "show/show_rows.hpp"

namespace orv::app {

using nlohmann::ordered_json;
using rotation::LineSong;
namespace fs = std::filesystem;

namespace {

// Answers three questions about tonight's requests and past singers without changing the show.
// Each command copies what it needs out of the locked cells and lets the locks go before it builds
// JSON or opens the database. The singer queue is collected as rows by `singer_queue_rows` and
// turned into JSON here; the song lookup goes from request id to song id to file to catalog row;
// the past singers come straight from the singer log. Something not found gives null or is left
// out, while database failures are returned as errors.
ordered_json row_json(const show::SingerQueueRow& row) {
  ordered_json out;
  out["request_id"] = row.request_id;
  out["song_id"] = row.song_id;
  out["song_title"] = row.song_title;
  out["song_artist"] = row.song_artist;
  out["status"] = row.status;
  out["is_group"] = row.is_group;
  // Null stands for a row that has no readiness at all, which a reader must keep apart from false.
  out["group_ready"] = row.group_ready ? ordered_json(*row.group_ready) : ordered_json(nullptr);
  out["group_waiting_on"] = row.group_waiting_on;
  return out;
}

// Rows come out in a fixed order: the turn being sung, then queued songs from the slots, then
// those from the pause queue, and last the songs already performed. The caller holds both the show
// and the files lock.
std::vector<show::SingerQueueRow> singer_queue_rows(const show::LineShow& show,
                                                    const show::SongFiles& files,
                                                    const std::set<Uuid>& picked) {
  const rotation::Line& line = show.line;
  const show::GroupStatusTable groups = show::group_status_table(
      line, [&](const LineSong& song) { return show::queued_song_title(files, song); });
  // A pending group's id is the request id of its song, so this set tells whether a song found in
  // a pocket is a group song.
  std::set<Uuid> pending;
  for (const auto& g : line.pending_groups) pending.insert(g.id);

  std::vector<show::SingerQueueRow> rows;
  // Request ids that already have a row. A group song is in several pockets, and this keeps it to
  // one row when more than one of its members is picked.
  std::set<Uuid> listed;
  auto is_picked = [&](const Uuid& id) { return picked.contains(id); };

  // Handled first so that the song on the mic is marked as playing; its id is then in `listed`,
  // and the loops below can't add it again as queued.
  if (const auto& turn = line.in_progress) {
    if (std::any_of(turn->performers.begin(), turn->performers.end(), is_picked)) {
      rows.push_back(show::singer_queue_row(files, groups, turn->song, "Playing",
                                            turn->performers.size() > 1));
      listed.insert(turn->song.request_id);
    }
  }
  for (const auto* list : {&line.slots, &line.pause_queue}) {
    for (const auto& slot : *list) {
      const auto entries = slot.entries();
      if (const auto* block = slot.block()) {
        const bool seated = std::any_of(entries.begin(), entries.end(),
                                        [&](const auto& e) { return is_picked(e.singer); });
        // The order of the two tests matters: an id goes into `listed` only when a picked singer
        // is seated in the block.
        if (seated && listed.insert(block->song.request_id).second)
          rows.push_back(show::singer_queue_row(files, groups, block->song, "Queued", true));
      }
      // Covers the seats of a block too, because their singers have pockets of their own beside
      // the block's song.
      for (const auto& entry : entries) {
        if (!is_picked(entry.singer)) continue;
        for (const auto& song : entry.pocket) {
          // With singers A and B picked and both holding group request G, the row is made at A's
          // pocket and skipped at B's.
          if (!listed.insert(song.request_id).second) continue;
          rows.push_back(show::singer_queue_row(files, groups, song, "Queued",
                                                pending.contains(song.request_id)));
        }
      }
    }
  }
  // Not checked against `listed`: each performance gets its own row, so a song sung twice appears
  // twice. The request id of these rows is not filled in, since the row is built from the log
  // entry's song and singers alone.
  for (const auto& performed : show.performed_log.entries) {
    if (std::none_of(performed.singer_ids.begin(), performed.singer_ids.end(), is_picked)) continue;
    show::SingerQueueRow row;
    row.song_id = performed.song_id.str();
    if (auto it = files.find(row.song_id); it != files.end()) {
      row.song_title = it->second.title;
      row.song_artist = it->second.artist;
    } else {
      row.song_title = "Unknown Song";
    }
    row.status = "Completed";
    row.is_group = performed.singer_ids.size() >= 2;
    rows.push_back(std::move(row));
  }
  return rows;
}

// The song of a request in tonight's show: the turn being sung, then `slots` and `pause_queue`
// (a block's own song before the pockets of its seats), then the pending groups. The idle list
// is not searched.
std::optional<Uuid> request_song_id(const rotation::Line& line, const Uuid& request) {
  if (line.in_progress && line.in_progress->song.request_id == request)
    return line.in_progress->song.song_id;
  for (const auto* list : {&line.slots, &line.pause_queue}) {
    for (const auto& slot : *list) {
      if (const auto* block = slot.block(); block && block->song.request_id == request)
        return block->song.song_id;
      for (const auto& entry : slot.entries())
        for (const auto& song : entry.pocket)
          if (song.request_id == request) return song.song_id;
    }
  }
  // Reached only when neither the turn nor the queues hold the request, so a copy in a pocket is
  // found before the group record.
  for (const auto& group : line.pending_groups)
    if (group.id == request) return group.song.song_id;
  return std::nullopt;
}

// The file name with its extension; the whole path when it has none (a root, or a path ending
// in a parent-folder step).
std::string file_name_of(const std::string& filepath) {
  // "/music/a.mp3" gives "a.mp3". "/music/" has an empty last part and "/music/.." ends in a step,
  // so both come back whole.
  const fs::path name = fs::path(filepath).filename();
  if (name.empty() || name == "." || name == "..") return filepath;
  return sanitize_utf8(name.string());
}

// The part of `file` below `library`, component by component and kept as text; none when the
// file does not lie inside the folder.
std::optional<std::string> below_library(const std::string& file, const fs::path& library) {
  // "/music/rock/a.mp3" below "/music" gives "rock/a.mp3". Whole components are compared, so
  // "/musicbox/a.mp3" is not taken to lie inside "/music", as a plain prefix test would have it.
  const fs::path path(file);
  auto p = path.begin();
  for (auto l = library.begin(); l != library.end(); ++l) {
    if (l->empty()) continue;  // a trailing separator of the folder
    if (p == path.end() || *p != *l) return std::nullopt;
    ++p;
  }
  fs::path rest;
  for (; p != path.end(); ++p) rest /= *p;
  // Nothing is left when the path is the library folder itself, which counts as not inside it.
  if (rest.empty()) return std::nullopt;
  return rest.string();
}

// Owns copies of the id and the file details, so the database work can use them after the show and
// files locks are gone.
struct RequestSong {
  std::string song_id;
  show::SongFileInfo file;
};

}  // namespace

void register_request_lookup_commands(CommandRegistry& registry) {
  registry.immediate(
      "get_singer_queue", {"state", "songFiles"},
      [](CommandContext& c, LineShowState& show_cell, SongFilesState& files_cell) -> Result {
        const auto id_texts = c.arg<std::vector<std::string>>("singerIds");
        // A set, so an id sent twice counts once. One malformed id refuses the whole lookup.
        std::set<Uuid> picked;
        for (const auto& text : id_texts) {
          auto id = Uuid::parse(text);
          if (!id) return std::unexpected("Invalid singer_id: " + id.error());
          picked.insert(*id);
        }
        std::vector<show::SingerQueueRow> rows;
        {
          // The show is locked before the files, the same order `requeue_request` uses; taking
          // them the other way round in one place could deadlock. Both are released before the
          // rows become JSON.
          auto show = show_cell.lock();
          auto files = files_cell.lock();
          rows = singer_queue_rows(*show, *files, picked);
        }
        ordered_json out = ordered_json::array();
        for (const auto& row : rows) out.push_back(row_json(row));
        return out;
      });

  registry.task("get_request_song", "Catalog task failed: {}",
                {"state", "songFiles", "watcherState", "dbState"},
                [](CommandContext& c, LineShowState& show_cell, SongFilesState& files_cell,
                   LibraryWatcherStateCell& watcher, DbStateCell& db) -> Result {
                  const auto id_text = c.arg<std::string>("requestId");
                  const auto request = Uuid::parse(id_text);
                  if (!request) return std::unexpected("Invalid request_id: " + request.error());

                  std::optional<Uuid> song_id;
                  // The show is locked for this statement only, and what remains is a copied id.
                  song_id = request_song_id(show_cell.lock()->line, *request);
                  // A request that is no longer in the show answers null, not an error. The same
                  // goes for a song whose file isn't registered.
                  if (!song_id) return nullptr;
                  RequestSong found{song_id->str(), {}};
                  {
                    auto files = files_cell.lock();
                    auto it = files->find(found.song_id);
                    if (it == files->end()) return nullptr;
                    found.file = it->second;
                  }
                  const auto library = library::current_library_root(watcher, db);
                  const fs::path db_path = db.lock()->db_path;

                  // The lambda captures by reference, which holds because its result is what this
                  // handler returns, so the locals outlive the call.
                  return c.blocking([&]() -> Result {
                    auto conn = catalog::open_connection(db_path);
                    if (!conn) return std::unexpected(conn.error().message);
                    std::optional<std::int64_t> catalog_id;
                    // The result has two layers: the outer one fails on a database error, and the
                    // inner one is empty when no row has that path.
                    auto row = catalog::get_song_by_filepath(*conn, found.file.filepath);
                    if (!row) return std::unexpected(row.error().message);
                    if (*row) {
                      catalog_id = (*row)->id;
                    } else if (library) {
                      // The catalog may hold the path relative to the library folder, so a miss on
                      // the full path is tried once more with the part below it.
                      if (auto rest = below_library(found.file.filepath, *library)) {
                        auto relative = catalog::get_song_by_filepath(*conn, *rest);
                        if (!relative) return std::unexpected(relative.error().message);
                        if (*relative) catalog_id = (*relative)->id;
                      }
                    }
                    ordered_json out;
                    out["song_id"] = found.song_id;
                    out["title"] = found.file.title;
                    out["artist"] = found.file.artist;
                    out["filepath"] = found.file.filepath;
                    out["filename"] = file_name_of(found.file.filepath);
                    // Null when neither lookup found a row; the title, artist and path are still
                    // returned.
                    out["catalog_id"] =
                        catalog_id ? ordered_json(*catalog_id) : ordered_json(nullptr);
                    return out;
                  });
                });

  registry.immediate(
      "get_past_singers", {"dbState"}, [](CommandContext&, DbStateCell& db) -> Result {
        const fs::path db_path = db.lock()->db_path;
        auto conn = catalog::open_connection(db_path);
        if (!conn) return std::unexpected(conn.error().message);
        // Must come before the query, which reads the `singer_log` table and would fail if there
        // were none.
        if (auto made = ensure_singer_log(*conn); !made) return std::unexpected(made.error());
        ordered_json out = ordered_json::array();
        // The statement is built inside the try as well, because SQLiteCpp throws when preparing
        // fails, not only when a step does.
        try {
          SQLite::Statement query(*conn,
                                  "SELECT name, last_seen, times_seen FROM singer_log "
                                  "ORDER BY last_seen DESC");
          // A failed step is the database's error, never a shortened list.
          while (query.executeStep()) {
            const auto name = query.getColumn(0);
            const auto seen = query.getColumn(1);
            const auto times = query.getColumn(2);
            // SQLite can store a value of another type than the column declares, so a row with a
            // null or mistyped field is skipped and the rest of the list still comes through.
            if (!name.isText() || !seen.isText() || !times.isInteger()) continue;
            ordered_json row;
            row["name"] = name.getString();
            row["last_seen"] = seen.getString();
            row["times_seen"] = times.getInt64();
            out.push_back(std::move(row));
          }
        } catch (const SQLite::Exception& e) {
          return std::unexpected(std::string(e.what()));
        }
        return out;
      });
}

}  // namespace orv::app
