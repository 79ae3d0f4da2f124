#pragma once
// The singer log: one row per stage name seen at a show, with when it was last seen and how
// many visits it has. The table lives in the application's database file.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "catalog/connection.hpp"
#include "catalog/group_commit.hpp"
#include "catalog/host_tables.hpp"
#include "show/save_health.hpp"

namespace orv::app {

// The table itself is the catalog file's (catalog/host_tables.hpp).
using catalog::ensure_singer_log;

// Counts one visit of the trimmed name: a new row seen now, or an existing row (matched without
// regard to ASCII case) seen now once more. It goes through the catalog's batched writer when
// there is one (`writes`), and answers once the visit is on disk; else on a connection of its own
// to `db_path`. A failure is written
// to stderr as "Failed to record singer visit for '{}': {}" and told to the operator through
// `health` (none: stderr only); a visit counted tells it the history is written again.
void record_singer_visit(catalog::GroupCommit* writes, const std::filesystem::path& db_path,
                         std::string_view name, show::SaveHealth* health);

}  // namespace orv::app
