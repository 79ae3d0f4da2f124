// The long-run analytics of the performance history: the whole history's figures, one night's
// (or all time's) detail with every night and a log, and the gigs the history names.
#include <optional>
#include <string>

#include "app/command_context.hpp"
#include "app/commands/history_parts.hpp"
#include "history/analytics.hpp"

namespace orv::app {

namespace {

// Differs from `answer` in how a value becomes JSON: it goes through the history library's own
// `to_json`, where `answer` uses the JSON type's constructor. An error text is moved on unchanged.
template <typename T>
Result json_answer(std::expected<T, std::string> r) {
  if (!r) return std::unexpected(std::move(r.error()));
  return history::to_json(*r);
}

}  // namespace

void register_history_analytics_commands(CommandRegistry& registry) {
  registry.immediate("get_analytics", {"dbState"}, [](CommandContext&, DbStateCell& db) -> Result {
    return with_history_connection(db, [](catalog::Connection& conn) {
      return json_answer(history::history_analytics(conn));
    });
  });

  // Without a `date` argument the optional is passed on empty rather than refused, and the detail
  // then covers all time.
  registry.immediate("get_history_detail", {"dbState"},
                     [](CommandContext& c, DbStateCell& db) -> Result {
                       const auto date = c.opt<std::string>("date");
                       return with_history_connection(db, [&](catalog::Connection& conn) {
                         return json_answer(history::history_detail(conn, date));
                       });
                     });

  registry.task("list_history_gigs_cmd", kCatalogTaskFailed, {"dbState"},
                [](CommandContext& c, DbStateCell& db) -> Result {
                  // The path is taken before the blocking call, so the closure doesn't touch the
                  // state cell. The closure borrows this local by reference, which relies on
                  // `c.blocking` being done with it before the handler returns.
                  const auto db_path = db_path_of(db);
                  return c.blocking([&]() -> Result {
                    auto conn = history::open_history_connection(db_path);
                    if (!conn) return std::unexpected(std::move(conn.error()));
                    return json_answer(history::history_gigs(*conn));
                  });
                });
}

}  // namespace orv::app
