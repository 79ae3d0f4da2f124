// Singers' histories: from the live show (what is playing, queued and sung tonight, and the
// registered songs' file facts) and from the performance history (songs with counts, the number
// and list of performances), and moving a stage name's history aside.
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/command_context.hpp"
#include "app/commands/history_parts.hpp"
#include "catalog/host_tables.hpp"
#include "core/text.hpp"
#include "history/show_lookups.hpp"
#include "history/singer_lookups.hpp"

namespace orv::app {

namespace {

using nlohmann::ordered_json;

// Converts the items one by one with the history library's `to_json`, keeping their order.
// Starting from an explicit array matters: a default JSON value is null, so an empty list would
// otherwise be answered as null and not as [].
template <typename T>
Result list_answer(std::expected<std::vector<T>, std::string> r) {
  if (!r) return std::unexpected(std::move(r.error()));
  ordered_json out = ordered_json::array();
  for (const auto& item : *r) out.push_back(history::to_json(item));
  return out;
}

}  // namespace

void register_history_lookup_commands(CommandRegistry& registry, const Clock& clock) {
  registry.immediate("get_song_info_batch", {"songFiles"},
                     [](CommandContext& c, SongFilesState& files) -> Result {
                       const auto ids = c.arg<std::vector<std::string>>("songIds");
                       // The guard from `lock()` is a temporary that lives until the return value
                       // is built, so the song files stay locked for the whole batch.
                       return history::song_info_batch(*files.lock(), ids);
                     });

  registry.immediate(
      "get_singer_history", {"state", "songFiles"},
      [](CommandContext& c, LineShowState& show_cell, SongFilesState& files_cell) -> Result {
        const auto text = c.arg<std::string>("singerId");
        // The id is parsed before either lock is taken, so a malformed one is refused without
        // waiting on the show. The parser's own message is added after the prefix.
        auto singer = Uuid::parse(text);
        if (!singer) return std::unexpected("Invalid singer_id: " + singer.error());
        // Both guards are held until the answer is built, so the rows and their JSON come from one
        // unchanging view of the show and its files. The show is locked first, then the files;
        // code that holds both must keep this order, or two threads could each wait for the other.
        auto show = show_cell.lock();
        auto files = files_cell.lock();
        ordered_json out = ordered_json::array();
        for (const auto& row : history::singer_history_rows(*show, *files, *singer))
          out.push_back(history::to_json(row));
        return out;
      });

  registry.immediate("get_singer_history_stats", {"dbState"},
                     [](CommandContext& c, DbStateCell& db) -> Result {
                       const auto name = c.arg<std::string>("singerName");
                       return with_history_connection(db, [&](catalog::Connection& conn) {
                         return list_answer(history::singer_history_stats(conn, name));
                       });
                     });

  registry.immediate("stage_name_history_count", {"dbState"},
                     [](CommandContext& c, DbStateCell& db) -> Result {
                       const auto name = c.arg<std::string>("name");
                       return with_history_connection(db, [&](catalog::Connection& conn) {
                         return answer(history::stage_name_history_count(conn, name));
                       });
                     });

  registry.immediate("history_for_singer", {"dbState"},
                     [](CommandContext& c, DbStateCell& db) -> Result {
                       const auto name = c.arg<std::string>("name");
                       // A blank name has no history; the database is not opened for it.
                       if (trim_unicode(name).empty()) return ordered_json::array();
                       return with_history_connection(db, [&](catalog::Connection& conn) {
                         // The trimming above serves only the blank check. The lookup gets the
                         // name as it was given, with any spaces around it.
                         return list_answer(history::history_for_singer(conn, name));
                       });
                     });

  registry.immediate("archive_stage_name_history", {"dbState"},
                     [&clock](CommandContext& c, DbStateCell& db) -> Result {
                       const auto name = c.arg<std::string>("name");
                       // The first ten characters are the date part: "2024-05-01 21:30:00" becomes
                       // "2024-05-01". The clock is read on each call, so archiving after midnight
                       // uses the new day.
                       const std::string today = format_sqlite_local(clock.now()).substr(0, 10);
                       return with_history_connection(db, [&](catalog::Connection& conn) -> Result {
                         // The singer log is ensured on the same connection before the archive
                         // step. If that fails, the command ends here and no history has been
                         // moved.
                         if (auto log = catalog::ensure_singer_log(conn); !log)
                           return std::unexpected(std::move(log.error()));
                         return answer(history::archive_stage_name_history(conn, name, today));
                       });
                     });
}

}  // namespace orv::app
