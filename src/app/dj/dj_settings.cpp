/*
 * Reads and writes single settings in the app's database and interprets them for the engine start.
 * Each read or write opens its own connection and ensures the settings table exists first. A read
 * never reports failure to its caller: it logs the reason and answers as if nothing were set, so
 * an engine start goes on with defaults.
 */
#include "app/dj/dj_settings.hpp"

#include <filesystem>

#include "catalog/host_tables.hpp"
#include "core/log.hpp"
#include "core/text.hpp"

namespace orv::app {

namespace {

std::filesystem::path db_path_of(DbStateCell& db) {
  // The lock lasts only while the path is copied, so it is not held while the database is opened.
  return db.lock()->db_path;
}

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Folds A to Z only; other bytes, such as those of accented letters, must match exactly.
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> read_device_setting(DbStateCell& db, std::string_view key) {
  auto fail = [&](const std::string& why) -> std::optional<std::string> {
    logf("dj", "failed to read device setting {}: {}", key, why);
    return std::nullopt;
  };
  auto conn = catalog::open_connection(db_path_of(db));
  if (!conn) return fail(conn.error().message);
  if (auto made = catalog::ensure_app_settings_table(*conn); !made) return fail(made.error());
  auto value = catalog::read_app_setting(*conn, key);
  if (!value) return fail(value.error());
  auto& text = *value;
  // An empty text counts as unset, which is how a cleared setting reads back.
  if (!text || text->empty()) return std::nullopt;
  return std::move(*text);
}

std::expected<void, std::string> upsert_app_setting(DbStateCell& db, std::string_view key,
                                                    const std::optional<std::string>& value) {
  auto conn = catalog::open_connection(db_path_of(db));
  if (!conn) return std::unexpected(conn.error().message);
  if (auto made = catalog::ensure_app_settings_table(*conn); !made) {
    return std::unexpected(made.error());
  }
  // No value is stored as an empty text; the row is not removed.
  return catalog::write_app_setting(*conn, key, value.value_or(std::string()));
}

dj::StretchEngine keylock_engine_from_setting(const std::optional<std::string>& value) {
  // Case matters here: " finer " selects Finer, "Finer" falls back to Standard.
  if (value && trim_unicode(*value) == "finer") return dj::StretchEngine::Finer;
  return dj::StretchEngine::Standard;
}

bool cue_device_conflicts(std::string_view cue, const std::optional<std::string>& karaoke,
                          const std::optional<std::string>& output) {
  const std::string_view name = trim_unicode(cue);
  if (name.empty()) return false;
  for (const auto* other : {&karaoke, &output}) {
    if (!*other) continue;
    const std::string_view o = trim_unicode(**other);
    // Blank names never conflict; cue " USB Out" and output "usb out" do.
    if (!o.empty() && ascii_iequal(o, name)) return true;
  }
  return false;
}

}  // namespace orv::app
