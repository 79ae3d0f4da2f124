/*
 * Keeps a pitch and tempo for each combination of singer, artist and title, with a missing row
 * standing for neutral playback. The read and write functions work on a connection they are given
 * and report failures; `load_singer_song_pref` wraps the read for callers that need an answer in
 * any case, logging a failure and falling back to a default pair. The two commands copy the
 * database path under the state's lock and then open their own connection in a blocking step, so
 * the lock is not held during database work.
 */
#include "app/commands/song_prefs.hpp"

#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "app/app_states.hpp"
#include "app/command_context.hpp"
#include "app/commands/requests_parts.hpp"
#include "catalog/host_tables.hpp"
#include "core/json/number_format.hpp"
#include "core/text.hpp"
#include "playback/pitch_tempo_limits.hpp"

namespace orv::app {

using nlohmann::ordered_json;

namespace {

// The column as an f32: a REAL or an INTEGER; anything else is a reading fault.
float read_f32(const SQLite::Column& column) {
  // SQLite would convert silently, reading NULL or the text "abc" as 0.0, so the stored type is
  // checked first. The exception type matters: it is the one `read_song_pref` catches and turns
  // into an error.
  if (!column.isFloat() && !column.isInteger())
    throw SQLite::Exception(
        fmt::format("Invalid column type {} for column `{}`", column.getType(), column.getName()));
  return static_cast<float>(column.getDouble());
}

// Pitch must be exactly 0, while tempo may miss 1 by less than the float epsilon, about
// 0.00000012. Pitch 0 with tempo 1.01 is therefore not neutral and gets a row.
bool is_neutral(SongPref pref) {
  return pref.pitch == 0.0f && std::fabs(pref.tempo - 1.0f) < std::numeric_limits<float>::epsilon();
}

// A pair the player would not play as stored is refused rather than clamped behind the
// operator's back; not-a-number fails both tests.
std::optional<std::string> refuse_pref(SongPref pref) {
  using namespace playback;
  // The test asks for "inside the range" and negates it. Written as "below or above", it would let
  // not-a-number through, because every such comparison is false.
  if (!(pref.pitch >= kMinPitchSemitones && pref.pitch <= kMaxPitchSemitones))
    return fmt::format("Pitch {} is outside the player's range of {} to +{} semitones", pref.pitch,
                       kMinPitchSemitones, kMaxPitchSemitones);
  if (!(pref.tempo >= kMinTempoRatio && pref.tempo <= kMaxTempoRatio))
    return fmt::format("Tempo {} is outside the player's range of {} to {}", pref.tempo,
                       kMinTempoRatio, kMaxTempoRatio);
  return std::nullopt;
}

// An f32 as the JSON number its shortest text reads as, so 0.9 stays 0.9 and not 0.8999999761.
double f32_json(float v) {
  return std::strtod(json::f32_text(v).c_str(), nullptr);
}

}  // namespace

std::expected<std::optional<SongPref>, std::string> read_song_pref(catalog::Connection& db,
                                                                   std::string_view singer,
                                                                   std::string_view artist,
                                                                   std::string_view title) {
  // Created even for a read, so the first lookup in a new database finds no row instead of failing
  // on a missing table.
  if (auto made = catalog::ensure_singer_song_prefs_table(db); !made)
    return std::unexpected(made.error());
  try {
    SQLite::Statement query(db,
                            "SELECT pitch, tempo FROM singer_song_prefs "
                            "WHERE singer_name = ?1 AND artist = ?2 AND title = ?3");
    // Reading and writing trim the same way, so " Ann " and "Ann" reach the same row; a change to
    // one must be made to the other. `bind` copies the text, so the temporary strings may end
    // here.
    query.bind(1, std::string(trim_unicode(singer)));
    query.bind(2, std::string(trim_unicode(artist)));
    query.bind(3, std::string(trim_unicode(title)));
    // Having no row is a success with an empty optional, kept apart from the error that a database
    // fault gives.
    if (!query.executeStep()) return std::optional<SongPref>();
    return SongPref{read_f32(query.getColumn(0)), read_f32(query.getColumn(1))};
  } catch (const SQLite::Exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

std::expected<void, std::string> write_song_pref(catalog::Connection& db, std::string_view singer,
                                                 std::string_view artist, std::string_view title,
                                                 SongPref pref) {
  if (auto made = catalog::ensure_singer_song_prefs_table(db); !made)
    return std::unexpected(made.error());
  try {
    // Decided once, because it picks the statement and also whether ?4 and ?5 exist; binding them
    // on the DELETE would throw. Saving pitch 2 and tempo 1 stores a row, saving 0 and 1
    // afterwards removes it, and deleting a row that is not there still succeeds.
    const bool neutral = is_neutral(pref);
    SQLite::Statement st(db, neutral ? "DELETE FROM singer_song_prefs WHERE singer_name = ?1 AND "
                                       "artist = ?2 AND title = ?3"
                                     : "INSERT INTO singer_song_prefs (singer_name, artist, title, "
                                       "pitch, tempo) VALUES (?1, ?2, ?3, ?4, ?5) "
                                       "ON CONFLICT(singer_name, artist, title) DO UPDATE SET "
                                       "pitch = excluded.pitch, tempo = excluded.tempo");
    st.bind(1, std::string(trim_unicode(singer)));
    st.bind(2, std::string(trim_unicode(artist)));
    st.bind(3, std::string(trim_unicode(title)));
    if (!neutral) {
      // Widening a float to a double is exact, so the cast back in `read_f32` returns the value
      // that was saved.
      st.bind(4, static_cast<double>(pref.pitch));
      st.bind(5, static_cast<double>(pref.tempo));
    }
    st.exec();
    return {};
  } catch (const SQLite::Exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

SongPref load_singer_song_pref(const std::filesystem::path& db_path, std::string_view singer,
                               std::string_view artist, std::string_view title) {
  // Any failure ends here with one line on stderr and a default pair, so the caller cannot tell it
  // from a song without a stored preference.
  auto fail = [](const std::string& why) {
    const std::string line = fmt::format("Song pref lookup failed: {}\n", why);
    std::fwrite(line.data(), 1, line.size(), stderr);
    return SongPref{};
  };
  auto conn = catalog::open_connection(db_path);
  if (!conn) return fail(conn.error().message);
  auto pref = read_song_pref(*conn, singer, artist, title);
  if (!pref) return fail(pref.error());
  return pref->value_or(SongPref{});
}

void register_song_pref_commands(CommandRegistry& registry) {
  registry.task("get_song_pref", "Prefs task failed: {}", {"dbState"},
                [](CommandContext& c, DbStateCell& db) -> Result {
                  const auto singer = c.arg<std::string>("singerName");
                  const auto artist = c.arg<std::string>("artist");
                  const auto title = c.arg<std::string>("title");
                  // The path is copied and the temporary lock ends with this statement, before the
                  // blocking step starts.
                  const std::filesystem::path path = db.lock()->db_path;
                  return c.blocking([&]() -> Result {
                    auto conn = catalog::open_connection(path);
                    if (!conn) return std::unexpected(conn.error().message);
                    auto pref = read_song_pref(*conn, singer, artist, title);
                    if (!pref) return std::unexpected(pref.error());
                    // Null tells the interface that nothing is stored, which differs from an
                    // error.
                    if (!*pref) return nullptr;
                    ordered_json out;
                    out["pitch"] = f32_json((*pref)->pitch);
                    out["tempo"] = f32_json((*pref)->tempo);
                    return out;
                  });
                });

  registry.task(
      "save_song_pref", "Prefs task failed: {}", {"dbState"},
      [](CommandContext& c, DbStateCell& db) -> Result {
        const auto singer = c.arg<std::string>("singerName");
        const auto artist = c.arg<std::string>("artist");
        const auto title = c.arg<std::string>("title");
        const auto pitch = c.arg<float>("pitch");
        const auto tempo = c.arg<float>("tempo");
        // Refused before the database is opened. `write_song_pref` checks no range itself, so any
        // other caller has to do so first.
        if (auto refused = refuse_pref(SongPref{pitch, tempo})) return std::unexpected(*refused);
        const std::filesystem::path path = db.lock()->db_path;
        return c.blocking([&]() -> Result {
          auto conn = catalog::open_connection(path);
          if (!conn) return std::unexpected(conn.error().message);
          // The pair goes in as checked above. A neutral one passes the range test like any other
          // and clears the stored row.
          if (auto saved = write_song_pref(*conn, singer, artist, title, SongPref{pitch, tempo});
              !saved)
            return std::unexpected(saved.error());
          return nullptr;
        });
      });
}

}  // namespace orv::app
