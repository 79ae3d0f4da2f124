/*
 * Writes and reads the whole session file. Reading is driven by record tables, from the top-level
 * document down to the show and its line. Writing the top level is done by hand from borrowed
 * parts, so live state need not be gathered into a PersistedShowState first; its keys must
 * therefore match that type's table. The line is the one show field with its own pair of
 * functions, because it is saved as a snapshot and has to be rebuilt when read.
 */
#include "show/session_document.hpp"

#include <algorithm>

#include "core/json/any.hpp"
#include "core/json/record.hpp"
#include "core/json/writer.hpp"
#include "rotation/restore.hpp"

namespace orv::show {

namespace json = orv::json;
using json::defaulted;

// Every key is defaulted, so an empty object is a valid tip configuration.
const json::Record& json_record(const TipConfig*) {
  using T = TipConfig;
  static const json::Record r = json::record<T>("TipConfig")
                                    .field("venmo", &T::venmo, defaulted)
                                    .field("paypal", &T::paypal, defaulted)
                                    .field("cashapp", &T::cashapp, defaulted)
                                    .field("custom_url", &T::custom_url, defaulted)
                                    .field("custom_label", &T::custom_label, defaulted);
  return r;
}

const json::Record& json_record(const PresenceRecord*) {
  using P = PresenceRecord;
  static const json::Record r = json::record<P>("PresenceRecord")
                                    .field("state", &P::state)
                                    .field("since", &P::since)
                                    .field("alerted", &P::alerted);
  return r;
}

const json::Record& json_record(const SongFileInfo*) {
  using S = SongFileInfo;
  static const json::Record r = json::record<S>("SongFileInfo")
                                    .field("filepath", &S::filepath)
                                    .field("title", &S::title)
                                    .field("artist", &S::artist);
  return r;
}

const json::Record& json_record(const ResumableTurn*) {
  using R = ResumableTurn;
  static const json::Record r = json::record<R>("ResumableTurn")
                                    .field("singer_names", &R::singer_names)
                                    .field("song_title", &R::song_title)
                                    .field("song_artist", &R::song_artist)
                                    .field("has_file", &R::has_file)
                                    .field("position_secs", &R::position_secs)
                                    .field("pitch", &R::pitch)
                                    .field("tempo", &R::tempo);
  return r;
}

namespace {

// Decodes into a snapshot first and assigns show.line only once that has succeeded, so a failed
// read never puts a partly filled line into the show.
bool read_show_line(const json::Value& v, LineShow& show, json::Decoder& d) {
  rotation::LineSnapshot snapshot;
  if (!read_line_record(v, snapshot, d)) return false;
  show.line = rotation::line_from_snapshot(snapshot);
  return true;
}

// Needs no snapshot: the live line carries the saved fields itself.
void write_show_line(json::Writer& w, const LineShow& show) {
  write_line_record(w, show.line);
}

}  // namespace

// Only line, performed_log and duplicate_policy must be present; a missing key among the rest
// leaves the member's initial value. The line is given as a reader and a writer function, where
// the other fields are plain members.
const json::Record& json_record(const LineShow*) {
  using S = LineShow;
  static const json::Record r =
      json::record<S>("LineShow")
          .field("line", &read_show_line, &write_show_line)
          .field("performed_log", &S::performed_log)
          .field("duplicate_policy", &S::duplicate_policy)
          .field("pause_deadlines", &S::pause_deadlines, defaulted)
          .field("pause_expired", &S::pause_expired, defaulted)
          .field("current_applause", &S::current_applause, defaulted)
          .field("show_applause", &S::show_applause, defaulted)
          .field("account_ids", &S::account_ids, defaulted)
          .field("pending_account_links", &S::pending_account_links, defaulted)
          .field("hidden_avatar_accounts", &S::hidden_avatar_accounts, defaulted)
          .field("on_deck_message", &S::on_deck_message, defaulted)
          .field("singer_theme", &S::singer_theme, defaulted)
          .field("tip_config", &S::tip_config, defaulted)
          .field("kj_name", &S::kj_name, defaulted)
          .field("max_singers", &S::max_singers, defaulted)
          .field("presence", &S::presence, defaulted)
          .field("banned_singers", &S::banned_singers, defaulted)
          .field("device_ids_by_name", &S::device_ids_by_name, defaulted)
          .field("blocked_songs", &S::blocked_songs, defaulted);
  return r;
}

// Only show is required. A missing schema_version leaves the member's initial 1, which is how a
// file in the old format is told apart from one that names its schema.
const json::Record& json_record(const PersistedShowState*) {
  using P = PersistedShowState;
  static const json::Record r = json::record<P>("PersistedShowState")
                                    .field("schema_version", &P::schema_version, defaulted)
                                    .field("show", &P::show)
                                    .field("song_files", &P::song_files, defaulted)
                                    .field("pending_requests", &P::pending_requests, defaulted)
                                    .field("deck_paths", &P::deck_paths, defaulted)
                                    .field("resumable_turn", &P::resumable_turn, defaulted);
  return r;
}

std::string serialize_session(const SessionParts& parts, std::size_t expected_size) {
  std::string out;
  // Leaves an eighth of headroom over the expected size and never reserves less than 4096 bytes:
  // 80000 gives 90000, while 0 gives 4096.
  out.reserve(std::max<std::size_t>(4096, expected_size + expected_size / 8));
  json::Writer w(out);
  w.begin_object();
  // The number is the constant and not one taken from a loaded state, so a document read as schema
  // 2 is written back as 3.
  w.member("schema_version", kSessionSchema);
  w.member("show", parts.show);
  w.member("song_files", parts.song_files);
  w.member("pending_requests", parts.pending_requests);
  w.member("deck_paths", parts.deck_paths);
  w.member("resumable_turn", parts.resumable_turn);
  w.end_object();
  return out;
}

// The parts are references into `state` and last just for this call. No expected size is passed,
// so the buffer starts at 4096 bytes.
std::string serialize_session(const PersistedShowState& state) {
  return serialize_session(SessionParts{state.show, state.song_files, state.pending_requests,
                                        state.deck_paths, state.resumable_turn});
}

// Positions are always on, so a failure can name its line and column. The schema number is
// returned as read, or as 1 when absent, for the caller to judge.
std::expected<PersistedShowState, json::Error> parse_session(std::string_view text) {
  return json::read<PersistedShowState>(text, {.positions = json::Positions::always});
}

}  // namespace orv::show
