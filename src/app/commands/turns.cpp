/*
 * Starts, resumes, holds and completes singers' turns, keeping the line, the player and the show
 * servers in step. A start decides the turn on a copy of the line, reads the file system and
 * database with the show unlocked, then decides again and goes on only if the inputs still match.
 * The player gets the song before the copy replaces the line; events and server messages follow.
 * Resuming checks the saved record against the next turn and then uses the same start. Where the
 * show and break track locks are held together, the show is locked first.
 */
#include "app/commands/turns.hpp"

#include <fmt/format.h>

#include <utility>

#include "app/commands/line_completion.hpp"
#include "app/commands/requests.hpp"
#include "app/commands/requests_parts.hpp"
#include "app/commands/song_prefs.hpp"
#include "core/json/codec.hpp"
#include "rotation/turns.hpp"
#include "show/session_document.hpp"

namespace orv::app {

using nlohmann::ordered_json;
using rotation::Turn;

namespace {

constexpr const char* kNoMoreSingers = "no more singers in the rotation";
constexpr const char* kTurnInProgress = "A turn is already in progress";
constexpr const char* kAutoAdvanceHeld = "Auto-advance was stopped by the host";
// Number of lookups one start may make. Passes 0, 1 and 2 can each end in a lookup; pass 3 can
// still use the last one, but gives up with kLineMovedText if the inputs have changed again.
constexpr int kTurnStartAttempts = 3;

// Puts the glue between names only: Ana and Ben with " + " give "Ana + Ben", a single name stays
// as it is, and no names give an empty string.
std::string join(const std::vector<std::string>& names, std::string_view glue) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += glue;
    out += names[i];
  }
  return out;
}

// Returns a copy, so the caller holds no lock on the file map afterwards. None means that no file
// is registered under the turn's song id.
std::optional<show::SongFileInfo> registered_file(SongFilesState& files, const Turn& turn) {
  auto map = files.lock();
  auto it = map->find(turn.song.song_id.str());
  if (it == map->end()) return std::nullopt;
  return it->second;
}

ordered_json skip_events_payload(const rotation::Line& line,
                                 const std::vector<rotation::LineSkip>& skips,
                                 const std::vector<Uuid>& sidelined) {
  ordered_json skipped = ordered_json::array();
  for (const auto& skip : skips) {
    ordered_json item;
    item["kind"] = skip.kind == rotation::LineSkip::Kind::Removed ? "removed" : "flagged";
    item["singer_id"] = skip.singer.str();
    item["name"] = skip.name;
    skipped.push_back(std::move(item));
  }
  ordered_json names = ordered_json::array();
  // A skip carries its own name, but a sidelined singer is known by id and looked up in the line.
  // An id without a stage name is left out, so this list can be shorter than sidelined.
  for (const auto& id : sidelined)
    if (auto name = stage_name_of(line, id)) names.push_back(*name);
  ordered_json payload;
  payload["skipped"] = std::move(skipped);
  payload["sidelined"] = std::move(names);
  return payload;
}

ordered_json resumable_json(const show::ResumableTurn& turn) {
  // The session file's own form of the record, so f32 values read as they were written.
  return json::to_ordered_json(turn);
}

}  // namespace

// A null host counts as no break music playing, and the stop below does nothing for it, so callers
// need no check of their own.
bool is_break_music_playing(BreakMusicHost* host) {
  return host != nullptr && host->any_deck_playing();
}

void stop_break_music_for_turn(BreakMusicHost* host, double fade_secs) {
  if (host) host->stop_for_turn(fade_secs);
}

std::string audio_unavailable_error(const std::string& send_error) {
  return fmt::format("Audio thread unavailable: {}", send_error);
}

void send_song_playing(LocalServerStateCell& server, const std::string& singer_name,
                       const std::string& song_title) {
  send_to_show_servers(server, link::SongPlaying{singer_name, song_title});
}

// Names follow the order of the turn's performers. A performer without a stage name is left out,
// so the result can be shorter than the performer list, or empty.
std::vector<std::string> performer_names(const rotation::Line& line, const Turn& turn) {
  std::vector<std::string> names;
  for (const auto& id : turn.performers)
    if (auto name = stage_name_of(line, id)) names.push_back(std::move(*name));
  return names;
}

// True only when the turn's group still has a block in the line and that block has a band name. A
// solo turn, an unnamed group and a block no longer in the line all give false, so ask before the
// line is changed.
bool turn_is_band(const rotation::Line& line, const Turn& turn) {
  if (!turn.kind.group_id) return false;
  for (const auto& slot : line.slots)
    if (const auto* block = slot.block(); block && block->id == *turn.kind.group_id)
      return block->band_name.has_value();
  return false;
}

// Does the slow reading for a start, so call it without the show lock. The inputs are kept in the
// result for the caller to compare with a later decision. The key and tempo come from the first
// singer alone, even for a group, and stay at 0 and 1 when the path doesn't resolve or no singer
// is named. Without a file, resolved keeps its empty error.
TrackLookup look_up_track(const std::filesystem::path& db_path, TrackInputs inputs) {
  TrackLookup out{std::move(inputs), std::unexpected(std::string()), SongPref{}};
  if (!out.inputs.file) return out;
  const show::SongFileInfo& file = *out.inputs.file;
  out.resolved = resolve_song_file_path(file.filepath, out.inputs.library);
  if (out.resolved && out.inputs.first_singer)
    out.pref = load_singer_song_pref(db_path, *out.inputs.first_singer, file.artist, file.title);
  return out;
}

// Needs a lookup whose resolved holds a path, as it is dereferenced unchecked; start_playing_body
// tests it just before. Briefly locks the break track settings, so the caller must not hold them.
TurnTrack prepare_turn_track(TurnStates& s, const TrackLookup& lookup,
                             const std::vector<std::string>& singer_names, bool was_band) {
  TurnTrack track;
  track.path = *lookup.resolved;
  track.pitch = lookup.pref.pitch;
  track.tempo = lookup.pref.tempo;
  track.crossfade_secs = s.break_track.lock()->crossfade_secs;
  // A resolved lookup always has its file.
  if (const auto& file = lookup.inputs.file)
    track.info = CompletedSongInfo{file->artist, file->title, singer_names, was_band};
  return track;
}

// Picks one of three ways to begin the song. With a fade and a playing track that may be faded,
// the old track fades out first. With a fade and break music, the song starts silent and is faded
// in while the break music fades out. In the remaining cases, such as a fade of 0, one Play
// command carries the crossfade.
std::expected<void, std::string> hand_track_to_player(BreakMusicHost* break_music,
                                                      AudioState& audio, const TurnTrack& track,
                                                      bool fade_out_playing_track) {
  const double fade = track.crossfade_secs;
  auto play = [&](double crossfade) {
    return send_player_command(audio, player::Play{PlayRequest{track.path, track.info, crossfade,
                                                               track.pitch, track.tempo, false}});
  };
  if (fade > 0.0 && fade_out_playing_track && player_is_playing(audio)) {
    spawn_fade_out_then_play(audio, track.path, track.info, track.pitch, track.tempo, fade);
  } else if (fade > 0.0 && is_break_music_playing(break_music)) {
    // Read before the volume is set to 0, since it is the level the fade-in climbs back to; read
    // afterwards it could be 0.
    const float volume = player_volume(audio);
    if (auto sent = send_player_command(audio, player::SetVolume{0.0f}); !sent)
      return std::unexpected(audio_unavailable_error(sent.error()));
    if (auto sent = play(0.0); !sent) return std::unexpected(audio_unavailable_error(sent.error()));
    start_with_fade_in(audio, volume, fade);
  } else if (auto sent = play(fade); !sent) {
    return std::unexpected(audio_unavailable_error(sent.error()));
  }
  // Reached only when no send has failed, so a refused song doesn't stop the break music.
  stop_break_music_for_turn(break_music, fade);
  return {};
}

// Ends the turn on stage and tells the servers. The caller must hold the show's lock, as the line
// is changed through the reference. With only_with_file set, a song without a registered file
// sends no completion message, though the applause is still recorded and its reset broadcast.
std::expected<void, std::string> complete_turn_in_progress(EventSink& events, show::LineShow& show,
                                                           SongFilesState& files,
                                                           LocalServerStateCell& server,
                                                           bool only_with_file,
                                                           const Clock& clock) {
  if (!show.line.in_progress)
    return std::unexpected(rotation::display_line_error(
        rotation::LineError::of(rotation::LineError::Kind::NoTurnInProgress)));
  const Turn& on_stage = *show.line.in_progress;
  // Names and the band flag are taken before complete_turn, which changes the line that on_stage
  // refers into.
  std::vector<std::string> names = performer_names(show.line, on_stage);
  const bool was_band = turn_is_band(show.line, on_stage);

  auto ended = rotation::complete_turn(show.line);
  if (!ended) return std::unexpected(rotation::display_line_error(ended.error()));
  const std::uint32_t applause = show::record_turn_performed(show, *ended, clock);

  const auto file = registered_file(files, *ended);
  // Without a file the message goes out with empty artist and title, and only when only_with_file
  // is false.
  if (file || !only_with_file) {
    send_song_completed(server, std::move(names), file ? file->artist : std::string(),
                        file ? file->title : std::string(), applause, was_band);
  }
  broadcast_applause_reset(events, server);
  return {};
}

// Starts the next turn, or plays the song of the one in progress again. For a song with a file,
// the first pass has no lookup yet: it notes the inputs, releases the show and looks them up; the
// second pass decides anew and, if the inputs are equal, hands over the track and commits. A song
// without a file commits on the first pass and sends nothing to the player.
std::expected<StartedTurnView, std::string> start_playing_body(EventSink& events, TurnStates& s,
                                                               bool fresh_only) {
  // Any start drops the saved turn, even one refused further down, so resume_turn_body copies the
  // record before calling here.
  s.resume.lock()->reset();
  const std::filesystem::path db_path = s.db.lock()->db_path;

  StartedTurnView view;
  std::vector<rotation::LineSkip> skips;
  std::vector<Uuid> sidelined;
  bool fresh = false;
  std::optional<TrackLookup> lookup;
  for (int attempt = 0;; ++attempt) {
    TrackInputs inputs;
    {
      auto show = s.show.lock();
      // The turn is decided on a copy of the line before the player hears of it, and the copy
      // takes the line's place only once the player has the song: a refused start changes
      // nothing and no song plays for a turn that never started.
      rotation::Line line = show->line;
      // False when a turn is already on stage. That turn's song is then played again, and the
      // line, the applause and the hold stay untouched.
      fresh = !line.in_progress;
      if (!fresh && fresh_only) return std::unexpected(kTurnInProgress);
      // The hold applies to one point in the show: set at 7 completed turns, it refuses freshOnly
      // starts while the count is 7 and no longer matches at 8. A start without freshOnly ignores
      // it.
      if (fresh_only && s.break_track.lock()->auto_advance_held_at == line.turns_completed)
        return std::unexpected(kAutoAdvanceHeld);
      // A retry may find that another call has started the turn meanwhile; without clearing, the
      // skips of the abandoned pass would still be announced.
      skips.clear();
      sidelined.clear();
      if (fresh) {
        // Works on the copy, so returning on an error or an empty rotation also discards any skips
        // made here.
        auto started = rotation::start_next_turn(line);
        if (!started) return std::unexpected(rotation::display_line_error(started.error()));
        if (!started->turn) return std::unexpected(kNoMoreSingers);
        skips = std::move(started->skips);
        sidelined = std::move(started->moved_to_pause_queue);
      }
      const Turn turn = *line.in_progress;

      const auto file = registered_file(s.files, turn);
      view.singer_names = performer_names(line, turn);
      view.is_group = turn.performers.size() > 1;
      view.has_file = file.has_value();
      view.song_title = file ? file->title : turn.song.label;
      view.song_artist = file ? file->artist : std::string();

      // Everything the lookup depends on goes into inputs, since equality with the earlier set is
      // what proves the lookup still valid. A new dependency in look_up_track must be added here
      // too.
      inputs.file = file;
      if (file) {
        inputs.library = s.watcher.lock()->library_path;
        if (!view.singer_names.empty()) inputs.first_singer = view.singer_names.front();
      }
      // The file system and the database are read with the show released; the start goes on
      // once what they were read for is still what the line decides.
      if (file && !(lookup && lookup->inputs == inputs)) {
        if (attempt >= kTurnStartAttempts) return std::unexpected(kLineMovedText);
      } else {
        // The condition above guarantees a matching lookup whenever there is a file, so
        // dereferencing it is valid here.
        if (file) {
          if (!lookup->resolved) return std::unexpected(lookup->resolved.error());
          const TurnTrack track =
              prepare_turn_track(s, *lookup, view.singer_names, turn_is_band(line, turn));
          if (auto handed = hand_track_to_player(s.break_music, s.audio, track, false); !handed)
            return std::unexpected(handed.error());
        }
        // The commit comes after the handover, still under the same show lock as the decision, so
        // no other change to the line can slip in between. It also lifts the host's hold.
        if (fresh) {
          show->line = std::move(line);
          show->current_applause = 0;
          s.break_track.lock()->auto_advance_held_at.reset();
        }
        break;
      }
    }
    // Outside the block above, so the show is already unlocked while the disk and database are
    // read.
    lookup = look_up_track(db_path, std::move(inputs));
  }

  // The skips are announced once the start has succeeded, with the sidelined names read from the
  // committed line under a new lock.
  if (!skips.empty() || !sidelined.empty()) {
    auto show = s.show.lock();
    events.emit("line-skip-events", skip_events_payload(show->line, skips, sidelined));
  }
  if (fresh) broadcast_applause_reset(events, s.server);
  // Without a file the servers are told "Unknown", while the returned view keeps the song's label
  // as its title.
  send_song_playing(s.server, join(view.singer_names, " + "),
                    view.has_file ? view.song_title : std::string("Unknown"));
  {
    auto show = s.show.lock();
    push_rotation_update(s.server, *show);
  }
  return view;
}

// Starts the saved turn again, provided the next turn still has the same singer names and song
// title. A turn in progress or a mismatch clears the record for good; an empty rotation leaves it
// in place. The show lock ends with the inner block, because start_playing_body takes it again.
std::expected<StartedTurnView, std::string> resume_turn_body(EventSink& events, TurnStates& s) {
  const std::optional<show::ResumableTurn> saved = *s.resume.lock();
  if (!saved) return std::unexpected("Nothing to resume");
  {
    auto show = s.show.lock();
    if (show->line.in_progress) {
      s.resume.lock()->reset();
      return std::unexpected(kTurnInProgress);
    }
    const auto next = rotation::next_up(show->line);
    if (!next) return std::unexpected(kNoMoreSingers);
    const auto names = performer_names(show->line, *next);
    const auto file = registered_file(s.files, *next);
    // Must fall back to the label just as start_playing_body does for its view, or a song without
    // a file would not match its record.
    const std::string title = file ? file->title : next->song.label;
    if (names != saved->singer_names || title != saved->song_title) {
      s.resume.lock()->reset();
      return std::unexpected("The show has moved on since the crash");
    }
  }
  // Has to come first: its Play command carries the singer's stored key and tempo, and the three
  // commands after it replace those with the saved values and jump to the saved position. Their
  // send results are ignored, so the turn counts as started either way.
  auto started = start_playing_body(events, s);
  if (!started) return started;
  (void)send_player_command(s.audio, player::SetPitch{saved->pitch});
  (void)send_player_command(s.audio, player::SetTempo{saved->tempo});
  (void)send_player_command(s.audio, player::Seek{saved->position_secs});
  return started;
}

// The clock is captured by reference in complete_current and must outlive the registry.
void register_turn_commands(CommandRegistry& registry, const Clock& clock) {
  registry.immediate("start_playing", kTurnStateKeys,
                     [](CommandContext& c, TurnStates s) -> Result {
                       const bool fresh_only = c.opt<bool>("freshOnly").value_or(false);
                       auto view = start_playing_body(c.events(), s, fresh_only);
                       if (!view) return std::unexpected(view.error());
                       return to_json(*view);
                     });

  registry.immediate("resume_turn", kTurnStateKeys, [](CommandContext& c, TurnStates s) -> Result {
    auto view = resume_turn_body(c.events(), s);
    if (!view) return std::unexpected(view.error());
    return to_json(*view);
  });

  // The host's Stop while the consoles count down to the next singer: no console's countdown
  // starts that singer, and every console hears "auto-advance-held" to end its own countdown.
  registry.immediate(
      "hold_auto_advance", {"state", "btState"},
      [](CommandContext& c, LineShowState& show_cell, BreakTrackState& settings) -> Result {
        {
          // The count is read and stored under the show's lock, so no turn can be completed in
          // between and leave the hold on an old number. Both locks are released before the event
          // goes out.
          auto show = show_cell.lock();
          settings.lock()->auto_advance_held_at = show->line.turns_completed;
        }
        c.events().emit("auto-advance-held", nullptr);
        return nullptr;
      });

  registry.immediate(
      "complete_current", {"state", "serverState", "songFiles"},
      [&clock](CommandContext& c, LineShowState& show_cell, LocalServerStateCell& server,
               SongFilesState& files) -> Result {
        // Held to the end of the command, so the rotation update and the "Next up" text describe
        // the line exactly as this completion left it.
        auto show = show_cell.lock();
        if (auto done = complete_turn_in_progress(c.events(), *show, files, server, false, clock);
            !done)
          return std::unexpected(done.error());
        push_rotation_update(server, *show);
        const auto next = rotation::next_up(show->line);
        if (!next) return "Song completed. No more singers in the rotation.";
        return fmt::format("Song completed. Next up: {}",
                           join(performer_names(show->line, *next), " + "));
      });

  registry.immediate("get_resumable_turn", {"resumeState"},
                     [](CommandContext&, ResumableTurnState& resume) -> Result {
                       // Copies the record without clearing it, so asking again gives the same
                       // answer; null means there is nothing to resume.
                       const std::optional<show::ResumableTurn> saved = *resume.lock();
                       if (!saved) return nullptr;
                       return resumable_json(*saved);
                     });

  registry.immediate("dismiss_resumable_turn", {"resumeState"},
                     [](CommandContext&, ResumableTurnState& resume) -> Result {
                       // Forgets the saved record only; the line and the player are not touched,
                       // and with no record this does nothing.
                       resume.lock()->reset();
                       return nullptr;
                     });
}

}  // namespace orv::app
